#!/usr/bin/python3
"""The folder rules, checked on every #include of the C++ sources.

Which folder may include which is written here once; the README's layout
table says the same in words. Among them: the node speaks only the host
API; the kernel knows no host type; host/ knows nothing of the node; the
program and Python reach the plug-in only through the host runtime; and
nothing outside app/ includes app/ but the tests of app/.

    scripts/check-includes.py [ROOT]

Prints each forbidden include as FILE:LINE: what it breaks, and exits 1
if there is one (0 otherwise).
"""

import os
import re
import sys

# What an include names, by how it starts: a folder of the project, or the
# two halves of the host (its API and the runtime that loads plug-ins).
# Anything else is a system or third-party header.
NAMED = {
    "maya/": "host API",
    "skhost/": "host runtime",
    "kernel/": "src/kernel",
    "src/": "src",
    "host/": "host",
    "mesh/": "mesh",
    "meshio/": "meshio",
    "files/": "files",
    "scene/": "scene",
    "tear/": "tear",
    "smooth/": "smooth",
    "session/": "session",
    "run/": "run",
    "preview/": "preview",
    "viewer/": "viewer",
    "app/": "app",
}

# The program's libraries, each with the folders it may include (its own
# always). The plug-in, the host, and each library below keep to these.
LIBRARIES = {
    "src/kernel": set(),
    "src": {"src/kernel", "host API"},
    "host": {"host API", "host runtime"},
    "mesh": set(),
    "files": set(),
    "meshio": {"mesh", "files"},
    "scene": {"mesh"},
    "tear": {"mesh"},
    "smooth": set(),
    "session": {"host API", "host runtime", "mesh", "meshio", "files", "tear", "smooth"},
    "run": {"host API", "mesh", "meshio", "files", "smooth", "session"},
    "preview": {"mesh", "files", "tear"},
    "viewer": {"host API", "mesh", "meshio", "tear", "preview", "session"},
    "app": {"host API", "mesh", "meshio", "files", "scene", "tear", "smooth", "session", "run",
            "preview", "viewer"},
    "python": {"host API", "mesh", "meshio", "files", "tear", "smooth", "session"},
}

# Headers of the kernel that hold a rule the program must apply as the
# kernel does, with no host type and no code of the plug-in: who may
# include each, beside the plug-in.
SHARED = {
    "kernel/frame_rule.h": {"tear"},
}

# Why a library may not include a folder, where the reason is one of the
# rules above rather than the layering alone.
REASONS = [
    (lambda folder, named: folder == "src/kernel" and named in ("host API", "host runtime"),
     "the kernel knows no host type"),
    (lambda folder, named: folder == "src" and named == "host runtime",
     "the node speaks only the host API"),
    (lambda folder, named: folder == "host" and named in ("src", "src/kernel"),
     "host/ knows nothing of the node"),
    (lambda folder, named: folder in ("app", "python") and named in ("src", "src/kernel"),
     "the program and Python reach the plug-in only through the host runtime"),
    (lambda folder, named: named == "app" and folder != "tests/app",
     "nothing outside app/ includes app/ but tests/app"),
]

SOURCES = (".c", ".cc", ".cpp", ".cxx", ".h", ".hh", ".hpp", ".inl")
SKIPPED = {"build", "node_modules", ".git"}
INCLUDE = re.compile(r'^\s*#\s*include\s*[<"]([^>"]+)[>"]')


def folder_of(path):
    """The folder a project file belongs to: the longest that holds it."""
    parts = path.split("/")
    if parts[:2] == ["src", "kernel"]:
        return "src/kernel"
    if parts[0] == "tests" and len(parts) > 2:
        return "tests/" + parts[1]
    if parts[0] == "host":
        return "host"
    return parts[0] if len(parts) > 1 else ""


def named_by(include, including):
    """What an include names (see NAMED), or None for a system header."""
    if include.startswith("../") or "/../" in include:
        resolved = os.path.normpath(os.path.join(os.path.dirname(including), include))
        if resolved.startswith(".."):
            return None
        include = resolved
        folder = folder_of(include)
        return folder if folder in LIBRARIES or folder == "host" else None
    for start, named in NAMED.items():
        if include.startswith(start):
            return named
    return None


def broken_rule(folder, named, include=""):
    """Why `folder` may not include what `named` names, or None if it may."""
    if named is None or named == folder or folder in SHARED.get(include, ()):
        return None
    for applies, reason in REASONS:
        if applies(folder, named):
            return reason
    if folder in LIBRARIES and named not in LIBRARIES[folder]:
        return folder + "/ may include only " + (
            ", ".join(sorted(LIBRARIES[folder])) or "its own files")
    return None


def check(root):
    faults = []
    for directory, subdirs, files in os.walk(root):
        subdirs[:] = sorted(d for d in subdirs if d not in SKIPPED and not d.startswith("build"))
        for name in sorted(files):
            if not name.endswith(SOURCES):
                continue
            path = os.path.relpath(os.path.join(directory, name), root)
            folder = folder_of(path)
            with open(os.path.join(root, path), encoding="utf-8", errors="replace") as source:
                for number, line in enumerate(source, 1):
                    found = INCLUDE.match(line)
                    if not found:
                        continue
                    include = found.group(1)
                    why = broken_rule(folder, named_by(include, path), include)
                    if why:
                        faults.append("%s:%d: includes %s: %s" % (path, number, include, why))
    return faults


def main(argv):
    root = argv[1] if len(argv) > 1 else os.path.join(os.path.dirname(__file__), "..")
    faults = check(os.path.abspath(root))
    for fault in faults:
        print(fault, file=sys.stderr)
    if faults:
        print("check-includes: %d forbidden include%s" % (len(faults), "" if len(faults) == 1 else "s"),
              file=sys.stderr)
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))

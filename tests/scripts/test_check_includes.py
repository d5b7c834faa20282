"""scripts/check-includes.py: each folder rule refuses the include that
breaks it, and lets the includes the layout allows pass."""

import os
import subprocess
import sys

import pytest

ROOT = os.path.abspath(os.path.join(os.path.dirname(__file__), "..", ".."))
SCRIPT = os.path.join(ROOT, "scripts", "check-includes.py")


def run(root):
    return subprocess.run([sys.executable, SCRIPT, str(root)], capture_output=True, text=True)


def tree(tmp_path, files):
    for path, text in files.items():
        target = tmp_path / path
        target.parent.mkdir(parents=True, exist_ok=True)
        target.write_text(text)
    return tmp_path


FORBIDDEN = [
    ("src/skerrow_deformer_node.cpp", "#include <skhost/runtime.h>",
     "the node speaks only the host API"),
    ("src/kernel/deform_kernel.cpp", "#include <maya/MPoint.h>", "the kernel knows no host type"),
    ("src/kernel/deform_kernel.h", "#include <skhost/runtime.h>", "the kernel knows no host type"),
    ("host/src/nodes.cpp", '#include "kernel/deform_kernel.h"', "host/ knows nothing of the node"),
    ("host/include/skhost/runtime.h", '#include "src/skerrow_deformer_node.h"',
     "host/ knows nothing of the node"),
    ("app/wrap_run.cpp", '#include "kernel/deform_kernel.h"',
     "the program and Python reach the plug-in only through the host runtime"),
    ("python/skerrow_module.cpp", '#include "../src/skerrow_deformer_node.h"',
     "the program and Python reach the plug-in only through the host runtime"),
    ("session/deformer.cpp", '#include "app/command.h"', "nothing outside app/ includes app/"),
    ("tests/run/frame_loop_test.cpp", '#include "app/wrap_plan.h"',
     "nothing outside app/ includes app/"),
    ("run/frame_loop.cpp", '#include "app/command.h"', "nothing outside app/ includes app/"),
    ("bench/wrap_bench.cpp", '  #  include "app/command.h"', "nothing outside app/ includes app/"),
    ("mesh/mesh.h", '#include "meshio/obj_reader.h"', "mesh/ may include only its own files"),
    ("files/file_plan.cpp", '#include "session/console.h"', "files/ may include only its own"),
    ("meshio/load.cpp", '#include "session/deformer.h"', "meshio/ may include only files, mesh"),
    ("tear/risk.cpp", "#include <maya/MMatrix.h>", "tear/ may include only mesh"),
    # The kernel's frame rule is shared with tear/ alone, and no other kernel header.
    ("tear/risk.cpp", '#include "kernel/deform_kernel.h"', "tear/ may include only mesh"),
    ("preview/sheet.cpp", '#include "kernel/frame_rule.h"', "preview/ may include only"),
    ("smooth/seam_smoother.cpp", '#include "tear/edges.h"', "smooth/ may include only its own"),
    # The node through the host knows nothing of the frame run built on it,
    # and the run reaches the host only through session/.
    ("session/deformer.cpp", '#include "run/frame_loop.h"', "session/ may include only"),
    ("run/frame_loop.cpp", "#include <skhost/runtime.h>", "run/ may include only"),
    ("run/frame_files.cpp", '#include "preview/recorder.h"', "run/ may include only"),
    ("python/skerrow_module.cpp", '#include "run/frame_loop.h"', "python/ may include only"),
    ("viewer/view.cpp", '#include "run/frame_files.h"', "viewer/ may include only"),
]


@pytest.mark.parametrize("path,include,reason", FORBIDDEN, ids=[f[0] for f in FORBIDDEN])
def test_a_forbidden_include_is_named_with_the_rule_it_breaks(tmp_path, path, include, reason):
    root = tree(tmp_path, {path: "// a file\n" + include + "\n"})
    result = run(root)
    assert result.returncode == 1, result.stderr
    assert result.stderr.startswith("%s:2: includes " % path), result.stderr
    assert reason in result.stderr, result.stderr
    assert "1 forbidden include\n" in result.stderr


def test_the_includes_the_layout_allows_pass(tmp_path):
    root = tree(tmp_path, {
        "src/skerrow_deformer_node.cpp": '#include <maya/MPxDeformerNode.h>\n'
                                         '#include "kernel/deform_kernel.h"\n#include <tbb/tbb.h>\n',
        "session/deformer.cpp": '#include <skhost/runtime.h>\n#include "meshio/load.h"\n',
        "app/wrap_run.cpp": '#include "session/deformer.h"\n#include "viewer/view.h"\n'
                            '#include "run/frame_loop.h"\n',
        "run/frame_loop.h": '#include <maya/MMatrix.h>\n#include "session/deformer.h"\n'
                            '#include "smooth/seam_smoother.h"\n#include "meshio/frames.h"\n'
                            '#include "files/atomic_file.h"\n',
        "tear/binding.cpp": '#include "kernel/frame_rule.h"\n',
        "session/smoothing.h": '#include "smooth/seam_smoother.h"\n',
        "tests/app/cli_test.cpp": '#include "app/exit_status.h"\n',
        "tests/node/node_test.cpp": '#include "skerrow_deformer_node.h"\n#include <skhost/runtime.h>\n',
        "build/release/app/wrap_run.cpp": '#include "kernel/deform_kernel.h"\n',
    })
    result = run(root)
    assert result.returncode == 0, result.stderr
    assert result.stderr == ""


def test_the_project_keeps_to_its_rules():
    result = run(ROOT)
    assert result.returncode == 0, result.stderr

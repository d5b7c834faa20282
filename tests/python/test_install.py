"""`cmake --install` gives a package that finds its installed plug-in and
program, under any prefix."""

import os
import subprocess
import sys

import pytest


def test_the_installed_package_runs_the_installed_plug_in(tmp_path):
    build = os.environ.get("SKERROW_BUILD_DIR")
    cmake = os.environ.get("SKERROW_CMAKE", "cmake")
    if not build:
        pytest.fail("SKERROW_BUILD_DIR is not set; CTest sets it")
    prefix = tmp_path / "prefix"
    result = subprocess.run([cmake, "--install", build, "--prefix", str(prefix)],
                            capture_output=True, text=True)
    assert result.returncode == 0, result.stderr
    sites = [os.path.join(root) for root, dirs, _ in os.walk(prefix) if "skerrow" in dirs
             and root.endswith("-packages")]
    assert len(sites) == 1, sites
    # Editors complete the installed package from its stubs.
    for name in ("__init__.pyi", "py.typed"):
        assert os.path.isfile(os.path.join(sites[0], "skerrow", name)), name
    script = (
        "import os, skerrow\n"
        "w = skerrow.Wrap([[1.0, 0, 0], [0, 0, 0], [0, 0, 1]], [[0, 1, 2]], [[0.25, 2, 0.5]])\n"
        "print(w.plugin)\n"
        "print(skerrow._default_program())\n"
        "print(w.deform([[0.0, 0, -1], [0, 0, 0], [1, 0, 0]]).round(6).tolist())\n")
    env = dict(os.environ, PYTHONPATH=sites[0])
    run = subprocess.run([sys.executable, "-c", script], capture_output=True, text=True,
                         env=env, cwd=tmp_path)
    assert run.returncode == 0, run.stderr
    plugin, program, points = run.stdout.splitlines()
    assert plugin == str(prefix / "lib" / "skerrowDeformer.so")
    assert program == str(prefix / "bin" / "skerrow") and os.access(program, os.X_OK)
    assert points == "[[0.5, 2.0, -0.25]]"

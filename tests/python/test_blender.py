"""Blender as a client: a script inside Blender binds a Blender mesh with
skerrow.Wrap and plays a driver animation; what Blender evaluates equals
`skerrow wrap` on the same meshes as OBJ files."""

import os
import shutil
import subprocess

import numpy as np
import pytest

import skerrow
from conftest import float_bits, run_wrap

FRAMES = 6


def test_blender_evaluates_what_the_program_writes(tmp_path):
    blender = shutil.which("blender")
    if blender is None:
        pytest.skip("no blender on PATH (Debian's package blender)")
    package_dir = os.path.dirname(os.path.dirname(os.path.abspath(skerrow.__file__)))
    script = os.path.join(os.path.dirname(os.path.abspath(__file__)), "blender_wrap.py")
    result = subprocess.run([blender, "-b", "--factory-startup", "--python-exit-code", "1",
                             "--python", script, "--", package_dir, str(tmp_path), str(FRAMES)],
                            capture_output=True, text=True, timeout=300)
    assert result.returncode == 0 and "skerrow-blender: " in result.stdout, (
        result.stdout[-3000:] + result.stderr[-3000:])
    evaluated = np.load(tmp_path / "evaluated.npy")
    assert evaluated.shape[0] == FRAMES

    run_wrap(["--rest-driver", tmp_path / "rest.obj", "--driver", tmp_path / "driver.####.obj",
              "--geometry", tmp_path / "geometry.obj", "--output", tmp_path / "out.####.obj",
              "--frames", "1-%d" % FRAMES,
              "--geometry-matrix", (tmp_path / "geometry_matrix.txt").read_text()])
    moved = 0.0
    for k in range(FRAMES):
        ours, _ = skerrow.read_obj(tmp_path / ("out.%04d.obj" % (k + 1)))
        assert np.array_equal(float_bits(evaluated[k]), float_bits(ours)), "frame %d" % (k + 1)
        moved = max(moved, np.abs(ours - evaluated[0]).max())
    # The animation really moved the body, so the comparison means something.
    assert moved > 0.3

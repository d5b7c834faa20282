"""Seam smoothing from Python: Wrap.smoother gives what `skerrow wrap
--smooth` writes, and refuses what it cannot use."""

import numpy as np
import pytest

import skerrow
from conftest import bend_and_twist, matrix_text, run_wrap, scaling, translation, tube, write_obj


@pytest.fixture(scope="module")
def scene(tmp_path_factory):
    """A fine tube inside a coarse one, the coarse one bent and twisted."""
    work = tmp_path_factory.mktemp("smooth")
    cage, cage_faces = tube(9, 8, radius=1.0, length=4.0)
    body, body_faces = tube(60, 48, radius=0.6, length=4.0)
    posed = bend_and_twist(cage, 4.0, 1.2, 1.5)
    write_obj(work / "cage.obj", cage, cage_faces)
    write_obj(work / "posed.obj", posed, cage_faces)
    write_obj(work / "body.obj", body, body_faces)
    return work, cage, cage_faces, body, body_faces, posed


@pytest.mark.parametrize("strength", [1.0, 2.5])
@pytest.mark.parametrize("placed", [False, True])
def test_the_smoothed_pose_is_what_wrap_smooth_writes(scene, strength, placed):
    work, cage, cage_faces, body, body_faces, posed = scene
    # The body moved and scaled in its file, and put back by its matrix.
    matrix = scaling(0.5, 0.5, 0.5) @ translation(0.0, 1.0, 0.0) if placed else np.eye(4)
    inverse = np.linalg.inv(matrix)
    stored = (np.hstack([body, np.ones((len(body), 1))]) @ inverse)[:, :3]
    write_obj(work / "stored.obj", stored, body_faces)
    extra = ["--geometry-matrix", matrix_text(matrix)] if placed else []
    run_wrap(["--rest-driver", work / "cage.obj", "--driver", work / "posed.obj", "--geometry",
              work / "stored.obj", "--output", work / "out.pc2", "--smooth", strength] + extra)
    expected = skerrow.read_cache(str(work / "out.pc2"))[0]

    w = skerrow.Wrap(cage, cage_faces, stored, geometry_matrix=matrix if placed else None)
    smoother = w.smoother(body_faces, strength=strength)
    assert smoother.vertex_count == len(body) and smoother.strength == strength
    raw = w.deform(posed)
    out = np.empty_like(raw)
    assert smoother(raw, out=out) is out
    # A cache holds float32: the same points, rounded as it rounds them.
    np.testing.assert_array_equal(out.astype(np.float32), expected)
    assert not np.array_equal(raw.astype(np.float32), expected)
    np.testing.assert_array_equal(smoother(raw), out)


def test_bad_arguments_raise_naming_them(scene):
    _, cage, cage_faces, body, body_faces, posed = scene
    w = skerrow.Wrap(cage, cage_faces, body)
    smoother = w.smoother(body_faces)
    for strength, error in [(0.0, ValueError), (-1, ValueError), (1e9, ValueError),
                            (float("nan"), ValueError), ("soft", TypeError)]:
        with pytest.raises(error, match="strength"):
            w.smoother(body_faces, strength=strength)
    with pytest.raises(ValueError, match="faces"):
        w.smoother([[0, 1, len(body)]])
    with pytest.raises(ValueError, match="points has 3 points, but the geometry has"):
        smoother(body[:3])
    with pytest.raises(ValueError):
        smoother(np.full_like(body, np.nan))
    with pytest.raises(ValueError):
        smoother(body, out=np.empty((3, 3)))


def test_a_smoother_made_without_a_wrap_raises(scene):
    _, cage, cage_faces, body, body_faces, _ = scene
    made = skerrow.Smoother.__new__(skerrow.Smoother)
    for call in (lambda s: s(body), lambda s: s.vertex_count, lambda s: s.strength,
                 lambda s: s.spacing, repr):
        with pytest.raises(TypeError, match=r"not initialised; make one with Wrap\.smoother"):
            call(made)
    with pytest.raises(TypeError):
        skerrow.Smoother()
    good = skerrow.Wrap(cage, cage_faces, body).smoother(body_faces, strength=2)
    assert repr(good) == "<skerrow.Smoother of %d vertices, strength 2.0>" % len(body)

"""What Wrap.deform gives: the node's worked examples, and the same bytes as
the skerrow program on the same inputs."""

import numpy as np
import pytest

import skerrow
from conftest import (bend_and_twist, float_bits, matrix_text, plate, rotation, run_wrap,
                      scaling, scatter, transform, translation, tube, write_obj)

TRS = scaling(2.0, 1.0, 0.5) @ rotation("y", 0.5) @ translation(1, 2, 3)


def test_a_quarter_turn_of_one_triangle_moves_the_worked_vertices():
    rest = np.array([(1.0, 0, 0), (0, 0, 0), (0, 0, 1)])
    turned = np.array([(0.0, 0, -1), (0, 0, 0), (1, 0, 0)])
    geometry = np.array([(0.25, 2, 0.5), (0.5, 0, -1), (-1, 0, 0.5)])
    w = skerrow.Wrap(rest, [[0, 1, 2]], geometry)
    expected = np.array([(0.5, 2, -0.25), (-1, 0, -0.5), (0.5, 0, 1)])
    np.testing.assert_allclose(w.deform(turned), expected, atol=1e-6)


@pytest.mark.parametrize("weight,envelope", [
    (1.0, 1.0), (0.5, 1.0), (1.0, 0.5), (0.5, 0.5), (2.0, 1.0), (1.0, 1.5), (-1.0, 1.0),
])
def test_each_vertex_blends_by_weight_times_envelope(weight, envelope):
    points, faces = plate()
    geometry = scatter(30, (-0.9, -0.2, -0.9), (0.9, 0.2, 0.9), seed=3)
    weights = weight * np.array([(1.0, 0.5, 0.0)[i % 3] for i in range(len(geometry))])
    w = skerrow.Wrap(points, faces, geometry, weights=weights, envelope=envelope)
    lifted = points + (0.0, 2.0, 0.0)
    rise = 2.0 * (weights.astype(np.float32) * np.float32(envelope)).astype(np.float64)
    expected = geometry + np.stack([np.zeros_like(rise), rise, np.zeros_like(rise)], axis=1)
    np.testing.assert_allclose(w.deform(lifted), expected, atol=4e-6)


def test_an_envelope_given_to_deform_holds_for_that_evaluation_only():
    points, faces = plate()
    geometry = scatter(20, (-0.9, -0.2, -0.9), (0.9, 0.2, 0.9), seed=4)
    w = skerrow.Wrap(points, faces, geometry, envelope=1.0)
    lifted = points + (0.0, 1.0, 0.0)
    np.testing.assert_allclose(w.deform(lifted, envelope=0.25)[:, 1], geometry[:, 1] + 0.25,
                               atol=4e-6)
    np.testing.assert_allclose(w.deform(lifted)[:, 1], geometry[:, 1] + 1.0, atol=4e-6)


@pytest.mark.parametrize("envelope", [0.0, 0.0009, -1.0])
def test_an_envelope_below_the_threshold_gives_the_geometry_back_unchanged(envelope):
    points, faces = plate()
    geometry = scatter(20, (-0.9, -0.2, -0.9), (0.9, 0.2, 0.9), seed=5)
    w = skerrow.Wrap(points, faces, geometry, envelope=envelope)
    out = w.deform(points + (0.3, 1.0, 0.0))
    assert out.tobytes() == geometry.tobytes()
    # The binding was made all the same: a full envelope follows the driver.
    np.testing.assert_allclose(w.deform(points + (0.3, 1.0, 0.0), envelope=1.0),
                               geometry + (0.3, 1.0, 0.0), atol=4e-6)
    # And after an evaluation that moved it, the geometry is passed in afresh.
    assert w.deform(points + (0.3, 1.0, 0.0)).tobytes() == geometry.tobytes()


MOTIONS = {
    "translated": translation(0.5, -1, 2),
    "turned_and_moved": rotation("x", 0.3) @ rotation("z", -1.1) @ translation(-2, 0.5, 4),
}


@pytest.mark.parametrize("use_transform", [True, False], ids=["world", "object"])
@pytest.mark.parametrize("motion", sorted(MOTIONS))
@pytest.mark.parametrize("by", ["points", "driver_matrix"])
def test_a_rigid_motion_of_the_driver_carries_the_geometry_along(use_transform, motion, by):
    m = MOTIONS[motion]
    points, faces = tube(6, 8)
    geometry = transform(scatter(200, (-1.5, -0.5, -1.5), (1.5, 4.5, 1.5), seed=7),
                         np.linalg.inv(TRS))
    kwargs = dict(use_transform=use_transform, geometry_matrix=TRS)
    if by == "driver_matrix":
        w = skerrow.Wrap(points, faces, geometry, driver_matrix=m, **kwargs)
        out = w.deform(points)
    else:
        w = skerrow.Wrap(points, faces, geometry, **kwargs)
        out = w.deform(transform(points, m))
    expected_map = TRS @ m @ np.linalg.inv(TRS) if use_transform else m
    np.testing.assert_allclose(out, transform(geometry, expected_map), atol=1e-4)


@pytest.mark.parametrize("use_transform,world", [
    (False, np.eye(4)), (True, np.eye(4)), (True, TRS),
], ids=["object_space", "world_identity", "world_placed"])
def test_an_undeformed_driver_gives_back_the_bind_positions(use_transform, world):
    points, faces = tube(6, 8)
    geometry = scatter(200, (-1.5, -0.5, -1.5), (1.5, 4.5, 1.5), seed=8)
    if use_transform:
        geometry = transform(geometry, np.linalg.inv(world))
    w = skerrow.Wrap(points, faces, geometry, use_transform=use_transform, geometry_matrix=world)
    np.testing.assert_allclose(w.deform(points), geometry, atol=1e-5)


def test_the_rest_driver_matrix_places_the_rest_mesh():
    points, faces = tube(6, 8)
    geometry = scatter(100, (-1.5, -0.5, -1.5), (1.5, 4.5, 1.5), seed=9)
    place = translation(0, -1, 0.5)
    # The rest mesh placed by its matrix and the driver given already placed
    # are the same mesh: the geometry stays where it is.
    w = skerrow.Wrap(points, faces, geometry, rest_driver_matrix=place)
    np.testing.assert_allclose(w.deform(transform(points, place)), geometry, atol=1e-5)


# ---- Against the program -------------------------------------------------------

SCENES = {
    "defaults": dict(),
    "weights_envelope": dict(weights=True, envelope=0.7),
    "matrices_world": dict(geometry_matrix=TRS, driver_matrix=translation(0.2, 0.1, -0.3),
                           rest_driver_matrix=rotation("y", 0.2)),
    "matrices_object": dict(geometry_matrix=TRS, driver_matrix=rotation("z", 0.1),
                            use_transform=False),
    "auto_rebind": dict(auto_rebind=True, weights=True),
}


def random_scene(seed):
    rng = np.random.default_rng(seed)
    driver, faces = tube(9, 12, radius=1.2, length=5.0)
    driver = driver + rng.normal(scale=0.05, size=driver.shape)
    geometry = rng.uniform((-1.4, -0.3, -1.4), (1.4, 5.3, 1.4), size=(3000, 3))
    weights = rng.uniform(0.0, 1.0, size=len(geometry))
    poses = [bend_and_twist(driver, 5.0, 0.4 * k, 0.5 * k) + rng.normal(scale=0.02,
                                                                         size=driver.shape)
             for k in range(1, 4)]
    return driver, faces, geometry, weights, poses


@pytest.mark.parametrize("scene", sorted(SCENES))
def test_positions_match_the_program_byte_for_byte(tmp_path, scene):
    options = SCENES[scene]
    driver, faces, geometry, weights, poses = random_scene(seed=sorted(SCENES).index(scene))
    write_obj(tmp_path / "rest.obj", driver, faces)
    write_obj(tmp_path / "geometry.obj", geometry, faces=[])
    for k, pose in enumerate(poses, start=1):
        write_obj(tmp_path / ("driver.%04d.obj" % k), pose, faces)
    args = ["--rest-driver", tmp_path / "rest.obj", "--driver", tmp_path / "driver.####.obj",
            "--geometry", tmp_path / "geometry.obj", "--output", tmp_path / "out.####.obj",
            "--frames", "1-%d" % len(poses),
            "--auto-rebind", "on" if options.get("auto_rebind") else "off",
            "--use-transform", "on" if options.get("use_transform", True) else "off"]
    kwargs = dict(auto_rebind=options.get("auto_rebind", False),
                  use_transform=options.get("use_transform", True))
    if options.get("weights"):
        (tmp_path / "weights.txt").write_text(" ".join(repr(float(v)) for v in weights))
        args += ["--weights", tmp_path / "weights.txt"]
        kwargs["weights"] = weights
    if "envelope" in options:
        args += ["--envelope", repr(options["envelope"])]
        kwargs["envelope"] = options["envelope"]
    for name in ("geometry_matrix", "driver_matrix", "rest_driver_matrix"):
        if name in options:
            args += ["--" + name.replace("_", "-"), matrix_text(options[name])]
            kwargs[name] = options[name]
    run_wrap(args)

    # The positions the files hold are what the module computes, read back
    # through the module's own reader of the same files.
    rest_points, rest_faces = skerrow.read_obj(tmp_path / "rest.obj")
    geometry_points, _ = skerrow.read_obj(tmp_path / "geometry.obj")
    w = skerrow.Wrap(rest_points, rest_faces, geometry_points, **kwargs)
    for k in range(1, len(poses) + 1):
        pose, _ = skerrow.read_obj(tmp_path / ("driver.%04d.obj" % k))
        ours = w.deform(pose)
        theirs, _ = skerrow.read_obj(tmp_path / ("out.%04d.obj" % k))
        # The program writes each coordinate as the shortest text of its
        # float, so the files agree with the module to the float's last bit.
        assert np.array_equal(float_bits(ours), float_bits(theirs)), "frame %d" % k


def test_point_cache_output_matches_the_program(tmp_path):
    driver, faces, geometry, weights, poses = random_scene(seed=11)
    write_obj(tmp_path / "rest.obj", driver, faces)
    write_obj(tmp_path / "geometry.obj", geometry, faces=[])
    skerrow.write_cache(tmp_path / "driver.pc2", np.array(poses), start=1, rate=1)
    run_wrap(["--rest-driver", tmp_path / "rest.obj", "--driver", tmp_path / "driver.pc2",
              "--geometry", tmp_path / "geometry.obj", "--output", tmp_path / "out.pc2",
              "--frames", "1-3", "--auto-rebind", "off"])
    rest_points, rest_faces = skerrow.read_obj(tmp_path / "rest.obj")
    geometry_points, _ = skerrow.read_obj(tmp_path / "geometry.obj")
    w = skerrow.Wrap(rest_points, rest_faces, geometry_points)
    drivers = skerrow.read_cache(tmp_path / "driver.pc2")
    ours = np.array([w.deform(pose) for pose in drivers])
    theirs = skerrow.read_cache(tmp_path / "out.pc2")
    assert (theirs.start, theirs.rate) == (1.0, 1.0)
    assert np.array_equal(float_bits(ours), float_bits(theirs))

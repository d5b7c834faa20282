"""The stretch and tear measures from Python, and the JSON reports of
`skerrow inspect` and `skerrow wrap --report`, read back with Python's own
json."""

import json
import subprocess

import numpy as np
import pytest

import skerrow
from conftest import matrix_text, plate, program, translation, write_obj


def box_cage(cells=3, size=2.0):
    """A closed box of cells x cells quads a side, centred on the origin."""
    ids, points = {}, []
    n = cells
    for i in range(n + 1):
        for j in range(n + 1):
            for k in range(n + 1):
                if 0 < i < n and 0 < j < n and 0 < k < n:
                    continue
                ids[(i, j, k)] = len(points)
                points.append([size * (c / n - 0.5) for c in (i, j, k)])
    faces = []
    for axis in range(3):
        for level in (0, n):
            for a in range(n):
                for b in range(n):
                    quad = []
                    for u, v in ((a, b), (a + 1, b), (a + 1, b + 1), (a, b + 1)):
                        corner = [0, 0, 0]
                        corner[axis], corner[(axis + 1) % 3], corner[(axis + 2) % 3] = level, u, v
                        quad.append(ids[tuple(corner)])
                    faces.append(quad if level == n else quad[::-1])
    return np.array(points), faces


def sphere(rings=16, sides=32, radius=0.8):
    points = []
    for r in range(rings):
        polar = np.pi * (r + 1) / (rings + 1)
        for s in range(sides):
            a = 2 * np.pi * s / sides
            points.append([radius * np.sin(polar) * np.cos(a), radius * np.cos(polar),
                           radius * np.sin(polar) * np.sin(a)])
    top = len(points)
    points += [[0, radius, 0], [0, -radius, 0]]
    faces = []
    for s in range(sides):
        t = (s + 1) % sides
        faces.append([top, t, s])
        for r in range(rings - 1):
            a, b = r * sides + s, r * sides + t
            faces.append([a, b, b + sides, a + sides])
        last = (rings - 1) * sides
        faces.append([top + 1, last + s, last + t])
    return np.array(points), faces


def twisted(points, twist=0.4, stretch=1.2):
    turn = twist * points[:, 1]
    return np.stack([points[:, 0] * np.cos(turn) - points[:, 2] * np.sin(turn),
                     points[:, 1] * stretch,
                     points[:, 0] * np.sin(turn) + points[:, 2] * np.cos(turn)], axis=1)


CAGE, CAGE_FACES = box_cage()
BODY, BODY_FACES = sphere()


def run(*args):
    result = subprocess.run([program()] + [str(a) for a in args], capture_output=True, text=True)
    assert result.returncode == 0, result.stderr
    return result


def test_edge_stretch_takes_each_vertexs_worst_edge_either_way():
    points, faces = plate(2, size=2.0)
    assert np.array_equal(skerrow.edge_stretch(points, faces, points), np.ones(len(points)))
    for scale, expected in ((2.0, 2.0), (0.25, 4.0)):
        posed = points * np.array([scale, 1.0, 1.0])
        stretch = skerrow.edge_stretch(points, faces, posed)
        assert stretch.dtype == np.float32 and stretch.shape == (len(points),)
        assert np.allclose(stretch, expected)
    # One corner pulled out stretches its own edges and its neighbours'.
    posed = points.copy()
    posed[0] += (-1.0, 0.0, 0.0)
    stretch = skerrow.edge_stretch(points, faces, posed)
    assert stretch[0] == pytest.approx(2.0)
    assert stretch[1] == pytest.approx(2.0) and stretch[3] == pytest.approx(np.sqrt(2.0))
    assert np.all(stretch[[2, 4, 5, 6, 7, 8]] == 1.0)


def test_edge_stretch_caps_at_a_million_and_an_edge_of_no_rest_length_tears_once_it_parts():
    rest = np.array([[0.0, 0, 0], [0, 0, 0], [1, 0, 0]])  # 0 and 1 coincide
    faces = [[0, 1, 2]]
    assert np.array_equal(skerrow.edge_stretch(rest, faces, rest), [1, 1, 1])
    parted = rest + [[0, 0, 0], [0, 1e-6, 0], [0, 0, 0]]
    assert np.array_equal(skerrow.edge_stretch(rest, faces, parted), [1e6, 1e6, 1])
    squashed = np.array([[0.0, 0, 0], [0, 0, 0], [0, 0, 0]])
    assert np.array_equal(skerrow.edge_stretch(rest, faces, squashed), [1e6, 1e6, 1e6])


@pytest.mark.parametrize("rest, faces, points, error, words", [
    (plate(2)[0], plate(2)[1], plate(2)[0][:5], ValueError, "points has 5 points"),
    (plate(2)[0], [[0, 1, 99]], plate(2)[0], ValueError, "faces"),
    (plate(2)[0], plate(2)[1], "points", (TypeError, ValueError), "points"),
    (plate(2)[0], plate(2)[1], plate(2)[0] * [1, 1, np.nan], ValueError, r"points\[0\] is not finite"),
    (plate(2)[0], plate(2)[1], plate(2)[0] + [0, 1e39, 0], ValueError,
     r"points\[0\] is too large for a float"),
    (plate(2)[0] + [0, 0, -1e39], plate(2)[1], plate(2)[0], ValueError,
     r"rest_points\[0\] is too large for a float"),
])
def test_edge_stretch_names_a_bad_argument(rest, faces, points, error, words):
    with pytest.raises(error, match=words):
        skerrow.edge_stretch(rest, faces, points)


def test_tear_risk_is_what_inspect_flags_and_its_report_holds_every_field(tmp_path):
    write_obj(tmp_path / "cage.obj", CAGE, CAGE_FACES)
    write_obj(tmp_path / "body.obj", BODY, BODY_FACES)
    report = tmp_path / "risk.json"
    run("inspect", "--rest-driver", tmp_path / "cage.obj", "--geometry", tmp_path / "body.obj",
        "--report", report, "-q")
    with open(report) as f:
        fields = json.load(f)
    risk = skerrow.Wrap(CAGE, CAGE_FACES, BODY).tear_risk(BODY_FACES)
    assert risk.dtype == np.float32 and risk.shape == (len(BODY),)
    assert fields["command"] == "inspect"
    assert fields["vertices"] == len(BODY)
    thresholds = fields["thresholds"]
    assert thresholds == {"notice": 1.25, "warning": 1.5, "severe": 2}
    assert fields["flagged"] == sorted(fields["flagged"])
    assert fields["flagged"] == np.flatnonzero(risk > thresholds["warning"]).tolist()
    assert len(fields["flagged"]) > len(BODY) // 10
    assert fields["degenerate"] == []
    assert [a["vertices"] for a in fields["above"]] == [
        int(np.count_nonzero(risk > t)) for t in (1.25, 1.5, 2)]
    worst = fields["worst"]
    assert [w["vertex"] for w in worst] == np.argsort(-risk, kind="stable")[:len(worst)].tolist()
    for w in worst:
        assert w["risk"] == pytest.approx(float(risk[w["vertex"]]), rel=1e-6)
        assert w["position"] == pytest.approx(BODY[w["vertex"]].tolist())
    assert fields["driver_size"] == pytest.approx(2 * np.sqrt(3))


def test_tear_risk_in_a_pose_is_what_inspect_flags_in_it(tmp_path):
    posed = twisted(CAGE)
    write_obj(tmp_path / "cage.obj", CAGE, CAGE_FACES)
    write_obj(tmp_path / "posed.obj", posed, CAGE_FACES)
    write_obj(tmp_path / "body.obj", BODY, BODY_FACES)
    report = tmp_path / "risk.json"
    run("inspect", "--rest-driver", tmp_path / "cage.obj", "--geometry", tmp_path / "body.obj",
        "--driver", tmp_path / "posed.obj", "--report", report, "-q")
    with open(report) as f:
        fields = json.load(f)
    wrap = skerrow.Wrap(CAGE, CAGE_FACES, BODY)
    risk = wrap.tear_risk(BODY_FACES, driver_points=posed)
    assert fields["driver"] == str(tmp_path / "posed.obj")
    assert fields["flagged"] == np.flatnonzero(risk > fields["thresholds"]["warning"]).tolist()
    assert not np.array_equal(risk, wrap.tear_risk(BODY_FACES))
    # Turned as a whole, the driver turns no triangle against another.
    assert np.allclose(wrap.tear_risk(BODY_FACES, CAGE[:, [2, 1, 0]] * [1, 1, -1]), 1.0)
    with pytest.raises(ValueError, match="driver_points has 3 points"):
        wrap.tear_risk(BODY_FACES, posed[:3])


def test_tear_risk_binds_in_the_space_the_node_binds_in():
    # Off centre, so that no vertex lies as near one cage side as another,
    # where rounding would choose.
    body = BODY * 0.97 + (0.0123, 0.0456, -0.0278)
    moved = body + (5.0, 0.0, 0.0)
    home = skerrow.Wrap(CAGE, CAGE_FACES, body).tear_risk(BODY_FACES)
    placed = skerrow.Wrap(CAGE, CAGE_FACES, moved,
                          geometry_matrix=translation(-5, 0, 0)).tear_risk(BODY_FACES)
    assert np.allclose(placed, home, rtol=1e-5)  # moved there and back: rounding apart
    apart = skerrow.Wrap(CAGE, CAGE_FACES, moved, use_transform=False,
                         geometry_matrix=translation(-5, 0, 0)).tear_risk(BODY_FACES)
    assert not np.allclose(apart, home, rtol=1e-5)
    with pytest.raises(ValueError, match="faces"):
        skerrow.Wrap(CAGE, CAGE_FACES, BODY).tear_risk([[0, 1, len(BODY)]])


def test_a_cage_that_hugs_the_geometry_flags_nothing():
    rest, faces = plate(8, size=2.0)
    near, near_faces = plate(30, size=1.8)
    near[:, 1] = 0.02
    risk = skerrow.Wrap(rest, faces, near).tear_risk(near_faces)
    assert np.count_nonzero(risk > 1.5) == 0
    assert np.count_nonzero(risk > 1) > 0  # it does follow several triangles


def test_wraps_report_holds_each_frames_worst_stretch_and_what_the_run_wrote(tmp_path):
    write_obj(tmp_path / "cage.obj", CAGE, CAGE_FACES)
    write_obj(tmp_path / "body.obj", BODY, BODY_FACES)
    for frame in (1, 2):
        write_obj(tmp_path / ("cage.%d.obj" % frame),
                  twisted(CAGE, 0.2 * frame, 1 + 0.1 * frame), CAGE_FACES)
    report = tmp_path / "run.json"
    run("wrap", "--rest-driver", tmp_path / "cage.obj", "--driver", tmp_path / "cage.#.obj",
        "--geometry", tmp_path / "body.obj", "--output", tmp_path / "out.#.obj", "--frames", "1-2",
        "--report", report, "-q", "--geometry-matrix", matrix_text(np.eye(4)))
    with open(report) as f:
        fields = json.load(f)
    assert fields["command"] == "wrap"
    assert fields["vertices"] == len(BODY)
    assert [f["frame"] for f in fields["frames"]] == [1, 2]
    for f in fields["frames"]:
        posed, _ = skerrow.read_obj(str(tmp_path / ("out.%d.obj" % f["frame"])))
        stretch = skerrow.edge_stretch(BODY, BODY_FACES, posed)
        assert f["stretch"] == pytest.approx(float(stretch.max()), rel=1e-4)
        assert f["vertex"] == int(np.argmax(stretch))
        assert [a["threshold"] for a in f["above"]] == [1.5, 2.0, 4.0]
        assert [a["vertices"] for a in f["above"]] == [
            int(np.count_nonzero(stretch > t)) for t in (1.5, 2.0, 4.0)]
    worst = max(fields["frames"], key=lambda f: f["stretch"])
    assert fields["worst"]["frame"] == worst["frame"]
    assert fields["worst"]["position"] == pytest.approx(BODY[worst["vertex"]].tolist())
    assert fields["written"] == {
        "frames": [1, 2], "skipped": [],
        "files": [str(tmp_path / "out.1.obj"), str(tmp_path / "out.2.obj")]}

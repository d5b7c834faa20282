"""Wrap's arguments: what it refuses and how, what it reports, and that a
Wrap keeps working after any of it."""

import ast
import inspect
import os
import re
import subprocess
import sys
import threading
import tracemalloc

import numpy as np
import pytest

import skerrow
import skerrow_host_faults
from conftest import matrix_text, plate, program, scatter, write_obj

REST, FACES = plate(3)
GEOMETRY = scatter(40, (-0.9, -0.2, -0.9), (0.9, 0.2, 0.9), seed=1)


def make(**changes):
    args = dict(rest_points=REST, rest_faces=FACES, geometry_points=GEOMETRY)
    args.update(changes)
    return skerrow.Wrap(args.pop("rest_points"), args.pop("rest_faces"),
                        args.pop("geometry_points"), **args)


def nan_at(points, index):
    points = np.array(points, dtype=float)
    points[index] = np.nan
    return points


SINGULAR = np.diag([1.0, 0.0, 1.0, 1.0])
# Its first two rows are one direction but for 1e-13: a determinant lost to
# rounding next to rows of length 1.
NEARLY_SINGULAR = np.eye(4)
NEARLY_SINGULAR[1, :2] = (1.0, 1e-13)
PROJECTIVE = np.eye(4)
PROJECTIVE[0, 3] = 0.5

# (argument changes, exception, words the message must hold)
BAD_WRAPS = {
    "rest_points_none": (dict(rest_points=None), TypeError, "rest_points must be an array"),
    "rest_points_text": (dict(rest_points=[["a", "b", "c"]] * 9), TypeError,
                         "rest_points must hold numbers"),
    "rest_points_complex": (dict(rest_points=REST.astype(complex)), TypeError, "real numbers"),
    "rest_points_bool": (dict(rest_points=np.ones((9, 3), dtype=bool)), TypeError, "booleans"),
    "rest_points_two_columns": (dict(rest_points=REST[:, :2]), ValueError,
                                r"shape \(n, 3\), not \(16, 2\)"),
    "rest_points_flat": (dict(rest_points=REST.ravel()), ValueError, r"shape \(n, 3\)"),
    "rest_points_nan": (dict(rest_points=nan_at(REST, (4, 1))), ValueError,
                        r"rest_points\[4\] is not finite"),
    "rest_points_inf": (dict(rest_points=np.where(REST == REST.max(), np.inf, REST)), ValueError,
                        "is not finite"),
    "rest_points_too_few": (dict(rest_points=REST[:2], rest_faces=[]), ValueError,
                            "at least 3"),
    "faces_none": (dict(rest_faces=None), TypeError, "rest_faces must be polygons"),
    "faces_number": (dict(rest_faces=5), TypeError, "list of polygons"),
    "faces_text": (dict(rest_faces="0 1 2"), TypeError, "not text"),
    "faces_empty": (dict(rest_faces=[]), ValueError, "no polygons"),
    "faces_two_corners": (dict(rest_faces=[[0, 1, 2], [3, 4]]), ValueError,
                          "polygon 1 has 2 corners"),
    "faces_table_two_corners": (dict(rest_faces=np.array([[0, 1], [1, 2]])), ValueError,
                                "polygon 0 has 2 corners"),
    "faces_one_corner": (dict(rest_faces=[[0, 1, 2], [3]]), ValueError,
                         "polygon 1 has 1 corner; a polygon needs"),
    "faces_id_past_end": (dict(rest_faces=[[0, 1, 2], [0, 2, 16]]), ValueError,
                          "polygon 1 names vertex 16, but the ids run from 0 to 15"),
    "faces_negative_id": (dict(rest_faces=np.array([[0, 1, -1]])), ValueError,
                          "names vertex -1"),
    "faces_float_ids": (dict(rest_faces=[[0.0, 1.0, 2.0]]), TypeError, "integer vertex ids"),
    "faces_float_table": (dict(rest_faces=np.array([[0.0, 1, 2]])), TypeError,
                          "integer vertex ids"),
    "faces_short_nones": (dict(rest_faces=[[0, 1, 2], [None, None]]), TypeError,
                          "polygon 1 must hold integer vertex ids, not object"),
    "faces_short_text": (dict(rest_faces=[[0, 1, 2], ["a", "b"]]), TypeError,
                         "polygon 1 must hold integer vertex ids"),
    "faces_one_object": (dict(rest_faces=[[0, 1, 2], [object()]]), TypeError,
                         "polygon 1 must hold integer vertex ids, not object"),
    "faces_short_floats": (dict(rest_faces=[[0.5, 1.5], [0, 1, 2]]), TypeError,
                           "polygon 0 must hold integer vertex ids, not float64"),
    "faces_nested_too_deep": (dict(rest_faces=[[[0, 1, 2]], [0, 1, 2, 3]]), ValueError,
                              "flat sequence"),
    "faces_flat_ids": (dict(rest_faces=np.array([0, 1, 2])), ValueError, "2-D array"),
    "geometry_nan": (dict(geometry_points=nan_at(GEOMETRY, (7, 0))), ValueError,
                     r"geometry_points\[7\] is not finite"),
    "rest_points_beyond_float": (
        dict(rest_points=np.vstack([REST[:5], [(0, 5e38, 0)], REST[6:]])), ValueError,
        r"rest_points\[5\] is too large for a float: \(0, [0-9.]+e\+38, 0\)"),
    "geometry_beyond_float": (dict(geometry_points=np.where(GEOMETRY > 0.85, 1e39, GEOMETRY)),
                              ValueError, r"geometry_points\[\d+\] is too large for a float"),
    "geometry_empty": (dict(geometry_points=np.zeros((0, 3))), ValueError, "no points"),
    "geometry_object_dtype": (dict(geometry_points=np.array([[1, 2, None]], dtype=object)),
                              TypeError, "must hold numbers"),
    "weights_short": (dict(weights=np.ones(39)), ValueError, r"shape \(40,\)"),
    "weights_2d": (dict(weights=np.ones((40, 1))), ValueError, "one weight per vertex"),
    "weights_nan": (dict(weights=np.r_[np.ones(39), np.nan]), ValueError, r"weights\[39\]"),
    "weights_too_large": (dict(weights=np.full(40, 1e39)), ValueError, "not a finite float"),
    "envelope_text": (dict(envelope="1"), TypeError, "envelope must be a real number"),
    "envelope_nan": (dict(envelope=float("nan")), ValueError, "not a finite float"),
    "envelope_too_large": (dict(envelope=1e39), ValueError, "not a finite float"),
    "use_transform_text": (dict(use_transform="off"), TypeError, "True or False"),
    "auto_rebind_int": (dict(auto_rebind=2), TypeError, "True or False"),
    "geometry_matrix_singular": (dict(geometry_matrix=SINGULAR), ValueError,
                                 "geometry_matrix: the upper 3x3 cannot be inverted"),
    "geometry_matrix_nearly_singular": (dict(geometry_matrix=NEARLY_SINGULAR), ValueError,
                                        "geometry_matrix: the upper 3x3 cannot be inverted"),
    "driver_matrix_zero": (dict(driver_matrix=np.zeros((4, 4))), ValueError,
                           "driver_matrix: the last column must be 0 0 0 1"),
    "rest_matrix_singular": (dict(rest_driver_matrix=SINGULAR), ValueError,
                             "rest_driver_matrix: the upper 3x3 cannot be inverted"),
    "matrix_projective": (dict(geometry_matrix=PROJECTIVE), ValueError, "0 0 0 1"),
    "matrix_shape": (dict(driver_matrix=np.eye(3)), ValueError, "4x4"),
    "matrix_nan": (dict(geometry_matrix=np.where(np.eye(4) == 1, np.nan, 0.0)), ValueError,
                   "geometry_matrix: the numbers must be finite"),
    "plugin_missing": (dict(plugin="/nonexistent/skerrowDeformer.so"), ValueError,
                       "no plug-in at /nonexistent/skerrowDeformer.so"),
    "plugin_directory": (dict(plugin="/"), ValueError, "no plug-in at /"),
}


@pytest.fixture(scope="module")
def survivor():
    """A Wrap made before the bad calls, which must still work after them."""
    w = make()
    return w, w.deform(REST + (0, 1, 0))


@pytest.mark.parametrize("case", sorted(BAD_WRAPS))
def test_bad_arguments_raise_a_clear_error(case, survivor):
    changes, error, words = BAD_WRAPS[case]
    with pytest.raises(error, match=words) as raised:
        make(**changes)
    assert "\n" not in str(raised.value)
    w, first = survivor
    assert np.array_equal(w.deform(REST + (0, 1, 0)), first)


def test_a_rest_driver_of_no_triangle_the_floats_can_use_is_refused_as_the_program_does(
        tmp_path):
    # 1e-30 across: every triangle has zero area in the deformation's floats.
    tiny, geometry = REST * 1e-30, GEOMETRY * 1e-30
    with pytest.raises(ValueError) as raised:
        make(rest_points=tiny, geometry_points=geometry)
    write_obj(tmp_path / "rest.obj", tiny, FACES)
    write_obj(tmp_path / "geometry.obj", geometry, [])
    check = subprocess.run(
        [program(), "wrap", "--check", "--rest-driver", "rest.obj", "--driver", "rest.obj",
         "--geometry", "geometry.obj", "--output", "out.obj"], cwd=tmp_path, capture_output=True,
        text=True)
    assert check.returncode == 3, check.stderr
    reason = check.stderr.strip().split("rest.obj: ", 1)[1]
    assert str(raised.value) == "rest_points: " + reason
    assert "zero area" in reason
    # Small, but within what floats hold: bound, and the rest pose moves nothing.
    small = make(rest_points=REST * 1e-4, geometry_points=GEOMETRY * 1e-4)
    assert np.allclose(small.deform(REST * 1e-4), GEOMETRY * 1e-4, rtol=0, atol=1e-9)


# Matrices the program and the package judge by one rule: (matrix, the
# reason both give).
MATRIX_RULINGS = {
    "nearly_singular": (NEARLY_SINGULAR, "the upper 3x3 cannot be inverted"),
    "singular": (SINGULAR, "the upper 3x3 cannot be inverted"),
    "projective": (PROJECTIVE, "the last column must be 0 0 0 1 (the translation goes in the "
                   "last row)"),
    "tiny_but_invertible": (np.diag([1e-9, 1e-9, 1e-9, 1.0]), None),
}


@pytest.mark.parametrize("case", sorted(MATRIX_RULINGS))
def test_the_program_and_the_package_refuse_the_same_matrices_alike(case, tmp_path):
    matrix, reason = MATRIX_RULINGS[case]
    write_obj(tmp_path / "rest.obj", REST, FACES)
    write_obj(tmp_path / "geometry.obj", GEOMETRY, [])
    check = subprocess.run(
        [program(), "wrap", "--check", "--rest-driver", "rest.obj", "--driver", "rest.obj",
         "--geometry", "geometry.obj", "--output", "out.obj", "--geometry-matrix",
         matrix_text(matrix)], cwd=tmp_path, capture_output=True, text=True)
    if reason is None:
        assert check.returncode == 0, check.stderr
        assert make(geometry_matrix=matrix).vertex_count == len(GEOMETRY)
        return
    assert check.returncode == 2, check.stderr
    assert check.stderr.strip() == "skerrow: --geometry-matrix: " + reason
    with pytest.raises(ValueError) as raised:
        make(geometry_matrix=matrix)
    assert str(raised.value) == "geometry_matrix: " + reason


BAD_DEFORMS = {
    "one_point_short": (lambda: REST[:-1], {}, ValueError,
                        "driver_points has 15 points, but the rest driver has 16"),
    "one_point_more": (lambda: np.vstack([REST, REST[:1]]), {}, ValueError, "has 17 points"),
    "nan": (lambda: nan_at(REST, (3, 2)), {}, ValueError, r"driver_points\[3\] is not finite"),
    "beyond_float": (lambda: REST * 1e39, {}, ValueError,
                     r"driver_points\[0\] is too large for a float"),
    "shape": (lambda: REST[:, :2], {}, ValueError, r"shape \(n, 3\)"),
    "none": (lambda: None, {}, TypeError, "must be an array"),
    "text": (lambda: "points", {}, TypeError, "must hold numbers"),
    "envelope_inf": (lambda: REST, dict(envelope=float("inf")), ValueError, "not a finite"),
    "envelope_complex": (lambda: REST, dict(envelope=1j), TypeError, "real number"),
}


@pytest.mark.parametrize("case", sorted(BAD_DEFORMS))
def test_bad_drivers_raise_and_the_wrap_stays_usable(case):
    driver, kwargs, error, words = BAD_DEFORMS[case]
    w = make()
    good = w.deform(REST + (0, 1, 0))
    with pytest.raises(error, match=words):
        w.deform(driver(), **kwargs)
    assert np.array_equal(w.deform(REST + (0, 1, 0)), good)


# Every method and property of Wrap, called on a Wrap whose __init__ never ran.
UNINITIALISED_CALLS = {
    "deform": lambda w: w.deform(REST),
    "deform_with_envelope": lambda w: w.deform(REST, envelope=0.5),
    "vertex_count": lambda w: w.vertex_count,
    "driver_vertex_count": lambda w: w.driver_vertex_count,
    "plugin": lambda w: w.plugin,
    "envelope": lambda w: w.envelope,
    "use_transform": lambda w: w.use_transform,
    "auto_rebind": lambda w: w.auto_rebind,
    "tear_risk": lambda w: w.tear_risk(FACES),  # any polygons of the geometry's ids
    "smoother": lambda w: w.smoother(FACES),
    "repr": repr,
}


def test_the_uninitialised_table_covers_every_method_and_property():
    public = {name for name in dir(skerrow.Wrap) if not name.startswith("_")}
    assert public <= set(UNINITIALISED_CALLS)


@pytest.mark.parametrize("case", sorted(UNINITIALISED_CALLS))
def test_a_wrap_made_without_init_raises_until_initialised(case):
    w = skerrow.Wrap.__new__(skerrow.Wrap)
    with pytest.raises(TypeError, match=r"not initialised; create it with skerrow\.Wrap\("):
        UNINITIALISED_CALLS[case](w)
    w.__init__(REST, FACES, GEOMETRY)
    UNINITIALISED_CALLS[case](w)
    assert w.vertex_count == len(GEOMETRY)


def test_a_failed_evaluation_raises_the_hosts_message_and_the_next_one_works():
    w = make()
    good = w.deform(REST + (0, 1, 0))
    skerrow_host_faults.inject("MFnMesh::getPoints")
    try:
        with pytest.raises(skerrow.Error, match=r"evaluation failed \(kFailure\): points unavailable"):
            w.deform(REST + (0, 1, 0))
    finally:
        skerrow_host_faults.clear()
    assert np.array_equal(w.deform(REST + (0, 1, 0)), good)


def test_a_failed_bind_raises_the_hosts_message():
    skerrow_host_faults.inject("MMeshIntersector::create")
    try:
        with pytest.raises(skerrow.Error, match=r"the bind failed \(kFailure\)"):
            make()
    finally:
        skerrow_host_faults.clear()
    assert make().vertex_count == len(GEOMETRY)


def test_the_nodes_own_messages_reach_the_exception():
    # A world matrix that the node cannot invert, past the module's checks:
    # an upper 3x3 that inverts in double precision but not once it is
    # rounded to float.
    tiny = np.diag([1e-39, 1e-39, 1e-39, 1.0])
    with pytest.raises(skerrow.Error, match="world matrix cannot be inverted"):
        make(geometry_matrix=tiny)


def test_a_file_that_is_no_plug_in_raises_error(tmp_path):
    # In a process of its own: here the real plug-in is already loaded.
    path = tmp_path / "skerrowDeformer.so"
    path.write_bytes(b"not a library")
    script = ("import skerrow\n"
              "try:\n"
              "    skerrow.Wrap([[0, 0, 0], [1, 0, 0], [0, 0, 1]], [[0, 1, 2]], [[0, 1, 0]],\n"
              "                 plugin=%r)\n"
              "except skerrow.Error as e:\n"
              "    print('Error:', e)\n" % str(path))
    result = subprocess.run([sys.executable, "-c", script], capture_output=True, text=True)
    assert result.returncode == 0, result.stderr
    assert result.stdout.startswith("Error: cannot load plug-in " + str(path))


def test_the_default_plug_in_is_the_one_built_with_the_package():
    w = make()
    assert w.plugin == os.path.realpath(skerrow._default_plugin())
    assert make(plugin=w.plugin).plugin == w.plugin


def test_a_second_plug_in_cannot_load_beside_the_first(tmp_path):
    w = make()
    copy = tmp_path / "skerrowDeformer.so"
    copy.write_bytes(open(w.plugin, "rb").read())
    with pytest.raises(ValueError, match="in use by another Wrap"):
        make(plugin=copy)


def test_counts_and_settings_are_reported():
    w = make(envelope=0.5, use_transform=False, auto_rebind=True)
    assert (w.vertex_count, w.driver_vertex_count) == (40, 16)
    assert (w.envelope, w.use_transform, w.auto_rebind) == (0.5, False, True)


@pytest.mark.parametrize("faces", [
    np.array(FACES, dtype=np.int32),
    np.array(FACES, dtype=np.uint16),
    [np.array(f) for f in FACES],
    [tuple(f) for f in FACES],
    tuple(FACES),
], ids=["int32_table", "uint16_table", "arrays", "tuples", "tuple_of_lists"])
def test_faces_in_every_accepted_form_bind_alike(faces):
    driver = REST.copy()
    driver[5] += (0.1, 0.4, -0.2)  # not rigid, so that the binding shows
    expected = make(rest_faces=FACES).deform(driver)
    assert np.array_equal(make(rest_faces=faces).deform(driver), expected)


def test_polygons_of_mixed_sizes_are_accepted():
    # A quad, a triangle and a hexagon of the 4 x 4 grid, as a list.
    faces = [[0, 1, 5, 4], [1, 2, 6], [2, 3, 7, 11, 10, 6]]
    w = make(rest_faces=faces)
    np.testing.assert_allclose(w.deform(REST + (0, 1, 0)), GEOMETRY + (0, 1, 0), atol=4e-6)


@pytest.mark.parametrize("dtype", [np.float32, np.int64, np.float16])
def test_points_of_any_real_dtype_are_read_as_float64(dtype):
    points = np.round(GEOMETRY * 8).astype(dtype)
    ours = make(geometry_points=points).deform(REST + (0, 1, 0))
    assert np.array_equal(ours, make(geometry_points=points.astype(np.float64)).deform(
        REST + (0, 1, 0)))


def test_c_contiguous_float64_input_is_read_in_place():
    n = 300_000
    geometry = np.random.default_rng(2).uniform(-0.9, 0.9, size=(n, 3))
    copy_bytes = n * 3 * 8

    def peak(points):
        tracemalloc.start()
        try:
            make(geometry_points=points)
            return tracemalloc.get_traced_memory()[1]
        finally:
            tracemalloc.stop()

    # A float32 or Fortran-ordered array is copied once to float64; the
    # float64 array in C order is not copied at all.
    assert peak(geometry.astype(np.float32)) >= copy_bytes
    assert peak(np.asfortranarray(geometry)) >= copy_bytes
    assert peak(geometry) < copy_bytes // 10


def test_one_wrap_used_from_two_threads_at_once_raises():
    w = make()
    entered = threading.Event()
    release = threading.Event()

    class SlowDriver:
        """Holds the first call inside deform until told to go on."""

        def __array__(self, dtype=None):
            entered.set()
            release.wait(10)
            return REST + (0, 1, 0)

    results = {}

    def first():
        results["first"] = w.deform(SlowDriver())

    t = threading.Thread(target=first)
    t.start()
    assert entered.wait(10)
    try:
        with pytest.raises(RuntimeError, match="deforming on another thread"):
            w.deform(REST)
    finally:
        release.set()
        t.join()
    assert np.array_equal(results["first"], w.deform(REST + (0, 1, 0)))


def test_the_result_is_a_new_array_each_time():
    w = make()
    a = w.deform(REST + (0, 1, 0))
    b = w.deform(REST + (0, 1, 0))
    assert a.shape == (40, 3) and a.dtype == np.float64 and a.flags.c_contiguous
    assert not np.shares_memory(a, b)
    a[:] = 0
    assert np.array_equal(b, w.deform(REST + (0, 1, 0)))


def test_help_reads_as_a_reference():
    text = skerrow.__doc__
    for name in ("Wrap", "read_obj", "write_cache", "read_cache", "Error", "distributed"):
        assert name in text
    for thing in (skerrow.Wrap, skerrow.Wrap.deform, skerrow.read_obj, skerrow.write_cache,
                  skerrow.read_cache, skerrow.Error, skerrow.CacheFrames):
        assert thing.__doc__ and len(thing.__doc__.split()) > 10, thing
    assert re.search(r"driver_points", skerrow.Wrap.deform.__doc__)



def _stubs():
    """The package's type stubs, parsed."""
    path = os.path.join(os.path.dirname(skerrow.__file__), "__init__.pyi")
    with open(path) as f:
        return ast.parse(f.read())


def _runtime_parameters(function):
    """Parameter names of a Python function or of a compiled one (from the
    signature line its docstring starts with)."""
    try:
        return list(inspect.signature(function).parameters)
    except (TypeError, ValueError):
        first = function.__doc__.splitlines()[0]
        inside = first[first.index("(") + 1:first.rindex(")")]
        return [part.split(":")[0].split("=")[0].strip() for part in inside.split(",") if part]


def test_the_type_stubs_name_what_the_package_has():
    stubbed = {node.name: node for node in _stubs().body
               if isinstance(node, (ast.FunctionDef, ast.ClassDef))}
    public = set(skerrow.__all__) | {"CacheFrames"}
    assert public <= set(stubbed), public - set(stubbed)
    for name, node in stubbed.items():
        assert hasattr(skerrow, name), name
        runtime = getattr(skerrow, name)
        if isinstance(node, ast.FunctionDef):
            assert [a.arg for a in node.args.args] == _runtime_parameters(runtime), name
            continue
        for member in node.body:
            if not isinstance(member, ast.FunctionDef):
                continue
            where = name + "." + member.name
            assert hasattr(runtime, member.name), where
            attribute = getattr(runtime, member.name)
            if not isinstance(attribute, property):
                assert [a.arg for a in member.args.args] == _runtime_parameters(attribute), where


def test_the_package_ships_no_test_hooks():
    assert not [name for name in dir(skerrow._skerrow) if "fault" in name]


def test_deform_writes_into_out_and_returns_it():
    w = make()
    pose = REST + (0, 1, 0)
    fresh = w.deform(pose)
    out = np.full((len(GEOMETRY), 3), np.nan)
    assert w.deform(pose, out=out) is out
    assert np.array_equal(out, fresh)
    # The same array again, for the next pose.
    assert np.array_equal(w.deform(REST, out=out), w.deform(REST))


@pytest.mark.parametrize("out,error,words", [
    (np.zeros((len(GEOMETRY), 3), np.float32), TypeError, "out must hold float64"),
    (np.zeros((len(GEOMETRY) + 1, 3)), ValueError, r"out must have shape \(40, 3\)"),
    (np.zeros((3, len(GEOMETRY))).T, ValueError, "out must be C-contiguous"),
    ([[0.0, 0.0, 0.0]] * len(GEOMETRY), TypeError, "out must be a numpy array"),
], ids=["float32", "shape", "strided", "list"])
def test_a_bad_out_is_refused_and_left_alone(out, error, words):
    w = make()
    before = np.array(out, copy=True)
    with pytest.raises(error, match=words):
        w.deform(REST, out=out)
    assert np.array_equal(np.asarray(out), before)


def test_a_read_only_out_is_refused():
    out = np.zeros((len(GEOMETRY), 3))
    out.flags.writeable = False
    with pytest.raises(ValueError, match="out is read-only"):
        make().deform(REST, out=out)


def test_results_kept_are_never_written_over_by_later_ones():
    # Result memory is reused once a result is dropped, never while held.
    w = make()
    poses = [REST + (0, 0.1 * k, 0) for k in range(8)]
    kept = [w.deform(p) for p in poses]
    for k, result in enumerate(kept):
        assert np.array_equal(result, w.deform(poses[k])), k
        del result
    for k in range(20):
        w.deform(poses[k % 8])  # dropped at once, so its memory goes round
    assert len({r.ctypes.data for r in kept}) == len(kept)
    for k, result in enumerate(kept):
        assert np.array_equal(result, w.deform(poses[k])), k

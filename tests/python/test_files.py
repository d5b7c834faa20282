"""OBJ and point-cache files through the module: reading, writing, and the
faults of bad files."""

import os
import resource
import subprocess
import sys

import numpy as np
import pytest

import skerrow
from conftest import plate, write_obj


def test_read_obj_gives_points_and_zero_based_faces(tmp_path):
    path = tmp_path / "mesh.obj"
    path.write_text("# a quad and a triangle\n"
                    "v 0 0 0\nv 1 0 0\nv 1 1 0\nv 0 1 0\nv 2 0.5 -1e-3\n"
                    "vt 0 0\nvn 0 0 1\n"
                    "f 1/1/1 2/1/1 3/1/1 4/1/1\nf -4 5 -2\n")
    points, faces = skerrow.read_obj(path)
    assert points.dtype == np.float64 and points.shape == (5, 3)
    assert np.array_equal(points[4], [2, 0.5, -1e-3])
    assert [f.tolist() for f in faces] == [[0, 1, 2, 3], [1, 4, 3]]
    assert all(f.dtype == np.int32 for f in faces)


@pytest.mark.parametrize("text,words", [
    ("v 0 0 0\nv 1 0 0\nf 1 2 3\n", "mesh.obj:3"),
    ("v 0 0 nan\n", "mesh.obj:1"),
    ("v 0 0 0\nv 1 0 0\nv 0 1 0\nf 1 2\n", "mesh.obj:4"),
    ("", "mesh.obj"),
], ids=["id_past_end", "nan", "two_corners", "empty"])
def test_a_malformed_obj_names_the_file_and_line(tmp_path, text, words):
    path = tmp_path / "mesh.obj"
    path.write_text(text)
    with pytest.raises(ValueError, match=words):
        skerrow.read_obj(path)


def test_a_missing_obj_raises_file_not_found(tmp_path):
    with pytest.raises(FileNotFoundError, match="missing.obj"):
        skerrow.read_obj(tmp_path / "missing.obj")


def test_obj_points_round_trip_exactly(tmp_path):
    rng = np.random.default_rng(5)
    points = rng.normal(size=(50, 3)) * 10.0 ** rng.integers(-5, 5, size=(50, 1))
    write_obj(tmp_path / "m.obj", points, [[0, 1, 2]])
    back, faces = skerrow.read_obj(tmp_path / "m.obj")
    assert np.array_equal(back, points)


FRAMES = np.random.default_rng(3).normal(size=(4, 25, 3))


@pytest.mark.parametrize("name", ["a.pc2", "a.mdd", "A.PC2"])
def test_caches_round_trip_through_float32(tmp_path, name):
    path = tmp_path / name
    skerrow.write_cache(path, FRAMES, start=10, rate=2, fps=25)
    back = skerrow.read_cache(path)
    assert back.dtype == np.float32 and back.shape == (4, 25, 3)
    assert np.array_equal(back, FRAMES.astype(np.float32))
    if name.lower().endswith(".pc2"):
        assert (back.format, back.start, back.rate, back.times) == ("pc2", 10.0, 2.0, None)
    else:
        assert back.format == "mdd" and back.start is None
        assert np.array_equal(back.times, np.float32([10 / 25, 12 / 25, 14 / 25, 16 / 25]))


def test_pc2_bytes_are_the_documented_layout(tmp_path):
    path = tmp_path / "a.pc2"
    skerrow.write_cache(path, FRAMES[:2, :3], start=1, rate=1)
    data = path.read_bytes()
    assert data[:12] == b"POINTCACHE2\0"
    header = np.frombuffer(data[12:32], dtype="<i4")
    assert (header[0], header[1], header[4]) == (1, 3, 2)
    assert np.frombuffer(data[20:28], dtype="<f4").tolist() == [1.0, 1.0]
    assert np.array_equal(np.frombuffer(data[32:], dtype="<f4").reshape(2, 3, 3),
                          FRAMES[:2, :3].astype(np.float32))


def test_mdd_bytes_are_the_documented_layout(tmp_path):
    path = tmp_path / "a.mdd"
    skerrow.write_cache(path, FRAMES[:2, :3], start=24, rate=24, fps=24)
    data = path.read_bytes()
    assert np.frombuffer(data[:8], dtype=">i4").tolist() == [2, 3]
    assert np.frombuffer(data[8:16], dtype=">f4").tolist() == [1.0, 2.0]
    assert np.array_equal(np.frombuffer(data[16:], dtype=">f4").reshape(2, 3, 3),
                          FRAMES[:2, :3].astype(np.float32))


BAD_WRITES = {
    "extension": (dict(path="a.obj"), ValueError, ".pc2 or .mdd"),
    "shape": (dict(frames=FRAMES[0]), ValueError, r"\(f, n, 3\)"),
    "no_frames": (dict(frames=FRAMES[:0]), ValueError, r"\(f, n, 3\)"),
    "nan": (dict(frames=np.where(FRAMES > 2.5, np.nan, FRAMES)), ValueError, "not finite"),
    "too_large_for_float": (dict(frames=FRAMES * 1e300), ValueError, "not finite as a float"),
    "text": (dict(frames="frames"), TypeError, "real numbers"),
    "rate": (dict(rate=0), ValueError, "rate"),
    "fps": (dict(fps=-24, path="a.mdd"), ValueError, "fps"),
    "no_points": (dict(frames=FRAMES[:, :0]), ValueError, "at least one point"),
    "mdd_time_beyond_float": (dict(fps=1e-300, path="a.mdd"), ValueError, "time"),
    "pc2_start_beyond_float": (dict(start=1e300), ValueError, "start"),
}


@pytest.mark.parametrize("case", sorted(BAD_WRITES))
def test_bad_cache_writes_raise_and_write_nothing(tmp_path, case):
    changes, error, words = BAD_WRITES[case]
    args = dict(path="a.pc2", frames=FRAMES)
    args.update(changes)
    path = tmp_path / args.pop("path")
    with pytest.raises(error, match=words):
        skerrow.write_cache(path, args.pop("frames"), **args)
    assert os.listdir(tmp_path) == []


@pytest.mark.parametrize("name,args", [
    ("a.pc2", dict(fps=1e-300)),
    ("a.mdd", dict(start=1e300, rate=1e300, fps=1e300)),
])
def test_a_cache_write_checks_only_the_header_fields_its_format_stores(tmp_path, name, args):
    path = tmp_path / name
    skerrow.write_cache(path, FRAMES[:2], **args)
    assert np.array_equal(skerrow.read_cache(path), FRAMES[:2].astype(np.float32))


def test_a_cache_write_replaces_only_a_regular_file(tmp_path):
    fifo = tmp_path / "a.pc2"
    os.mkfifo(fifo)
    with pytest.raises(OSError, match="a.pc2"):
        skerrow.write_cache(fifo, FRAMES)
    assert os.path.exists(fifo) and not os.path.isfile(fifo)
    assert sorted(os.listdir(tmp_path)) == ["a.pc2"]


# Readers given what is not a regular file: (name, what it is, the call).
NOT_REGULAR_INPUTS = {
    "obj_fifo": ("mesh.obj", "fifo", "skerrow.read_obj(path)"),
    "obj_device": ("mesh.obj", "/dev/zero", "skerrow.read_obj(path)"),
    "pc2_fifo": ("a.pc2", "fifo", "skerrow.read_cache(path)"),
    "pc2_device": ("a.pc2", "/dev/zero", "skerrow.read_cache(path)"),
    "mdd_device": ("a.mdd", "/dev/zero", "skerrow.read_cache(path)"),
    "cache_frames_fifo": ("a.pc2", "fifo", "skerrow._skerrow._cache_frames(path, 24.0)"),
}


def _limit_memory():
    # A reader that reads a device without end fails here, not on the machine.
    resource.setrlimit(resource.RLIMIT_AS, (4 << 30, 4 << 30))


@pytest.mark.parametrize("case", sorted(NOT_REGULAR_INPUTS))
def test_a_reader_refuses_what_is_not_a_regular_file_at_once(tmp_path, case):
    name, kind, call = NOT_REGULAR_INPUTS[case]
    path = tmp_path / name
    if kind == "fifo":
        os.mkfifo(path)
    else:
        os.symlink(kind, path)
    script = ("import sys, skerrow\npath = sys.argv[1]\ntry:\n    " + call +
              "\nexcept OSError as e:\n    print(type(e).__name__, e)\nelse:\n    print('read')\n")
    # In a process of its own, so that a reader that waits for good is
    # seen to, rather than stopping the suite.
    try:
        result = subprocess.run([sys.executable, "-c", script, str(path)], capture_output=True,
                                text=True, timeout=20, preexec_fn=_limit_memory)
    except subprocess.TimeoutExpired:
        pytest.fail(call + " waited on " + kind)
    what = "a FIFO" if kind == "fifo" else "a character device"
    assert result.stdout.strip() == (
        "OSError " + str(path) + ": cannot read: it is " + what + ", not a regular file"), (
        result.stdout + result.stderr)


@pytest.mark.parametrize("mangle,words", [
    (lambda b: b"POINTCACHE3\0" + b[12:], "POINTCACHE2"),
    (lambda b: b[:-5], ""),
    (lambda b: b[:20], ""),
], ids=["signature", "truncated", "header_only"])
def test_a_bad_cache_names_the_file(tmp_path, mangle, words):
    path = tmp_path / "a.pc2"
    skerrow.write_cache(path, FRAMES)
    path.write_bytes(mangle(path.read_bytes()))
    with pytest.raises(ValueError, match="a.pc2: .*" + words):
        skerrow.read_cache(path)


REST, FACES = plate(2)

# Calls given a path with a NUL, where the part before it names a file that
# the call would read, load or overwrite.
NUL_PATHS = {
    "read_obj": lambda d: skerrow.read_obj(str(d / "mesh.obj") + "\0junk"),
    "read_obj_bytes": lambda d: skerrow.read_obj(os.fsencode(d / "mesh.obj") + b"\0junk"),
    "read_cache": lambda d: skerrow.read_cache(str(d / "a.pc2") + "\0junk.pc2"),
    "cache_frames": lambda d: skerrow._skerrow._cache_frames(str(d / "a.pc2") + "\0.pc2", 24.0),
    "write_cache": lambda d: skerrow.write_cache(str(d / "victim.txt") + "\0.pc2", FRAMES),
    "wrap_plugin": lambda d: skerrow.Wrap(REST, FACES, REST,
                                          plugin=skerrow._default_plugin() + "\0junk"),
}


@pytest.mark.parametrize("case", sorted(NUL_PATHS))
def test_a_path_with_a_nul_raises_and_touches_nothing(tmp_path, case):
    write_obj(tmp_path / "mesh.obj", REST, FACES)
    skerrow.write_cache(tmp_path / "a.pc2", FRAMES)
    (tmp_path / "victim.txt").write_text("precious\n")
    before = {name: (tmp_path / name).read_bytes() for name in os.listdir(tmp_path)}
    with pytest.raises(ValueError, match="embedded null byte"):
        NUL_PATHS[case](tmp_path)
    assert {name: (tmp_path / name).read_bytes() for name in os.listdir(tmp_path)} == before

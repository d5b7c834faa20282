"""Scenes and helpers shared by the Python package's tests."""

import os
import subprocess

import numpy as np
import pytest

import skerrow


def tube(rings, segments, radius=1.0, length=4.0):
    """A tube along y: `rings` rings of `segments` points, quads between."""
    angles = np.arange(segments) * (2 * np.pi / segments)
    ys = np.linspace(0.0, length, rings)
    points = np.array([(radius * np.cos(a), y, radius * np.sin(a)) for y in ys for a in angles])
    faces = []
    for r in range(rings - 1):
        for s in range(segments):
            a = r * segments + s
            b = r * segments + (s + 1) % segments
            faces.append([a, b, b + segments, a + segments])
    return points, faces


def plate(n=4, size=2.0):
    """A flat n x n grid of quads in the y = 0 plane, centred on the origin."""
    xs = np.linspace(-size / 2, size / 2, n + 1)
    points = np.array([(x, 0.0, z) for z in xs for x in xs])
    faces = [[r * (n + 1) + c, r * (n + 1) + c + 1, (r + 1) * (n + 1) + c + 1, (r + 1) * (n + 1) + c]
             for r in range(n) for c in range(n)]
    return points, faces


def bend_and_twist(points, length, bend, twist):
    """Bends points about the z axis and twists them about y, more along y."""
    t = points[:, 1] / length
    twist_angle = twist * t
    x = points[:, 0] * np.cos(twist_angle) - points[:, 2] * np.sin(twist_angle)
    z = points[:, 0] * np.sin(twist_angle) + points[:, 2] * np.cos(twist_angle)
    bend_angle = bend * t
    bx = x * np.cos(bend_angle) - points[:, 1] * np.sin(bend_angle) * 0.5
    by = x * np.sin(bend_angle) * 0.5 + points[:, 1] * np.cos(bend_angle)
    return np.stack([bx, by, z], axis=1)


def scatter(n, low, high, seed):
    rng = np.random.default_rng(seed)
    return rng.uniform(low, high, size=(n, 3))


def translation(x, y, z):
    m = np.eye(4)
    m[3, :3] = (x, y, z)
    return m


def rotation(axis, angle):
    c, s = np.cos(angle), np.sin(angle)
    m = np.eye(4)
    i, j = {"x": (1, 2), "y": (2, 0), "z": (0, 1)}[axis]
    m[i, i], m[i, j], m[j, i], m[j, j] = c, s, -s, c
    return m


def scaling(x, y, z):
    return np.diag([x, y, z, 1.0])


def transform(points, matrix):
    """Points as rows, through a row-vector matrix."""
    homogeneous = np.hstack([points, np.ones((len(points), 1))])
    return (homogeneous @ matrix)[:, :3]


def write_obj(path, points, faces):
    with open(path, "w") as f:
        for p in points:
            f.write("v %r %r %r\n" % (float(p[0]), float(p[1]), float(p[2])))
        for face in faces:
            f.write("f " + " ".join(str(int(i) + 1) for i in face) + "\n")


def matrix_text(m):
    return " ".join(repr(float(v)) for v in np.asarray(m).ravel())


def program():
    path = skerrow._default_program()
    if not os.path.exists(path):
        pytest.fail("the skerrow program is not built at " + path)
    return path


def run_wrap(args):
    """Runs `skerrow wrap` with these arguments; fails the test on an error."""
    result = subprocess.run([program(), "wrap", "--quiet"] + [str(a) for a in args],
                            capture_output=True, text=True)
    assert result.returncode == 0, result.stderr
    return result


def float_bits(points):
    """The float32 bit patterns of points, for byte-for-byte comparison."""
    return np.asarray(points, dtype=np.float32).view(np.uint32)

"""Several Wrap objects deforming from several threads at once give what
they give one after another."""

import threading

import numpy as np

import skerrow
from conftest import bend_and_twist, tube


def scene(seed):
    rng = np.random.default_rng(seed)
    driver, faces = tube(8, 10, radius=1.0 + 0.1 * seed, length=4.0)
    geometry = rng.uniform((-1.2, -0.2, -1.2), (1.2, 4.2, 1.2), size=(60_000, 3))
    weights = rng.uniform(0.2, 1.0, size=len(geometry))
    poses = [bend_and_twist(driver, 4.0, 0.2 * k + 0.05 * seed, 0.3 * k) for k in range(6)]
    return driver, faces, geometry, weights, poses


def test_wraps_on_several_threads_match_one_after_another():
    scenes = [scene(s) for s in range(4)]

    def make(s):
        driver, faces, geometry, weights, _ = s
        return skerrow.Wrap(driver, faces, geometry, weights=weights, envelope=0.9)

    sequential = []
    for s in scenes:
        w = make(s)
        sequential.append([w.deform(p) for p in s[4]])

    wraps = [make(s) for s in scenes]
    start = threading.Barrier(len(scenes))
    concurrent = [None] * len(scenes)
    failures = []

    def run(i):
        try:
            start.wait()
            concurrent[i] = [wraps[i].deform(p) for p in scenes[i][4]]
        except Exception as e:  # reported below, with the thread's scene
            failures.append((i, e))

    threads = [threading.Thread(target=run, args=(i,)) for i in range(len(scenes))]
    for t in threads:
        t.start()
    for t in threads:
        t.join()
    assert not failures
    for i, (ours, theirs) in enumerate(zip(concurrent, sequential)):
        for k, (a, b) in enumerate(zip(ours, theirs)):
            assert np.array_equal(a, b), "scene %d, pose %d" % (i, k)


def test_wraps_made_on_several_threads_at_once_bind_alike():
    s = scene(7)
    driver, faces, geometry, weights, poses = s
    expected = skerrow.Wrap(driver, faces, geometry, weights=weights).deform(poses[3])
    results = [None] * 4
    start = threading.Barrier(len(results))

    def run(i):
        start.wait()
        results[i] = skerrow.Wrap(driver, faces, geometry, weights=weights).deform(poses[3])

    threads = [threading.Thread(target=run, args=(i,)) for i in range(len(results))]
    for t in threads:
        t.start()
    for t in threads:
        t.join()
    for r in results:
        assert np.array_equal(r, expected)

#!/usr/bin/python3
"""Wrap.deform on 1,000,000 vertices from Python against the program-side
benchmark evaluate/bound/1000000 of skerrow_bench, in the same run.

    PYTHONPATH=build/release/python /usr/bin/python3 bench/python_deform.py \\
        [--bench build/release/bin/skerrow_bench] [--repetitions 15] [--rounds 5]

Both evaluate a bound node on a 1,000,000-vertex tube inside a driver cage of
10,000 points, on every core; Python both into a new array and into one
given with out=. Prints the median of each and their ratios.
"""

import argparse
import json
import os
import statistics
import subprocess
import sys
import time

import numpy as np

import skerrow

VERTICES = 1_000_000
DRIVER = 10_000


def tube_scene():
    """A tube cage of DRIVER points (100 rings of 100), bent, and a dense tube
    of VERTICES points inside it with painted weights."""
    rings, segments, length = 100, DRIVER // 100, 10.0
    a = np.arange(segments) * (2 * np.pi / segments)
    y = np.linspace(0.0, length, rings)
    cage = np.stack([np.tile(np.cos(a), rings), np.repeat(y, segments),
                     np.tile(np.sin(a), rings)], axis=1)
    r = np.arange(rings - 1)[:, None] * segments
    s = np.arange(segments)[None, :]
    faces = np.stack([r + s, r + (s + 1) % segments, r + (s + 1) % segments + segments,
                      r + s + segments], axis=-1).reshape(-1, 4)
    rng = np.random.default_rng(1)
    t = rng.uniform(0, 2 * np.pi, VERTICES)
    radius = rng.uniform(0.6, 0.95, VERTICES)
    geometry = np.stack([radius * np.cos(t), rng.uniform(0, length, VERTICES),
                         radius * np.sin(t)], axis=1)
    weights = 0.5 + 0.5 * (np.arange(VERTICES) % 7) / 7.0
    bend = 0.8 * cage[:, 1] / length
    bent = np.stack([cage[:, 0] * np.cos(bend) - cage[:, 1] * np.sin(bend) * 0.3,
                     cage[:, 1] + cage[:, 0] * np.sin(bend) * 0.3, cage[:, 2]], axis=1)
    return cage, faces, geometry, weights, bent


def bench_median_ms(bench, repetitions):
    result = subprocess.run(
        [bench, "--benchmark_filter=^evaluate/bound/%d(/real_time)?$" % VERTICES,
         "--benchmark_repetitions=%d" % repetitions, "--benchmark_format=json",
         "--benchmark_report_aggregates_only=true"],
        capture_output=True, text=True, check=True)
    for b in json.loads(result.stdout)["benchmarks"]:
        if b.get("aggregate_name") == "median":
            scale = {"ms": 1.0, "us": 1e-3, "ns": 1e-6, "s": 1e3}[b["time_unit"]]
            return b["real_time"] * scale
    raise RuntimeError("no median in the benchmark's output")


def python_median_ms(wrap, driver, repetitions, out=None):
    times = []
    for _ in range(repetitions):
        start = time.perf_counter()
        wrap.deform(driver, out=out)
        times.append((time.perf_counter() - start) * 1e3)
    return statistics.median(times)


def main():
    default_bench = os.path.join(os.path.dirname(skerrow._default_program()), "skerrow_bench")
    p = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    p.add_argument("--bench", default=default_bench, help="the skerrow_bench program")
    p.add_argument("--repetitions", type=int, default=15, help="evaluations per round")
    p.add_argument("--rounds", type=int, default=5,
                   help="rounds, each of both measurements in turn (medians of rounds)")
    args = p.parse_args()
    if not os.path.exists(args.bench):
        sys.exit("python_deform: no benchmark program at %s; give one with --bench" % args.bench)
    cage, faces, geometry, weights, bent = tube_scene()
    wrap = skerrow.Wrap(cage, faces, geometry, weights=weights)
    for _ in range(3):
        wrap.deform(bent)
    out = np.empty((VERTICES, 3))
    # Interleaved, so that all see the machine in the same state.
    fresh, into, theirs = [], [], []
    for _ in range(args.rounds):
        theirs.append(bench_median_ms(args.bench, args.repetitions))
        fresh.append(python_median_ms(wrap, bent, args.repetitions))
        into.append(python_median_ms(wrap, bent, args.repetitions, out))
    theirs_ms = statistics.median(theirs)
    print("evaluate/bound/%d (skerrow_bench): median %.2f ms" % (VERTICES, theirs_ms))
    for name, runs in (("Wrap.deform", fresh), ("Wrap.deform(out=)", into)):
        ms = statistics.median(runs)
        print("%-18s %d vertices (Python): median %.2f ms, ratio %.2f (goal: at most 1.5)"
              % (name, VERTICES, ms, ms / theirs_ms))


if __name__ == "__main__":
    main()

#!/usr/bin/python3
"""The viewer page at the size of a dense render mesh, in headless Chromium
with WebGL in its software renderer: a 1,000,000-vertex tube (1000 rings of
1000, about 2,000,000 triangles) bending over a 10-frame PC2 cache, served
by `skerrow view`; with --compare, beside a second result of it (the
tube without its ripple), both drawn in every frame.

    /usr/bin/python3 bench/viewer_page.py [--skerrow build/release/bin/skerrow] \\
        [--runs 5] [--size 1280x720] [--work DIR] [--compare]

Prints the median, minimum and maximum of
  first frame   from the page's navigation start to its first frame drawn;
  next frame    from asking for the next frame to its picture, the page
                having fetched it and drawn its picture ahead, as it does
                while one is looked at with the camera still;
  fetched only  the same with drawing ahead turned off, the frame only
                fetched ahead: one redraw of the whole mesh;
  cold frame    the same for a frame the page has not fetched yet.
"""

import argparse
import os
import statistics
import struct
import sys
import tempfile

import numpy as np

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "tests",
                                "support"))
import browser  # noqa: E402

RINGS, SIDES, FRAMES = 1000, 1000, 10


def tube_points(progress, ripple=0.03):
    """The rippled tube, bent by `progress` (0 to 1) about the z axis."""
    y = np.repeat(np.linspace(0.0, 8.0, RINGS), SIDES)
    a = np.tile(np.arange(SIDES) * (2 * np.pi / SIDES), RINGS)
    r = 0.6 + ripple * np.sin(8 * a) * np.cos(3 * y)
    x, z = r * np.cos(a), r * np.sin(a)
    bend = 2.0 * progress * y / 8.0
    return np.stack([x * np.cos(bend) - y * np.sin(bend) * 0.4 + 0.0,
                     y * np.cos(bend * 0.5) + x * np.sin(bend), z], axis=1)


def write_cache(path, ripple):
    with open(path, "wb") as out:
        out.write(b"POINTCACHE2\0" + struct.pack("<iiffi", 1, RINGS * SIDES, 1.0, 1.0, FRAMES))
        for f in range(FRAMES):
            out.write(tube_points(f / (FRAMES - 1), ripple).astype("<f4").tobytes())


def write_scene(work, compare):
    geometry = os.path.join(work, "tube.obj")
    cache = os.path.join(work, "tube.pc2")
    smooth = os.path.join(work, "smooth.pc2")
    if compare and not os.path.exists(smooth):
        write_cache(smooth, 0.0)
    if os.path.exists(geometry) and os.path.exists(cache):
        return geometry, cache, smooth
    rest = tube_points(0.0)
    ring = np.arange(RINGS - 1)[:, None] * SIDES
    side = np.arange(SIDES)[None, :]
    quads = np.stack([ring + side, ring + (side + 1) % SIDES,
                      ring + (side + 1) % SIDES + SIDES, ring + side + SIDES],
                     axis=-1).reshape(-1, 4) + 1
    with open(geometry, "w") as out:
        out.write("".join("v %.6f %.6f %.6f\n" % tuple(p) for p in rest))
        out.write("".join("f %d %d %d %d\n" % tuple(q) for q in quads))
    write_cache(cache, 0.03)
    return geometry, cache, smooth


FIRST_FRAME = """
const mark = performance.getEntriesByName('skerrow:first-frame')[0];
return mark ? mark.startTime : null;
"""

# Waits until frame `index` is ready as `ahead` says ('drawn', 'fetched', or
# '' for not at all), shows it and returns the time from asking to its
# picture.
SHOW = """
const [index, ahead, done] = arguments;
const view = window.skerrowView;
const go = () => view.show(index).then(() => {
  const asked = performance.getEntriesByName('skerrow:frame-asked:' + index).pop();
  const shown = performance.getEntriesByName('skerrow:frame-shown:' + index).pop();
  done(shown.startTime - asked.startTime);
}, (error) => done('error: ' + error));
if (!ahead) { go(); return; }
const ready = ahead === 'drawn' ? view.isDrawn : view.isReady;
const poll = () => (ready(index) ? go() : setTimeout(poll, 10));
poll();
"""


def show(chromium, index, ahead):
    took = chromium.async_script(SHOW, index, ahead)
    if isinstance(took, str):
        sys.exit(took)
    return took


def summary(name, values, goal):
    return "%-12s median %7.1f ms  (min %.1f, max %.1f, %d samples; goal < %d ms)" % (
        name, statistics.median(values), min(values), max(values), len(values), goal)


def main():
    here = os.path.dirname(os.path.abspath(__file__))
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--skerrow", default=os.path.join(here, "..", "build", "release", "bin",
                                                          "skerrow"))
    parser.add_argument("--runs", type=int, default=5)
    parser.add_argument("--size", default="1280x720")
    parser.add_argument("--work", help="folder for the scene (kept, and reused when there)")
    parser.add_argument("--compare", action="store_true",
                        help="show a second result beside the first")
    args = parser.parse_args()
    width, height = (int(v) for v in args.size.split("x"))
    work = args.work or tempfile.mkdtemp(prefix="skerrow-viewer-bench-")
    os.makedirs(work, exist_ok=True)
    geometry, cache, smooth = write_scene(work, args.compare)
    compare = ["--compare", smooth] if args.compare else []

    first, drawn, fetched, cold = [], [], [], []
    with browser.ServedView(args.skerrow, ["-q", "--geometry", geometry, *compare, cache]) as view:
        with browser.Browser(width, height) as chromium:
            for run in range(args.runs):
                # A page of its own each run, so nothing is held from the last.
                chromium.driver.get("about:blank")
                if chromium.open(view.url + "?run=%d" % run) != "ready":
                    sys.exit("the page failed: %s" % chromium.console())
                first.append(chromium.script(FIRST_FRAME))
                for index in range(1, FRAMES):
                    drawn.append(show(chromium, index, "drawn"))
                chromium.script("window.skerrowView.setDrawAhead(false)")
                for index in range(FRAMES - 2, -1, -1):
                    fetched.append(show(chromium, index, "fetched"))
                # Back to the start, which the page has let go by now.
                chromium.driver.get("about:blank")
                chromium.open(view.url + "?run=%d#frame=1" % run)
                cold.append(show(chromium, FRAMES // 2, ""))
        view.stop()
    print("viewer page: %d vertices%s, %d frames, %dx%d, %d runs" %
          (RINGS * SIDES, ", two results side by side" if args.compare else "", FRAMES, width,
           height, args.runs))
    print(summary("first frame", first, 2000))
    print(summary("next frame", drawn, 200))
    print(summary("fetched only", fetched, 200))
    print(summary("cold frame", cold, 200))


if __name__ == "__main__":
    main()

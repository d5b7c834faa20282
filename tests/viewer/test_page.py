"""The viewer page in headless Chromium (WebGL in its software renderer),
served by `skerrow view` and from a plain static web server: what the
screenshots show of the mesh, its frames, the cage (still or moving) and
two results side by side, and how the page steps through frames."""

import io
import math
import os
import re
import struct
import subprocess
import sys

import pytest
from PIL import Image, ImageChops
from selenium.webdriver.common.action_chains import ActionChains
from selenium.webdriver.common.by import By
from selenium.webdriver.common.keys import Keys

import browser

PROGRAM = os.environ.get("SKERROW_PROGRAM", "skerrow")
BACKGROUND = (43, 45, 49)  # the page's #2b2d31
FOV = 35.0  # the page camera's vertical field of view, in degrees


def sphere(radius=1.0, rings=16, sides=32):
    """A UV sphere: points (x, y, z) and quads and triangles (0-based)."""
    points = [(0.0, -radius, 0.0)]
    for r in range(1, rings):
        a = math.pi * r / rings - math.pi / 2
        for s in range(sides):
            b = 2 * math.pi * s / sides
            points.append((radius * math.cos(a) * math.cos(b), radius * math.sin(a),
                           radius * math.cos(a) * math.sin(b)))
    points.append((0.0, radius, 0.0))
    top = len(points) - 1
    faces = [(0, 1 + (s + 1) % sides, 1 + s) for s in range(sides)]
    for r in range(rings - 2):
        for s in range(sides):
            a, b = 1 + r * sides + s, 1 + r * sides + (s + 1) % sides
            faces.append((a, b, b + sides, a + sides))
    last = 1 + (rings - 2) * sides
    faces += [(last + s, last + (s + 1) % sides, top) for s in range(sides)]
    return points, faces


def write_obj(path, points, faces):
    with open(path, "w") as out:
        out.writelines("v %.9g %.9g %.9g\n" % p for p in points)
        out.writelines("f %s\n" % " ".join(str(i + 1) for i in f) for f in faces)


def write_pc2(path, frames, start=1):
    with open(path, "wb") as out:
        out.write(b"POINTCACHE2\0" + struct.pack("<iiffi", 1, len(frames[0]), start, 1.0,
                                                 len(frames)))
        for frame in frames:
            out.write(b"".join(struct.pack("<fff", *p) for p in frame))


POINTS, FACES = sphere()
# Frame f: the sphere moved right by 0.6 (f - 1); frame 3 is twice as wide.
FRAMES = [[(x + 0.6 * k, y, z) for x, y, z in POINTS] for k in range(4)]
FRAMES[2] = [(2 * x + 1.2, y, z) for x, y, z in POINTS]
CAGE = [(sx * 1.6 + 0.9, sy * 1.6, sz * 1.6) for sx in (-1, 1) for sy in (-1, 1)
        for sz in (-1, 1)]
CAGE_FACES = [(0, 2, 3, 1), (4, 5, 7, 6), (0, 1, 5, 4), (2, 6, 7, 3), (0, 4, 6, 2), (1, 3, 7, 5)]
# A cage that moves with the sphere: a smaller one around it, following it
# right frame by frame.
CAGE_FRAMES = [[(sx * 1.2 + 0.6 * k, sy * 1.2, sz * 1.2) for sx in (-1, 1) for sy in (-1, 1)
                for sz in (-1, 1)] for k in range(4)]
# A second result of the sphere's frames to compare with: each half as
# large, about the same centre.
HALF_FRAMES = [[(0.5 * x + 0.5 * cx, 0.5 * y, 0.5 * z) for x, y, z in frame]
               for frame, cx in zip(FRAMES, (0.0, 0.6, 1.2, 1.8))]


@pytest.fixture(scope="module")
def scene(tmp_path_factory):
    work = tmp_path_factory.mktemp("scene")
    write_obj(work / "sphere.obj", POINTS, FACES)
    write_obj(work / "cage.obj", CAGE, CAGE_FACES)
    write_pc2(work / "sphere.pc2", FRAMES)
    write_pc2(work / "half.pc2", HALF_FRAMES)
    write_pc2(work / "cage.pc2", CAGE_FRAMES)
    for k, frame in enumerate(CAGE_FRAMES):
        write_obj(work / ("cage.%d.obj" % (k + 1)), frame, CAGE_FACES)
    return work


@pytest.fixture(scope="module")
def chromium():
    with browser.Browser(800, 600) as opened:
        yield opened


def serve(scene, *args):
    return browser.ServedView(PROGRAM, ["-q", *args], cwd=scene)


def screenshot(chromium):
    return Image.open(io.BytesIO(chromium.driver.get_screenshot_as_png())).convert("RGB")


def view_height(chromium):
    """Rows above the frame bar, which covers the foot of the canvas."""
    return int(chromium.script("return document.getElementById('bar').getBoundingClientRect().top"))


def drawn_box(image, rows, differs=lambda p: sum(abs(a - b) for a, b in zip(p, BACKGROUND)) > 40,
              top=0):
    """The box (left, top, right, bottom) of the pixels that are not the
    background, in the rows above the bar (and from `top` down); None when
    there are none."""
    pixels = image.load()
    xs, ys = [], []
    for y in range(top, rows):
        for x in range(image.width):
            if differs(pixels[x, y]):
                xs.append(x)
                ys.append(y)
    return (min(xs), min(ys), max(xs), max(ys)) if xs else None


def expected_box(points, bounds_points, width, height):
    """Where the page's camera, framed on `bounds_points` and looking down
    -z, puts `points` on a canvas of width x height."""
    lo = [min(p[c] for p in bounds_points) for c in range(3)]
    hi = [max(p[c] for p in bounds_points) for c in range(3)]
    centre = [(a + b) / 2 for a, b in zip(lo, hi)]
    radius = math.dist(lo, hi) / 2
    distance = radius / math.sin(math.radians(FOV / 2))
    t = math.tan(math.radians(FOV / 2))
    xs, ys = [], []
    for x, y, z in points:
        depth = centre[2] + distance - z
        xs.append((1 + (x - centre[0]) / (depth * t * width / height)) / 2 * width)
        ys.append((1 - (y - centre[1]) / (depth * t)) / 2 * height)
    return min(xs), min(ys), max(xs), max(ys)


def assert_box_near(found, expected, tolerance=3.0):
    assert found is not None, "nothing drawn"
    for got, want in zip(found, expected):
        assert abs(got - want) <= tolerance, "drawn %s, expected %s" % (found, expected)


def open_frame(chromium, url, number):
    """Opens the page at frame `number` and waits until that frame is on
    screen. On the page already open only the hash changes: the page stays
    "ready" while it fetches and draws the new frame, so its state alone
    would let the frame before it be read."""
    assert chromium.open("%s#frame=%d" % (url, number)) == "ready", chromium.console()
    assert chromium.wait_for(
        lambda: chromium.script("return document.body.dataset.frame") == str(number), 60), \
        (chromium.script("return document.body.dataset.frame"), chromium.console())


def test_the_mesh_covers_the_part_of_the_view_its_frame_takes(scene, chromium):
    everything = [p for frame in FRAMES for p in frame]
    with serve(scene, "--geometry", "sphere.obj", "sphere.pc2") as view:
        width, height = chromium.script("return [innerWidth, innerHeight]")
        for number in (1, 4):
            open_frame(chromium, view.url, number)
            image = screenshot(chromium)
            assert image.size == (width, height)
            assert_box_near(drawn_box(image, view_height(chromium)),
                            expected_box(FRAMES[number - 1], everything, width, height))


def test_frames_one_and_four_look_different(scene, chromium):
    with serve(scene, "--geometry", "sphere.obj", "sphere.pc2") as view:
        shots = []
        for number in (1, 4):
            open_frame(chromium, view.url, number)
            shots.append(screenshot(chromium).crop((0, 0, 800, view_height(chromium))))
        assert shots[0].tobytes() != shots[1].tobytes()
        # Each shows its sphere where the other shows background.
        left, right = drawn_box(shots[0], shots[0].height), drawn_box(shots[1], shots[1].height)
        assert right[0] > left[0] + 50 and right[2] > left[2] + 50


def is_cage(p):
    r, g, b = p
    return r > 120 and 40 < g < r - 30 and b < g - 20


def test_the_overlay_shows_over_the_mesh_and_hides(scene, chromium):
    with serve(scene, "--geometry", "sphere.obj", "--overlay", "cage.obj", "sphere.pc2") as view:
        open_frame(chromium, view.url, 1)
        rows = view_height(chromium)
        width, height = chromium.script("return [innerWidth, innerHeight]")
        shown = drawn_box(screenshot(chromium), rows, is_cage)
        everything = [p for frame in FRAMES for p in frame] + CAGE
        # The cage's edges, drawn out to its corners.
        assert_box_near(shown, expected_box(CAGE, everything, width, height), tolerance=4.0)
        chromium.driver.find_element(By.ID, "overlay").click()
        chromium.wait_for(lambda: chromium.script("return true"))
        assert chromium.wait_for(lambda: drawn_box(screenshot(chromium), rows, is_cage) is None, 20)


def test_the_slider_keys_and_play_step_through_the_frames(scene, chromium):
    with serve(scene, "--geometry", "sphere.obj", "sphere.pc2") as view:
        open_frame(chromium, view.url, 2)
        assert chromium.driver.find_element(By.ID, "frame").text.startswith("frame 2")
        chromium.driver.find_element(By.TAG_NAME, "body").send_keys(Keys.ARROW_RIGHT)
        assert chromium.wait_for(lambda: chromium.script("return document.body.dataset.frame")
                                 == "3", 20)
        assert chromium.script("return location.hash") == "#frame=3"
        assert chromium.driver.find_element(By.ID, "slider").get_attribute("value") == "2"
        shown = int(chromium.script("return document.body.dataset.shown"))
        chromium.driver.find_element(By.ID, "play").click()
        assert chromium.wait_for(
            lambda: int(chromium.script("return document.body.dataset.shown")) >= shown + 5, 60)
        chromium.driver.find_element(By.ID, "play").click()
        numbers = {chromium.script("return document.body.dataset.frame")}
        assert numbers <= {"1", "2", "3", "4"}


SHOW = """
const [index, done] = arguments;
window.skerrowView.show(index).then(() => done(document.body.dataset.picture),
                                    (error) => done('error: ' + error));
"""


STILL_CAGE = ["--overlay", "cage.obj"]
MOVING_CAGE = ["--overlay", "cage.pc2", "--overlay-geometry", "cage.1.obj"]


@pytest.mark.parametrize("extra, pass_triangles", [
    (STILL_CAGE, None),
    # The sphere's 960 triangles in passes of 200: each must add to the
    # picture, not clear what the passes before drew.
    (STILL_CAGE, 200),
    (MOVING_CAGE + ["--compare", "half.pc2"], 200),
], ids=["one pass", "several passes", "side by side with a moving cage in several passes"])
def test_a_frame_drawn_ahead_looks_as_it_does_drawn_anew_from_any_camera(scene, chromium, extra,
                                                                        pass_triangles):
    with serve(scene, "--geometry", "sphere.obj", "--color", "stretch", *extra,
               "sphere.pc2") as view:
        open_frame(chromium, view.url, 1)
        if pass_triangles:
            chromium.script("window.skerrowView.setPassTriangles(arguments[0])", pass_triangles)
        rows = view_height(chromium)
        canvas = chromium.driver.find_element(By.ID, "view")
        views = []
        # Straight after the page opened, with pictures drawn ahead for the
        # camera it opened with, and again.
        for offset in (120, -200):
            ActionChains(chromium.driver).move_to_element(canvas).click_and_hold() \
                .move_by_offset(offset, 40).release().perform()
            assert chromium.async_script(SHOW, 0) in ("ahead", "drawn")
            # Frame 3, the stretched one, as the page drew it ahead.
            assert chromium.wait_for(lambda: chromium.script(
                "return window.skerrowView.isDrawn(2)"), 60), chromium.console()
            assert chromium.async_script(SHOW, 2) == "ahead"
            ahead = screenshot(chromium).crop((0, 0, 800, rows))
            # And drawn anew, with nothing drawn ahead.
            chromium.script("window.skerrowView.setDrawAhead(false)")
            assert chromium.async_script(SHOW, 1) == "drawn"
            assert chromium.async_script(SHOW, 2) == "drawn"
            anew = screenshot(chromium).crop((0, 0, 800, rows))
            chromium.script("window.skerrowView.setDrawAhead(true)")
            difference = ImageChops.difference(ahead, anew).getextrema()
            assert max(high for _, high in difference) <= 2, difference
            views.append(anew)
        assert views[0].tobytes() != views[1].tobytes(), "the camera did not move"


@pytest.mark.parametrize("overlay", [
    MOVING_CAGE,
    ["--overlay", "cage.#.obj", "--frames", "1-4"],
], ids=["a cache", "a sequence"])
def test_a_moving_overlay_follows_the_mesh_frame_by_frame(scene, chromium, overlay):
    with serve(scene, "--geometry", "sphere.obj", *overlay, "sphere.pc2") as view:
        width, height = chromium.script("return [innerWidth, innerHeight]")
        everything = [p for frame in FRAMES + CAGE_FRAMES for p in frame]
        for number in (1, 4, 2):
            open_frame(chromium, view.url, number)
            assert_box_near(drawn_box(screenshot(chromium), view_height(chromium), is_cage),
                            expected_box(CAGE_FRAMES[number - 1], everything, width, height),
                            tolerance=4.0)


SET_LAYOUT = """
const [layout, done] = arguments;
window.skerrowView.setLayout(layout);
// Once the page has drawn the view it now has.
requestAnimationFrame(() => requestAnimationFrame(() => done(document.body.dataset.layout)));
"""


def test_two_results_show_side_by_side_or_in_turn_on_one_camera_and_frame(scene, chromium):
    with serve(scene, "--geometry", "sphere.obj", "sphere.pc2", "--compare", "half.pc2") as view:
        width, height = chromium.script("return [innerWidth, innerHeight]")
        everything = [p for frame in FRAMES + HALF_FRAMES for p in frame]
        for number in (1, 4):
            open_frame(chromium, view.url, number)
            rows = view_height(chromium)
            # Below the names of the results.
            top = int(chromium.script(
                "return document.getElementById('sides').getBoundingClientRect().bottom"))
            image = screenshot(chromium)
            half = width // 2
            # Each half its result at this frame, seen by the same camera.
            for frames, left in ((FRAMES, 0), (HALF_FRAMES, half)):
                box = drawn_box(image.crop((left, 0, left + half, height)), rows, top=top)
                assert_box_near(box, expected_box(frames[number - 1], everything, half, height))
            assert "sphere.pc2" in chromium.driver.find_element(By.ID, "sides").text
            assert "half.pc2" in chromium.driver.find_element(By.ID, "sides").text
        # One at a time, the whole canvas each: the choice in the bar, then
        # the C key.
        for layout, frames in ((0, FRAMES), (1, HALF_FRAMES)):
            assert chromium.async_script(SET_LAYOUT, layout) == str(layout)
            assert chromium.async_script(SHOW, 3) in ("ahead", "drawn")
            assert_box_near(drawn_box(screenshot(chromium), rows, top=top),
                            expected_box(frames[3], everything, width, height))
        chromium.driver.find_element(By.TAG_NAME, "body").send_keys("c")
        assert chromium.wait_for(
            lambda: chromium.script("return document.body.dataset.layout") == "both", 20)
        assert chromium.driver.find_element(By.ID, "compare").get_attribute("value") == "0"


def test_an_unknown_frame_opens_the_first_and_says_so(scene, chromium):
    with serve(scene, "--geometry", "sphere.obj", "sphere.pc2") as view:
        assert chromium.open(view.url + "#frame=9") == "ready"
        assert chromium.script("return document.body.dataset.frame") == "1"
        assert "no frame 9" in chromium.driver.find_element(By.ID, "status").text


def test_stretch_colours_the_frame_that_stretches(scene, chromium):
    with serve(scene, "--geometry", "sphere.obj", "--color", "stretch", "sphere.pc2") as view:
        warm = lambda p: p[0] > p[2] + 60  # noqa: E731
        counts = {}
        for number in (1, 3):
            open_frame(chromium, view.url, number)
            image = screenshot(chromium).crop((0, 0, 800, view_height(chromium)))
            image = image.crop((0, 100, 800, image.height))  # below the legend
            counts[number] = sum(1 for p in image.getdata() if warm(p))
        assert counts[1] < 50, counts
        assert counts[3] > 2000, counts
        assert chromium.driver.find_element(By.ID, "legend").is_displayed()


def test_the_written_folder_opens_from_a_plain_static_server(scene, chromium, tmp_path):
    written = subprocess.run([PROGRAM, "view", "--output", str(tmp_path / "page"), "--geometry",
                              "sphere.obj", "sphere.pc2"], cwd=scene, capture_output=True,
                             text=True)
    assert written.returncode == 0, written.stderr
    # Python's server knows nothing of byte ranges: the page gets files whole.
    server = subprocess.Popen([sys.executable, "-u", "-m", "http.server", "--bind", "127.0.0.1",
                               "0"], cwd=tmp_path / "page", stdout=subprocess.PIPE,
                              stderr=subprocess.DEVNULL, text=True)
    try:
        port = re.search(r"port (\d+)", server.stdout.readline()).group(1)
        url = "http://127.0.0.1:%s/" % port
        width, height = chromium.script("return [innerWidth, innerHeight]")
        everything = [p for frame in FRAMES for p in frame]
        for number in (4, 1):
            open_frame(chromium, url, number)
            assert_box_near(drawn_box(screenshot(chromium), view_height(chromium)),
                            expected_box(FRAMES[number - 1], everything, width, height))
    finally:
        server.terminate()
        server.wait()

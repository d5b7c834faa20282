"""Point caches against Blender, run inside it:

    blender -b --factory-startup --python-exit-code 1 --python blender_caches.py -- \
        --skerrow PATH --work DIR --check open-our-caches|drive-wrap

open-our-caches: `skerrow wrap` writes PC2 and MDD caches and the same frames
as OBJ files; Blender's Mesh Cache modifier, on the geometry imported with its
OBJ importer, must evaluate every frame to that frame's OBJ points.

drive-wrap: a driver animated in Blender is written by Blender's own PC2 and
MDD exporters and as OBJ frames; `skerrow wrap` driven by each cache must give
what it gives driven by the OBJ frames.

Any failed check raises, and Blender exits non-zero.
"""

import argparse
import math
import os
import shutil
import subprocess
import sys

import addon_utils
import bpy

# Our caches hold floats; the OBJ files the shortest text of the same values.
TOLERANCE = 1e-6


def parse_args():
    argv = sys.argv[sys.argv.index("--") + 1:] if "--" in sys.argv else []
    parser = argparse.ArgumentParser(prog="blender_caches.py")
    parser.add_argument("--skerrow", required=True)
    parser.add_argument("--work", required=True)
    parser.add_argument("--check", required=True, choices=["open-our-caches", "drive-wrap"])
    return parser.parse_args(argv)


# --- Meshes -----------------------------------------------------------------

def tube(radius, height, around, rings, caps):
    """A tube around z from 0 to height: rings of points, quads between them
    (triangles for the cage), and a fan to a centre point at each end."""
    points = []
    for r in range(rings):
        z = height * r / (rings - 1)
        for a in range(around):
            t = 2 * math.pi * a / around
            points.append((radius * math.cos(t), radius * math.sin(t), z))
    faces = []
    for r in range(rings - 1):
        for a in range(around):
            i0 = r * around + a
            i1 = r * around + (a + 1) % around
            j0, j1 = i0 + around, i1 + around
            if caps:
                faces += [(i0, i1, j1), (i0, j1, j0)]
            else:
                faces.append((i0, i1, j1, j0))
    if caps:
        bottom = len(points)
        points.append((0.0, 0.0, 0.0))
        top = len(points)
        points.append((0.0, 0.0, height))
        last = (rings - 1) * around
        for a in range(around):
            faces.append((bottom, (a + 1) % around, a))
            faces.append((top, last + a, last + (a + 1) % around))
    return points, faces


def cage():
    return tube(1.0, 4.0, 8, 5, caps=True)


def geometry():
    return tube(0.6, 3.6, 24, 19, caps=False)


def bent(points, frame):
    """The cage at a frame of the animation the program is given: a twist
    that grows with height and a sideways bend."""
    out = []
    for x, y, z in points:
        angle = 0.12 * (frame - 1) * z / 4.0
        c, s = math.cos(angle), math.sin(angle)
        out.append((c * x - s * y + 0.05 * (frame - 1) * (z / 4.0) ** 2, s * x + c * y, z))
    return out


def write_obj(path, points, faces):
    with open(path, "w") as f:
        for p in points:
            # repr is the shortest text that reads back as the same double.
            f.write("v %r %r %r\n" % p)
        for face in faces:
            f.write("f " + " ".join(str(i + 1) for i in face) + "\n")


def read_obj_points(path):
    points = []
    with open(path) as f:
        for line in f:
            if line.startswith("v "):
                points.append(tuple(float(t) for t in line.split()[1:4]))
    if not points:
        raise AssertionError(path + ": no vertices")
    return points


def max_difference(a, b, what):
    if len(a) != len(b):
        raise AssertionError("%s: %d points against %d" % (what, len(a), len(b)))
    worst = 0.0
    for p, q in zip(a, b):
        for u, v in zip(p, q):
            worst = max(worst, abs(u - v) / max(1.0, abs(v)))
    return worst


def expect_close(a, b, what):
    worst = max_difference(a, b, what)
    if worst > TOLERANCE:
        raise AssertionError("%s: differs by %g (tolerance %g)" % (what, worst, TOLERANCE))
    print("ok: %s (largest difference %g)" % (what, worst))


def expect_moving(frames_points, what):
    """Consecutive frames differ, so a cache read one sample off fails."""
    for a, b in zip(frames_points, frames_points[1:]):
        if max_difference(a, b, what) < 1e-3:
            raise AssertionError(what + ": two frames are alike; the check would prove nothing")


# --- The program ------------------------------------------------------------

def skerrow(args, *options):
    command = [args.skerrow, "wrap", "--quiet"] + list(options)
    run = subprocess.run(command, cwd=args.work, capture_output=True, text=True)
    if run.returncode != 0:
        raise AssertionError("%s exited %d: %s" % (" ".join(command), run.returncode,
                                                    run.stderr.strip()))


# --- Blender ----------------------------------------------------------------

def fresh_scene():
    bpy.ops.wm.read_factory_settings(use_empty=True)
    for module in ("io_scene_obj", "io_export_pc2", "io_shape_mdd"):
        if addon_utils.enable(module, default_set=True) is None:
            raise AssertionError("Blender add-on %s cannot be enabled" % module)


def import_obj(path):
    """Imports with the Python OBJ importer, which keeps every vertex in file
    order when nothing is split (the newer importer drops unused ones), with
    the file's axes as they are."""
    bpy.ops.object.select_all(action="DESELECT")
    bpy.ops.import_scene.obj(filepath=path, split_mode="OFF", axis_forward="Y", axis_up="Z")
    objects = bpy.context.selected_objects
    if len(objects) != 1:
        raise AssertionError("%s imported as %d objects" % (path, len(objects)))
    ob = objects[0]
    expect_close([tuple(v.co) for v in ob.data.vertices], read_obj_points(path),
                 "Blender's import of " + os.path.basename(path) + " keeps the vertex order")
    bpy.context.view_layer.objects.active = ob
    return ob


def evaluated_points(ob, frame):
    scene = bpy.context.scene
    scene.frame_set(frame)
    depsgraph = bpy.context.evaluated_depsgraph_get()
    mesh = ob.evaluated_get(depsgraph).to_mesh()
    points = [tuple(v.co) for v in mesh.vertices]
    ob.evaluated_get(depsgraph).to_mesh_clear()
    return points


def open_our_caches(args):
    cage_points, cage_faces = cage()
    geo_points, geo_faces = geometry()
    write_obj(os.path.join(args.work, "rest.obj"), cage_points, cage_faces)
    write_obj(os.path.join(args.work, "geometry.obj"), geo_points, geo_faces)
    for frame in range(1, 12):
        write_obj(os.path.join(args.work, "driver.%04d.obj" % frame), bent(cage_points, frame),
                  cage_faces)
    common = ["--rest-driver", "rest.obj", "--driver", "driver.####.obj", "--geometry",
              "geometry.obj"]
    skerrow(args, *common, "--output", "out.####.obj", "--frames", "1-11")
    outputs = {f: read_obj_points(os.path.join(args.work, "out.%04d.obj" % f))
               for f in range(1, 12)}
    expect_moving([outputs[f] for f in sorted(outputs)], "our OBJ output")

    # (file, frame list, frames, Blender's frame rate for the modifier's time)
    # Blender reads a PC2 header's start and rate in seconds, so at 1 frame
    # per second its time is our frame.
    caches = [
        ("unit.pc2", ["--frames", "1-6"], list(range(1, 7)), 1),
        ("stepped.pc2", ["--frames", "3-11x2"], [3, 5, 7, 9, 11], 1),
        ("uneven.mdd", ["--frames", "1,2,5,9"], [1, 2, 5, 9], 24),
        ("thirty.mdd", ["--frames", "2-8x3", "--fps", "30"], [2, 5, 8], 30),
    ]
    for name, options, frames, _ in caches:
        skerrow(args, *common, "--output", name, *options)

    fresh_scene()
    ob = import_obj(os.path.join(args.work, "geometry.obj"))
    modifier = ob.modifiers.new("cache", "MESH_CACHE")
    modifier.interpolation = "NONE"
    modifier.time_mode = "TIME"
    modifier.play_mode = "SCENE"
    for name, _, frames, fps in caches:
        modifier.cache_format = "PC2" if name.endswith(".pc2") else "MDD"
        modifier.filepath = os.path.join(args.work, name)
        bpy.context.scene.render.fps = fps
        bpy.context.scene.render.fps_base = 1.0
        for frame in frames:
            expect_close(evaluated_points(ob, frame), outputs[frame],
                         "Blender's Mesh Cache on %s at frame %d" % (name, frame))
    # At the scene's own frame rate, a PC2 plays in Frame time mode, which
    # takes sample (frame * scale - start): start = first frame / step and
    # scale = 1 / step, as the README says.
    modifier.time_mode = "FRAME"
    bpy.context.scene.render.fps = 24
    for name, _, frames, _ in caches:
        if not name.endswith(".pc2"):
            continue
        step = frames[1] - frames[0]
        modifier.cache_format = "PC2"
        modifier.filepath = os.path.join(args.work, name)
        modifier.frame_start = frames[0] / step
        modifier.frame_scale = 1.0 / step
        for frame in frames:
            expect_close(evaluated_points(ob, frame), outputs[frame],
                         "Blender's Mesh Cache on %s in Frame time mode at frame %d"
                         % (name, frame))


def drive_wrap(args):
    cage_points, cage_faces = cage()
    geo_points, geo_faces = geometry()
    rest = os.path.join(args.work, "rest.obj")
    write_obj(rest, cage_points, cage_faces)
    write_obj(os.path.join(args.work, "geometry.obj"), geo_points, geo_faces)

    fresh_scene()
    scene = bpy.context.scene
    scene.render.fps = 24
    scene.render.fps_base = 1.0
    scene.frame_start, scene.frame_end = 1, 6
    ob = import_obj(rest)
    # A twist, then a bend, each keyed from nothing at frame 1 to its angle
    # at frame 6.
    for method, axis, angle in (("TWIST", "Z", 1.1), ("BEND", "Y", 0.4)):
        deform = ob.modifiers.new(method.lower(), "SIMPLE_DEFORM")
        deform.deform_method = method
        deform.deform_axis = axis
        deform.angle = 0.0
        deform.keyframe_insert("angle", frame=1)
        deform.angle = angle
        deform.keyframe_insert("angle", frame=6)

    bpy.ops.export_shape.pc2(filepath=os.path.join(args.work, "blender.pc2"), rot_x90=False,
                             world_space=False, apply_modifiers=True, range_start=1,
                             range_end=6, sampling="1")
    bpy.ops.export_shape.mdd(filepath=os.path.join(args.work, "blender.mdd"), fps=24,
                             frame_start=1, frame_end=6, use_rest_frame=False)
    frames_points = []
    for frame in range(1, 7):
        points = evaluated_points(ob, frame)
        frames_points.append(points)
        write_obj(os.path.join(args.work, "blender.%04d.obj" % frame), points, cage_faces)
    expect_moving(frames_points, "the driver animated in Blender")

    common = ["--rest-driver", "rest.obj", "--geometry", "geometry.obj"]
    skerrow(args, *common, "--driver", "blender.####.obj", "--frames", "1-6", "--output",
            "from-obj.####.obj")
    # Every sample of the PC2 (frames 1-6), then a choice of them.
    skerrow(args, *common, "--driver", "blender.pc2", "--output", "from-pc2.####.obj")
    skerrow(args, *common, "--driver", "blender.pc2", "--frames", "2,5", "--output",
            "chosen-pc2.####.obj")
    # The MDD exporter times its frames from 0 whatever the first frame, so
    # its samples are frames 0-5 at 24 fps.
    skerrow(args, *common, "--driver", "blender.mdd", "--output", "from-mdd.####.obj")

    def points(name):
        return read_obj_points(os.path.join(args.work, name))

    for frame in range(1, 7):
        want = points("from-obj.%04d.obj" % frame)
        expect_close(points("from-pc2.%04d.obj" % frame), want,
                     "wrap driven by Blender's PC2 at frame %d" % frame)
        expect_close(points("from-mdd.%04d.obj" % (frame - 1)), want,
                     "wrap driven by Blender's MDD at frame %d (its sample %d)" %
                     (frame, frame - 1))
    for frame in (2, 5):
        expect_close(points("chosen-pc2.%04d.obj" % frame), points("from-obj.%04d.obj" % frame),
                     "wrap driven by frame %d chosen from Blender's PC2" % frame)
    for frame in (1, 3, 4, 6):
        if os.path.exists(os.path.join(args.work, "chosen-pc2.%04d.obj" % frame)):
            raise AssertionError("--frames 2,5 wrote frame %d too" % frame)


def main():
    args = parse_args()
    args.work = os.path.abspath(args.work)
    args.skerrow = os.path.abspath(args.skerrow)
    shutil.rmtree(args.work, ignore_errors=True)
    os.makedirs(args.work)
    {"open-our-caches": open_our_caches, "drive-wrap": drive_wrap}[args.check](args)
    print("blender_caches.py %s: every check passed" % args.check)


main()

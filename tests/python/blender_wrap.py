"""Run inside Blender: binds a Blender mesh to an animated Blender driver
with skerrow.Wrap, plays the animation, and writes what Blender evaluates,
together with the meshes as OBJ files for the skerrow program.

    blender -b --factory-startup --python blender_wrap.py -- PACKAGE_DIR OUT_DIR FRAMES
"""

import os
import sys

import bpy
import numpy as np

package_dir, out_dir, frame_count = sys.argv[sys.argv.index("--") + 1:][:3]
frame_count = int(frame_count)
sys.path.insert(0, package_dir)  # Blender ignores PYTHONPATH
import skerrow  # noqa: E402


def write_obj(path, points, faces=()):
    with open(path, "w") as f:
        f.writelines("v %r %r %r\n" % tuple(p) for p in points)
        f.writelines("f " + " ".join(str(i + 1) for i in face) + "\n" for face in faces)


def row_vector(matrix):
    """Blender's column-vector matrix as the row-vector matrix skerrow takes."""
    return np.array([list(row) for row in matrix], dtype=np.float64).T


for ob in list(bpy.data.objects):
    bpy.data.objects.remove(ob)
scene = bpy.context.scene

# The driver: a cylinder cage, turned and moved by keyframes and bent by an
# animated shape key, so that its motion is not rigid.
bpy.ops.mesh.primitive_cylinder_add(vertices=12, radius=1.2, depth=4.0, location=(0, 0, 0))
driver = bpy.context.active_object
driver.shape_key_add(name="Basis")
bend = driver.shape_key_add(name="Bend")
for v in bend.data:
    v.co.x += 0.25 * v.co.z * v.co.z
scene.frame_start, scene.frame_end = 1, frame_count
for frame, (value, angle, x) in {1: (0.0, 0.0, 0.0), frame_count: (1.0, 0.6, 0.8)}.items():
    bend.value = value
    bend.keyframe_insert("value", frame=frame)
    driver.rotation_euler = (0.0, angle, 0.0)
    driver.location = (x, 0.0, 0.0)
    driver.keyframe_insert("rotation_euler", frame=frame)
    driver.keyframe_insert("location", frame=frame)
driver_faces = [list(p.vertices) for p in driver.data.polygons]

# The geometry: a sphere inside the cage, placed by its own transform.
bpy.ops.mesh.primitive_uv_sphere_add(segments=24, ring_count=12, radius=0.8)
body = bpy.context.active_object
body.location = (0.1, -0.2, 0.3)
body.rotation_euler = (0.3, 0.0, 0.5)
body.scale = (1.0, 1.0, 2.0)
body_faces = [list(p.vertices) for p in body.data.polygons]


def driver_world_points():
    depsgraph = bpy.context.evaluated_depsgraph_get()
    evaluated = driver.evaluated_get(depsgraph)
    mesh = evaluated.to_mesh()
    points = [tuple(evaluated.matrix_world @ v.co) for v in mesh.vertices]
    evaluated.to_mesh_clear()
    return np.array(points, dtype=np.float64)


scene.frame_set(1)
bpy.context.view_layer.update()
rest = driver_world_points()
geometry = np.array([tuple(v.co) for v in body.data.vertices], dtype=np.float64)
geometry_matrix = row_vector(body.matrix_world)

write_obj(os.path.join(out_dir, "rest.obj"), rest.tolist(), driver_faces)
write_obj(os.path.join(out_dir, "geometry.obj"), geometry.tolist(), body_faces)
with open(os.path.join(out_dir, "geometry_matrix.txt"), "w") as f:
    f.write(" ".join(repr(float(v)) for v in geometry_matrix.ravel()))

wrap = skerrow.Wrap(rest, driver_faces, geometry, geometry_matrix=geometry_matrix)

# Each frame's result becomes the body's mesh, which Blender then evaluates.
evaluated_frames = []
for frame in range(1, frame_count + 1):
    scene.frame_set(frame)
    pose = driver_world_points()
    write_obj(os.path.join(out_dir, "driver.%04d.obj" % frame), pose.tolist(), driver_faces)
    body.data.vertices.foreach_set("co", wrap.deform(pose).ravel())
    body.data.update()
    depsgraph = bpy.context.evaluated_depsgraph_get()
    evaluated = body.evaluated_get(depsgraph)
    mesh = evaluated.to_mesh()
    co = np.empty(len(mesh.vertices) * 3, dtype=np.float32)
    mesh.vertices.foreach_get("co", co)
    evaluated.to_mesh_clear()
    evaluated_frames.append(co.reshape(-1, 3))

np.save(os.path.join(out_dir, "evaluated.npy"), np.array(evaluated_frames))
print("skerrow-blender: %d frames of %d vertices" % (frame_count, len(geometry)))

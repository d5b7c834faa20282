/*
 * Builds one Embree scene per tile and answers single rays against it. buildScene moves the points
 * into the camera's tracer coordinates, and trace sends its rays in those coordinates and scales
 * the distance back, so both must be given the same camera. Failures come back as a null scene or
 * through onDeviceError, which gathers them in one DeviceErrors for the whole device.
 */
#include "preview/tracer.h"

#include <tbb/blocked_range.h>
#include <tbb/parallel_for.h>

#include <algorithm>

namespace skerrow::preview {

// Keeps the first message only, under the lock because Embree may report from several threads at
// once; a null message falls back to the code's number.
void onDeviceError(void* user, RTCError code, const char* message) {
  auto* errors = static_cast<DeviceErrors*>(user);
  std::lock_guard<std::mutex> lock(errors->mutex);
  if (!errors->first.empty()) return;
  errors->first = "ray tracer: ";
  errors->first += message ? std::string(message) : "error " + std::to_string(code);
}

ScenePtr buildScene(RTCDevice device, const PreviewShape& shape, const Camera& cam) {
  const PreviewTopology& topo = *shape.topology;
  ScenePtr scene(rtcNewScene(device));
  if (!scene) return nullptr;
  // Few rays per triangle: the quickest build pays off best.
  rtcSetSceneBuildQuality(scene.get(), RTC_BUILD_QUALITY_LOW);
  RTCGeometry geometry = rtcNewGeometry(device, RTC_GEOMETRY_TYPE_TRIANGLE);
  if (!geometry) return nullptr;
  rtcSetGeometryBuildQuality(geometry, RTC_BUILD_QUALITY_LOW);
  // The points go into a buffer of the ray tracer's, padded as it reads
  // vertices; the triangles, the same for every tile of a topology, are
  // lent to it: the tile holds them until the scene is released.
  auto* vertices = static_cast<float*>(
      rtcSetNewGeometryBuffer(geometry, RTC_BUFFER_TYPE_VERTEX, 0, RTC_FORMAT_FLOAT3,
                              3 * sizeof(float), std::max<std::size_t>(1, topo.vertexCount)));
  if (!vertices) {
    rtcReleaseGeometry(geometry);
    return nullptr;
  }
  rtcSetSharedGeometryBuffer(geometry, RTC_BUFFER_TYPE_INDEX, 0, RTC_FORMAT_UINT3,
                             topo.triangles.data(), 0, 3 * sizeof(std::uint32_t),
                             topo.triangles.size() / 3);
  // Each range writes its own vertices, and the loop has to finish before the commit, which reads
  // them.
  tbb::parallel_for(
      tbb::blocked_range<std::size_t>(0, topo.vertexCount, 1 << 14),
      [&](const tbb::blocked_range<std::size_t>& r) {
        for (std::size_t v = r.begin(); v != r.end(); ++v) {
          const Vec3 p = cam.toTracer(pointAt(shape.points.data(), static_cast<std::uint32_t>(v)));
          vertices[3 * v] = static_cast<float>(p.x);
          vertices[3 * v + 1] = static_cast<float>(p.y);
          vertices[3 * v + 2] = static_cast<float>(p.z);
        }
      });
  rtcCommitGeometry(geometry);
  rtcAttachGeometry(scene.get(), geometry);
  // The scene took its own reference when the geometry was attached, so this drops only ours.
  rtcReleaseGeometry(geometry);
  rtcCommitScene(scene.get());
  return scene;
}

// The context and the ray are locals and the committed scene is only read, so many threads may
// trace one scene together.
Hit trace(RTCScene scene, const Camera& cam, double px, double py) {
  const Vec3 origin = cam.toTracer(cam.rayOrigin(px, py));
  RTCIntersectContext context;
  rtcInitIntersectContext(&context);
  context.flags = RTC_INTERSECT_CONTEXT_FLAG_COHERENT;
  RTCRayHit rh;
  rh.ray.org_x = static_cast<float>(origin.x);
  rh.ray.org_y = static_cast<float>(origin.y);
  rh.ray.org_z = static_cast<float>(origin.z);
  rh.ray.dir_x = static_cast<float>(cam.forward.x);
  rh.ray.dir_y = static_cast<float>(cam.forward.y);
  rh.ray.dir_z = static_cast<float>(cam.forward.z);
  rh.ray.tnear = 0.0f;
  rh.ray.tfar = std::numeric_limits<float>::infinity();
  rh.ray.time = 0.0f;
  rh.ray.mask = 0xFFFFFFFFu;
  rh.ray.id = 0;
  rh.ray.flags = 0;
  rh.hit.geomID = RTC_INVALID_GEOMETRY_ID;
  rh.hit.primID = RTC_INVALID_GEOMETRY_ID;
  rh.hit.instID[0] = RTC_INVALID_GEOMETRY_ID;
  rtcIntersect1(scene, &context, &rh);
  Hit hit;
  if (rh.hit.geomID == RTC_INVALID_GEOMETRY_ID) return hit;
  hit.hit = true;
  // tfar now holds the hit's distance in tracer units. A miss has returned above with depth still
  // at infinity, which renderTile tests for.
  hit.depth = static_cast<float>(rh.ray.tfar * cam.unit);
  hit.triangle = rh.hit.primID;
  hit.u = rh.hit.u;
  hit.v = rh.hit.v;
  return hit;
}
}  // namespace skerrow::preview

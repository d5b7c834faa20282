#pragma once
// The ray tracer's side of a tile: one scene per tile, and the hit of one
// ray through a pixel.

#include <embree3/rtcore.h>

#include <cstdint>
#include <limits>
#include <memory>
#include <mutex>
#include <string>

#include "preview/camera.h"
#include "preview/preview.h"

namespace skerrow::preview {

// The ray tracer's first error, for the sheet's message.
struct DeviceErrors {
  std::mutex mutex;
  std::string first;
};

// The device's error function; `user` is its DeviceErrors.
void onDeviceError(void* user, RTCError code, const char* message);

struct SceneDeleter {
  void operator()(RTCSceneTy* scene) const { rtcReleaseScene(scene); }
};
using ScenePtr = std::unique_ptr<RTCSceneTy, SceneDeleter>;

// A scene of the shape's triangles, seen as the camera's tracer
// coordinates; null when the ray tracer cannot make one.
ScenePtr buildScene(RTCDevice device, const PreviewShape& shape, const Camera& cam);

struct Hit {
  bool hit = false;
  float depth = std::numeric_limits<float>::infinity();
  std::uint32_t triangle = 0;
  float u = 0.0f, v = 0.0f;
};

// The hit of the ray through pixel (px, py) of a tile.
Hit trace(RTCScene scene, const Camera& cam, double px, double py);

}  // namespace skerrow::preview

#pragma once
// The preview's small vector maths and a tile's pixels, shared by its
// camera, tracer, shading and labels.

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>

#include "mesh/vec3.h"

namespace skerrow::preview {

inline Vec3 pointAt(const float* points, std::uint32_t id) {
  const float* p = points + 3 * static_cast<std::size_t>(id);
  return {p[0], p[1], p[2]};
}

inline std::uint8_t toByte(double value) {
  return static_cast<std::uint8_t>(std::lround(std::clamp(value, 0.0, 1.0) * 255.0));
}

inline void blend(std::uint8_t* pixel, const std::uint8_t tint[3], double alpha) {
  for (int c = 0; c < 3; ++c)
    pixel[c] = static_cast<std::uint8_t>(
        std::lround(pixel[c] + (static_cast<double>(tint[c]) - pixel[c]) * alpha));
}

// A view of one tile's pixels inside the sheet.
struct TileView {
  std::uint8_t* origin = nullptr;  // top left pixel
  std::size_t stride = 0;          // bytes per sheet row
  int width = 0;
  int height = 0;
  std::uint8_t* at(int x, int y) const {
    return origin + static_cast<std::size_t>(y) * stride + static_cast<std::size_t>(x) * 3;
  }
};

}  // namespace skerrow::preview

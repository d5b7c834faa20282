#pragma once
// The preview's small vector maths and a tile's pixels, shared by its
// camera, tracer, shading and labels.

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>

namespace skerrow::preview {

struct Vec3 {
  double x = 0.0, y = 0.0, z = 0.0;
};
inline Vec3 operator+(Vec3 a, Vec3 b) { return {a.x + b.x, a.y + b.y, a.z + b.z}; }
inline Vec3 operator-(Vec3 a, Vec3 b) { return {a.x - b.x, a.y - b.y, a.z - b.z}; }
inline Vec3 operator*(Vec3 a, double s) { return {a.x * s, a.y * s, a.z * s}; }
inline double dot(Vec3 a, Vec3 b) { return a.x * b.x + a.y * b.y + a.z * b.z; }
inline Vec3 cross(Vec3 a, Vec3 b) {
  return {a.y * b.z - a.z * b.y, a.z * b.x - a.x * b.z, a.x * b.y - a.y * b.x};
}
inline Vec3 normalized(Vec3 a) {
  const double length = std::sqrt(dot(a, a));
  return length > 0.0 ? a * (1.0 / length) : Vec3{};
}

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

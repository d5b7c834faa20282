#pragma once
// A point or direction in double precision and the few operations the
// program's geometry needs; the plug-in and the host have their own.

#include <cmath>

namespace skerrow {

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
inline double length(Vec3 a) { return std::sqrt(dot(a, a)); }
// The unit vector along a, or zero for a zero vector.
inline Vec3 normalized(Vec3 a) {
  const double size = length(a);
  return size > 0.0 ? a * (1.0 / size) : Vec3{};
}
// The three doubles at p.
inline Vec3 loadVec3(const double* p) { return {p[0], p[1], p[2]}; }

}  // namespace skerrow

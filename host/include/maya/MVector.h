/*
 * Does arithmetic on directions and offsets in double precision. The operator's operand picks the
 * product: * with a number scales, * with a vector gives the dot product and ^ the cross product.
 */
#pragma once

#include <maya/MStatus.h>

#include <cmath>

class MPoint;

class MVector {
 public:
  MVector() = default;
  MVector(double xx, double yy, double zz = 0.0) : x(xx), y(yy), z(zz) {}
  // Only declared here, since MPoint is still incomplete; MPoint.h defines it, so code that
  // converts a point must include that header.
  inline MVector(const MPoint& p);  // NOLINT: implicit like the host's

  MVector operator+(const MVector& o) const { return {x + o.x, y + o.y, z + o.z}; }
  MVector operator-(const MVector& o) const { return {x - o.x, y - o.y, z - o.z}; }
  MVector operator-() const { return {-x, -y, -z}; }
  MVector operator*(double s) const { return {x * s, y * s, z * s}; }
  MVector operator/(double s) const { return {x / s, y / s, z / s}; }
  MVector& operator+=(const MVector& o) {
    x += o.x;
    y += o.y;
    z += o.z;
    return *this;
  }
  MVector& operator-=(const MVector& o) {
    x -= o.x;
    y -= o.y;
    z -= o.z;
    return *this;
  }
  MVector& operator*=(double s) {
    x *= s;
    y *= s;
    z *= s;
    return *this;
  }
  // Dot product.
  double operator*(const MVector& o) const { return x * o.x + y * o.y + z * o.z; }
  // Cross product, left operand first.
  MVector operator^(const MVector& o) const {
    // Swapping the operands flips the sign: (1, 0, 0) ^ (0, 1, 0) is (0, 0, 1).
    return {y * o.z - z * o.y, z * o.x - x * o.z, x * o.y - y * o.x};
  }
  bool operator==(const MVector& o) const { return x == o.x && y == o.y && z == o.z; }
  bool operator!=(const MVector& o) const { return !(*this == o); }

  double length() const { return std::sqrt(x * x + y * y + z * z); }
  // A unit copy; a zero-length vector stays zero.
  MVector normal() const {
    MVector copy(*this);
    copy.normalize();
    return copy;
  }
  // In place; a zero-length vector stays zero and the call still succeeds.
  MStatus normalize() {
    // Taken once, before x changes: (3, 0, 4) has length 5 and becomes (0.6, 0, 0.8).
    const double len = length();
    // Without this test a zero vector would turn into NaN through 0 / 0.
    if (len > 0.0) {
      x /= len;
      y /= len;
      z /= len;
    }
    return MStatus::kSuccess;
  }

  double x = 0.0;
  double y = 0.0;
  double z = 0.0;
};

// The member operator takes the number on the right only; this allows 2.0 * v as well.
inline MVector operator*(double s, const MVector& v) { return v * s; }

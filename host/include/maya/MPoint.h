/*
 * Holds a position with a fourth coordinate w, which decides how far a matrix's translation row
 * moves it. Differences, and the distances built on them, use x, y and z alone and never divide by
 * w.
 */
#pragma once

#include <maya/MMatrix.h>
#include <maya/MVector.h>

class MPoint {
 public:
  MPoint() = default;  // origin, w = 1
  MPoint(double xx, double yy, double zz = 0.0, double ww = 1.0) : x(xx), y(yy), z(zz), w(ww) {}
  // w keeps its default of 1, so the resulting point is moved by translation.
  MPoint(const MVector& v) : x(v.x), y(v.y), z(v.z) {}  // NOLINT: implicit like the host's

  MVector operator-(const MPoint& o) const { return {x - o.x, y - o.y, z - o.z}; }
  MPoint operator+(const MVector& v) const { return {x + v.x, y + v.y, z + v.z, w}; }
  MPoint operator-(const MVector& v) const { return {x - v.x, y - v.y, z - v.z, w}; }
  // Scales x, y and z; w is kept.
  MPoint operator*(double s) const { return {x * s, y * s, z * s, w}; }
  // Row vector times matrix; all four coordinates come from the product.
  MPoint operator*(const MMatrix& m) const {
    const double(&a)[4][4] = m.matrix;
    // With an identity matrix whose row 3 is (5, 0, 0, 1), the point (1, 2, 3) becomes (6, 2, 3)
    // when w is 1 and stays put when w is 0.
    return {x * a[0][0] + y * a[1][0] + z * a[2][0] + w * a[3][0],
            x * a[0][1] + y * a[1][1] + z * a[2][1] + w * a[3][1],
            x * a[0][2] + y * a[1][2] + z * a[2][2] + w * a[3][2],
            x * a[0][3] + y * a[1][3] + z * a[2][3] + w * a[3][3]};
  }
  MPoint& operator*=(const MMatrix& m) { return *this = *this * m; }
  bool operator==(const MPoint& o) const { return x == o.x && y == o.y && z == o.z && w == o.w; }
  bool operator!=(const MPoint& o) const { return !(*this == o); }
  double distanceTo(const MPoint& o) const { return (*this - o).length(); }

  static const MPoint origin;

  double x = 0.0;
  double y = 0.0;
  double z = 0.0;
  double w = 1.0;
};

// Defined here because it reads the members of MPoint, which MVector.h only declares.
inline MVector::MVector(const MPoint& p) : x(p.x), y(p.y), z(p.z) {}

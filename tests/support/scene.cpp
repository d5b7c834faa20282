/*
 * Converts between flat x, y, z lists, which the scene library works on, and the host's point
 * arrays and matrices. The point version of bendAndTwist goes out through coordinates and back
 * through pointArray. The matrix builders start from the identity that a default MMatrix holds and
 * write just the entries that differ.
 */
#include "scene.h"

#include <skhost/runtime.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <string>

namespace skerrow_test {

MObject makeMesh(const Mesh& mesh, const MMatrix& worldMatrix) {
  MStatus status;
  std::string error;
  MObject data = skhost::createMesh(pointArray(mesh.points), mesh.faceCounts, mesh.faceVertices,
                                    worldMatrix, &status, &error);
  if (status.error()) {
    std::fprintf(stderr, "test scene: the host refused a mesh: %s\n", error.c_str());
    std::abort();
  }
  return data;
}

Mesh polygonMesh(const std::vector<MPoint>& corners) {
  Mesh mesh;
  // Vertex ids count up with the corners, so three corners give faceVertices {0, 1, 2} and
  // faceCounts {3}.
  for (size_t i = 0; i < corners.size(); ++i) {
    mesh.points.insert(mesh.points.end(), {corners[i].x, corners[i].y, corners[i].z});
    mesh.faceVertices.push_back(static_cast<int>(i));
  }
  mesh.faceCounts.push_back(static_cast<int>(corners.size()));
  return mesh;
}

MPointArray pointArray(const std::vector<double>& points) {
  // Whole triples count: seven numbers make two points, and the seventh is ignored.
  MPointArray out(static_cast<unsigned int>(points.size() / 3));
  for (unsigned int i = 0; i < out.length(); ++i)
    out[i] = MPoint(points[3 * i], points[3 * i + 1], points[3 * i + 2]);
  return out;
}

std::vector<double> coordinates(const MPointArray& points) {
  std::vector<double> out;
  out.reserve(3 * static_cast<size_t>(points.length()));
  for (unsigned int i = 0; i < points.length(); ++i)
    out.insert(out.end(), {points[i].x, points[i].y, points[i].z});
  return out;
}

MPointArray bendAndTwist(const MPointArray& points, double length, double bend, double twist) {
  std::vector<double> posed;
  skerrow::scene::bendAndTwist(coordinates(points), length, bend, twist, &posed);
  return pointArray(posed);
}

Mesh bendAndTwist(const Mesh& mesh, double length, double bend, double twist) {
  Mesh posed = mesh;
  skerrow::scene::bendAndTwist(mesh.points, length, bend, twist, &posed.points);
  return posed;
}

MPointArray transformed(const MPointArray& points, const MMatrix& matrix) {
  MPointArray out(points.length());
  for (unsigned int i = 0; i < points.length(); ++i) out[i] = points[i] * matrix;
  return out;
}

MPointArray scatterPoints(int count, const MPoint& lo, const MPoint& hi, uint32_t seed) {
  uint64_t state = 0x9E3779B97F4A7C15ull * (seed + 1);
  auto next = [&state] {  // splitmix64
    uint64_t z = (state += 0x9E3779B97F4A7C15ull);
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
    // The top 53 bits, as many as a double's significand holds, scaled by 2^-53: a value from 0 up
    // to but not including 1.
    return static_cast<double>((z ^ (z >> 31)) >> 11) * 0x1.0p-53;
  };
  // A negative count gives an empty array instead of wrapping to a huge unsigned length.
  MPointArray out(static_cast<unsigned int>(std::max(count, 0)));
  for (unsigned int i = 0; i < out.length(); ++i) {
    // Drawn in separate statements because C++ leaves the evaluation order of call arguments open;
    // inside the MPoint call, x, y and z could trade draws between compilers.
    const double x = lo.x + (hi.x - lo.x) * next();
    const double y = lo.y + (hi.y - lo.y) * next();
    const double z = lo.z + (hi.z - lo.z) * next();
    out[i] = MPoint(x, y, z);
  }
  return out;
}

MMatrix translation(double x, double y, double z) {
  MMatrix m;
  m[3][0] = x;
  m[3][1] = y;
  m[3][2] = z;
  return m;
}

MMatrix rotationX(double radians) {
  MMatrix m;
  const double c = std::cos(radians), s = std::sin(radians);
  // Row 1 is where the y axis goes: a quarter turn carries (0, 1, 0) to (0, 0, 1), up to rounding.
  m[1][1] = c;
  m[1][2] = s;
  m[2][1] = -s;
  m[2][2] = c;
  return m;
}

MMatrix rotationY(double radians) {
  MMatrix m;
  const double c = std::cos(radians), s = std::sin(radians);
  m[0][0] = c;
  // The minus sign sits above the diagonal here and below it in the other two rotations, so that a
  // positive quarter turn carries z to x.
  m[0][2] = -s;
  m[2][0] = s;
  m[2][2] = c;
  return m;
}

MMatrix rotationZ(double radians) {
  MMatrix m;
  const double c = std::cos(radians), s = std::sin(radians);
  m[0][0] = c;
  m[0][1] = s;
  m[1][0] = -s;
  m[1][1] = c;
  return m;
}

MMatrix scaling(double x, double y, double z) {
  MMatrix m;
  m[0][0] = x;
  m[1][1] = y;
  m[2][2] = z;
  return m;
}

}  // namespace skerrow_test

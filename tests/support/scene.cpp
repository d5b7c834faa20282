#include "scene.h"

#include <skhost/runtime.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <string>

namespace skerrow_test {

MObject makeMesh(const MeshSpec& mesh, const MMatrix& worldMatrix) {
  MStatus status;
  std::string error;
  MObject data = skhost::createMesh(mesh.points, mesh.polygonCounts, mesh.polygonConnects,
                                    worldMatrix, &status, &error);
  if (status.error()) {
    std::fprintf(stderr, "test scene: the host refused a mesh: %s\n", error.c_str());
    std::abort();
  }
  return data;
}

MeshSpec polygonMesh(const std::vector<MPoint>& corners) {
  MeshSpec mesh;
  for (size_t i = 0; i < corners.size(); ++i) {
    mesh.points.append(corners[i]);
    mesh.polygonConnects.push_back(static_cast<int>(i));
  }
  mesh.polygonCounts.push_back(static_cast<int>(corners.size()));
  return mesh;
}

MeshSpec gridMesh(int columns, int rows, double cell) {
  MeshSpec mesh;
  const int stride = columns + 1;
  for (int r = 0; r <= rows; ++r)
    for (int c = 0; c <= columns; ++c) mesh.points.append(MPoint(c * cell, 0.0, r * cell));
  for (int r = 0; r < rows; ++r) {
    for (int c = 0; c < columns; ++c) {
      const int v = r * stride + c;
      mesh.polygonCounts.push_back(4);
      mesh.polygonConnects.insert(mesh.polygonConnects.end(),
                                  {v, v + stride, v + stride + 1, v + 1});
    }
  }
  return mesh;
}

MeshSpec tubeMesh(int rings, int segments, double radius, double length) {
  MeshSpec mesh;
  const double pi = std::acos(-1.0);
  for (int r = 0; r < rings; ++r) {
    const double y = rings > 1 ? length * r / (rings - 1) : 0.0;
    for (int s = 0; s < segments; ++s) {
      const double a = 2.0 * pi * s / segments;
      mesh.points.append(MPoint(radius * std::cos(a), y, radius * std::sin(a)));
    }
  }
  for (int r = 0; r + 1 < rings; ++r) {
    for (int s = 0; s < segments; ++s) {
      const int a = r * segments + s;
      const int b = r * segments + (s + 1) % segments;
      mesh.polygonCounts.push_back(4);
      mesh.polygonConnects.insert(mesh.polygonConnects.end(), {a, b, b + segments, a + segments});
    }
  }
  return mesh;
}

MPointArray bendAndTwist(const MPointArray& points, double length, double bend, double twist) {
  MPointArray out(points.length());
  for (unsigned int i = 0; i < points.length(); ++i) {
    const MPoint& p = points[i];
    const double t = length > 0.0 ? p.y / length : 0.0;
    const double theta = twist * t;
    const double x = p.x * std::cos(theta) + p.z * std::sin(theta);
    const double z = -p.x * std::sin(theta) + p.z * std::cos(theta);
    if (bend == 0.0) {
      out[i] = MPoint(x, p.y, z);
      continue;
    }
    // The axis becomes an arc of radius length / bend in the xy plane.
    const double radius = length / bend;
    const double phi = bend * t;
    out[i] = MPoint(radius - (radius - x) * std::cos(phi), (radius - x) * std::sin(phi), z);
  }
  return out;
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
    return static_cast<double>((z ^ (z >> 31)) >> 11) * 0x1.0p-53;
  };
  MPointArray out(static_cast<unsigned int>(std::max(count, 0)));
  for (unsigned int i = 0; i < out.length(); ++i) {
    const double x = lo.x + (hi.x - lo.x) * next();
    const double y = lo.y + (hi.y - lo.y) * next();
    const double z = lo.z + (hi.z - lo.z) * next();
    out[i] = MPoint(x, y, z);
  }
  return out;
}

TubeScene makeTubeScene(int geometryVertices, int driverVertices) {
  auto split = [](int n) {
    const int segments = std::max(3, static_cast<int>(std::lround(std::sqrt(n))));
    const int rings = std::max(2, n / segments);
    return std::pair<int, int>(rings, segments);
  };
  TubeScene scene;
  scene.length = 10.0;
  const auto [driverRings, driverSegments] = split(driverVertices);
  const auto [rings, segments] = split(geometryVertices);
  scene.driver = tubeMesh(driverRings, driverSegments, 1.0, scene.length);
  scene.geometry = tubeMesh(rings, segments, 0.9, scene.length);
  return scene;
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

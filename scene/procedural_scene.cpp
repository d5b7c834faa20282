/*
 * Builds meshes as flat point and face arrays, and poses them as pure functions of their rest
 * points. addTube makes the tubes, appending to whatever the mesh already holds; capTube must come
 * after it, since it adds no vertices and only reuses the ids of the end rings. demoScene and
 * tubeScene assemble whole scenes from these. For motion, demoProgress turns a frame number into a
 * fraction, which poseDemo scales into angles for bendAndTwist; nothing is kept between calls, so
 * frames can be posed in any order.
 */
#include "scene/procedural_scene.h"

#include <algorithm>
#include <cmath>
#include <utility>

namespace skerrow::scene {

namespace {

constexpr double kPi = 3.14159265358979323846;

}  // namespace

void addTube(Mesh* mesh, int rings, int sides, double y0, double y1, const TubeRadius& radius) {
  const int first = static_cast<int>(mesh->vertexCount());
  for (int r = 0; r < rings; ++r) {
    // A single ring has no spacing to divide by, so it sits at y0. Otherwise both ends are
    // included: 5 rings from 0 to 8 lie at 0, 2, 4, 6 and 8.
    const double y = rings > 1 ? y0 + (y1 - y0) * r / (rings - 1) : y0;
    for (int s = 0; s < sides; ++s) {
      const double angle = 2.0 * kPi * s / sides;
      const double rho = radius(y, angle);
      mesh->points.insert(mesh->points.end(), {rho * std::cos(angle), y, rho * std::sin(angle)});
    }
  }
  for (int r = 0; r + 1 < rings; ++r) {
    for (int s = 0; s < sides; ++s) {
      const int a = first + r * sides + s;
      // The modulo joins the last vertex of a ring to its first, so the seam has no doubled
      // vertices. With first = 0 and 4 sides, s = 3 in ring 0 gives the quad 3, 0, 4, 7.
      const int b = first + r * sides + (s + 1) % sides;
      mesh->faceCounts.push_back(4);
      mesh->faceVertices.insert(mesh->faceVertices.end(), {a, b, b + sides, a + sides});
    }
  }
}

void capTube(Mesh* mesh, int first, int rings, int sides) {
  const int top = first + (rings - 1) * sides;
  mesh->faceCounts.push_back(sides);
  for (int s = 0; s < sides; ++s) mesh->faceVertices.push_back(first + s);
  mesh->faceCounts.push_back(sides);
  for (int s = sides - 1; s >= 0; --s) mesh->faceVertices.push_back(top + s);
}

Mesh tube(int rings, int sides, double radius, double length) {
  Mesh mesh;
  addTube(&mesh, rings, sides, 0.0, length, [radius](double, double) { return radius; });
  return mesh;
}

Mesh grid(int columns, int rows, double cell) {
  Mesh mesh;
  const int stride = columns + 1;
  for (int r = 0; r <= rows; ++r)
    for (int c = 0; c <= columns; ++c)
      mesh.points.insert(mesh.points.end(), {c * cell, 0.0, r * cell});
  for (int r = 0; r < rows; ++r) {
    for (int c = 0; c < columns; ++c) {
      const int v = r * stride + c;
      mesh.faceCounts.push_back(4);
      mesh.faceVertices.insert(mesh.faceVertices.end(), {v, v + stride, v + stride + 1, v + 1});
    }
  }
  return mesh;
}

// Each point is read whole before it is written, so `posed` may be `rest` itself. `length` must
// not be zero, as the bend and the twist are both divided by it.
void bendAndTwist(const std::vector<double>& rest, double length, double bend, double twist,
                  std::vector<double>* posed) {
  posed->resize(rest.size());
  const double curvature = bend / length;
  for (std::size_t i = 0; i + 2 < rest.size(); i += 3) {
    const double y = rest[i + 1];
    const double turn = twist * y / length;
    const double x = rest[i] * std::cos(turn) - rest[i + 2] * std::sin(turn);
    const double z = rest[i] * std::sin(turn) + rest[i + 2] * std::cos(turn);
    // A straight axis has no finite arc radius, so a zero bend applies the twist alone.
    if (curvature == 0.0) {
      (*posed)[i] = x;
      (*posed)[i + 1] = y;
    } else {
      // The axis becomes an arc of radius 1/curvature about (1/curvature, 0).
      const double r = 1.0 / curvature;
      const double a = curvature * y;
      (*posed)[i] = r - (r - x) * std::cos(a);
      (*posed)[i + 1] = (r - x) * std::sin(a);
    }
    (*posed)[i + 2] = z;
  }
}

DemoScene demoScene(const DemoSizes& sizes) {
  DemoScene scene;
  scene.cageRadius = sizes.cageRadius;
  addTube(&scene.cage, sizes.cageRings, sizes.cageSides, 0.0, scene.length,
          [radius = sizes.cageRadius](double, double) { return radius; });
  capTube(&scene.cage, 0, sizes.cageRings, sizes.cageSides);
  // Ripples around and along the dense tube give the deformation something
  // to show.
  addTube(&scene.dense, sizes.denseRings, sizes.denseSides, 0.25, scene.length - 0.25,
          [](double y, double angle) {
            return 0.6 + 0.08 * std::sin(6.0 * angle) * std::sin(2.0 * y);
          });
  return scene;
}

double demoProgress(int frame, int frames) {
  // With no frames the pose stays at rest. Frame 6 of 24 gives t = 0.25 and a progress of 0.15625;
  // frame 12 gives exactly 0.5.
  const double t = frames > 0 ? static_cast<double>(frame) / frames : 0.0;
  return t * t * (3.0 - 2.0 * t);
}

void poseDemo(double length, double progress, const std::vector<double>& rest,
              std::vector<double>* posed) {
  bendAndTwist(rest, length, progress * 2.0 * kPi / 3.0, progress * kPi, posed);
}

TubeScene tubeScene(int geometryVertices, int driverVertices) {
  // Picks about as many sides as rings. The division rounds down, so 1000 gives 32 sides, 31 rings
  // and 992 vertices; the floors make 6 vertices the smallest tube.
  auto split = [](int n) {
    const int sides = std::max(3, static_cast<int>(std::lround(std::sqrt(n))));
    const int rings = std::max(2, n / sides);
    return std::pair<int, int>(rings, sides);
  };
  TubeScene scene;
  const auto [driverRings, driverSides] = split(driverVertices);
  const auto [rings, sides] = split(geometryVertices);
  scene.driver = tube(driverRings, driverSides, 1.0, scene.length);
  scene.geometry = tube(rings, sides, 0.9, scene.length);
  return scene;
}

}  // namespace skerrow::scene

#include "demo_scene.h"

#include <cmath>

namespace skerrow::app {

namespace {

constexpr double kPi = 3.14159265358979323846;

// Rings of `sides` points each, ring r at height y(r), joined by quads.
void addTube(int rings, int sides, ObjMesh* mesh, double (*radius)(double y, double angle),
             double y0, double y1) {
  const int first = static_cast<int>(mesh->vertexCount());
  for (int r = 0; r < rings; ++r) {
    const double y = y0 + (y1 - y0) * r / (rings - 1);
    for (int s = 0; s < sides; ++s) {
      const double angle = 2.0 * kPi * s / sides;
      const double rho = radius(y, angle);
      mesh->points.insert(mesh->points.end(), {rho * std::cos(angle), y, rho * std::sin(angle)});
    }
  }
  for (int r = 0; r + 1 < rings; ++r) {
    for (int s = 0; s < sides; ++s) {
      const int a = first + r * sides + s;
      const int b = first + r * sides + (s + 1) % sides;
      mesh->faceCounts.push_back(4);
      mesh->faceVertices.insert(mesh->faceVertices.end(), {a, b, b + sides, a + sides});
    }
  }
}

}  // namespace

DemoScene makeDemoScene(const DemoSizes& sizes) {
  DemoScene scene;
  addTube(
      sizes.cageRings, sizes.cageSides, &scene.cage, [](double, double) { return 1.0; }, 0.0,
      scene.length);
  // Caps as single polygons, wound to face outwards.
  const int sides = sizes.cageSides;
  const int top = (sizes.cageRings - 1) * sides;
  scene.cage.faceCounts.push_back(sides);
  for (int s = 0; s < sides; ++s) scene.cage.faceVertices.push_back(s);
  scene.cage.faceCounts.push_back(sides);
  for (int s = sides - 1; s >= 0; --s) scene.cage.faceVertices.push_back(top + s);

  // Ripples around and along the dense tube give the deformation something
  // to show.
  addTube(
      sizes.denseRings, sizes.denseSides, &scene.dense,
      [](double y, double angle) { return 0.6 + 0.08 * std::sin(6.0 * angle) * std::sin(2.0 * y); },
      0.25, scene.length - 0.25);
  return scene;
}

double demoProgress(int frame, int frames) {
  const double t = frames > 0 ? static_cast<double>(frame) / frames : 0.0;
  return t * t * (3.0 - 2.0 * t);
}

void poseDemoPoints(const DemoScene& scene, double progress, const std::vector<double>& rest,
                    std::vector<double>* posed) {
  posed->resize(rest.size());
  const double twist = progress * kPi;             // over the whole length
  const double bend = progress * 2.0 * kPi / 3.0;  // over the whole length
  const double curvature = bend / scene.length;
  for (std::size_t i = 0; i + 2 < rest.size(); i += 3) {
    const double y = rest[i + 1];
    const double turn = twist * y / scene.length;
    const double x = rest[i] * std::cos(turn) - rest[i + 2] * std::sin(turn);
    const double z = rest[i] * std::sin(turn) + rest[i + 2] * std::cos(turn);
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

}  // namespace skerrow::app

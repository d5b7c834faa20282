// The smoother on the node's own output, against the closed-form pose of
// the geometry: the demo's tube in a loose and in a fitted cage, and the
// loose cube around a sphere.

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "scene/cage_scene.h"
#include "scene/procedural_scene.h"
#include "scene_runs.h"
#include "smooth/seam_smoother.h"

namespace skerrow::smooth {
namespace {

using testing::Fit;

struct Scene {
  const char* name;
  Mesh cage;
  Mesh geometry;
  testing::Pose pose;
};

Scene demo(double cageRadius, int dense) {
  scene::DemoSizes sizes;
  sizes.cageRadius = cageRadius;
  sizes.denseRings = sizes.denseSides = dense;
  scene::DemoScene s = scene::demoScene(sizes);
  const double length = s.length;
  return {cageRadius == scene::kLooseDemoCageRadius ? "demo, loose cage" : "demo, fitted cage",
          std::move(s.cage), std::move(s.dense),
          [length](const std::vector<double>& rest, std::vector<double>* posed) {
            scene::poseDemo(length, 1.0, rest, posed);
          }};
}

Scene looseCube() {
  scene::LooseCageScene s = scene::looseCageScene();
  const double twist = s.twist, stretch = s.stretch;
  return {"loose cube", std::move(s.cage), std::move(s.body),
          [twist, stretch](const std::vector<double>& rest, std::vector<double>* posed) {
            scene::twistAndStretch(rest, twist, stretch, posed);
          }};
}

void print(const char* what, const Fit& fit) {
  std::printf("%-28s mean %.5f  largest %.5f  p99 %.4f  past 2x %zu of %zu\n", what,
              fit.meanDistance, fit.largestDistance, fit.stretchP99, fit.edgesPast2, fit.edges);
}

TEST(SmoothQualityTest, Sweep) {
  if (!std::getenv("SKERROW_SMOOTH_SWEEP")) GTEST_SKIP();
  const int dense = std::atoi(std::getenv("SKERROW_SMOOTH_SWEEP"));
  for (Scene s : {demo(scene::kLooseDemoCageRadius, dense), demo(0.75, dense), looseCube()}) {
    const auto edges = tear::meshEdges(s.geometry);
    std::vector<double> reference;
    s.pose(s.geometry.points, &reference);
    const std::vector<double> raw = testing::nodeOutput(s.cage, s.geometry, s.pose);
    std::printf("== %s: %zu vertices\n", s.name, s.geometry.vertexCount());
    print("node", testing::fitOf(raw, reference, edges));
    for (double strength : {1.0, 1.25, 1.5}) {
      const double h = gridSpacing(s.cage.points, s.cage.faceCounts, s.cage.faceVertices, strength);
      SeamSmoother smoother(s.geometry.points, s.geometry.faceCounts, s.geometry.faceVertices, h);
      std::vector<double> out;
      smoother.apply(raw, &out);
      char label[64];
      std::snprintf(label, sizeof label, "strength %.2f (h %.3f)", strength, h);
      print(label, testing::fitOf(out, reference, edges));
    }
  }
}

}  // namespace
}  // namespace skerrow::smooth

// The smoother on the node's own output, against the closed-form pose of
// the geometry: the demo's tube in a loose and in a fitted cage, and the
// loose cube around a sphere.

#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <tuple>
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

std::vector<double> smoothedOutput(const Scene& s, const std::vector<double>& raw) {
  const double h =
      gridSpacing(s.cage.points, s.cage.faceCounts, s.cage.faceVertices, kDefaultStrength);
  const SeamSmoother smoother(s.geometry.points, s.geometry.faceCounts, s.geometry.faceVertices, h);
  std::vector<double> out;
  smoother.apply(raw, &out);
  return out;
}

// Edges more than twice as long or short as at rest: what the tear
// measures count.
std::size_t tornAgainstRest(const std::vector<double>& pose, const Mesh& rest,
                            const tear::MeshEdges& edges) {
  std::size_t torn = 0;
  const auto length = [](const std::vector<double>& p, std::size_t a, std::size_t b) {
    return std::hypot(p[3 * a] - p[3 * b], p[3 * a + 1] - p[3 * b + 1],
                      p[3 * a + 2] - p[3 * b + 2]);
  };
  for (std::size_t e = 0; e < edges.edgeCount(); ++e) {
    const std::size_t a = edges.ends[2 * e], b = edges.ends[2 * e + 1];
    const double r = length(pose, a, b) / length(rest.points, a, b);
    if (std::max(r, 1.0 / r) > 2.0) ++torn;
  }
  return torn;
}

struct Goal {
  Scene (*scene)();
  double meanDistance;  // at most
  double stretchP99;    // at most
  std::size_t tornAgainstRest;
};

class SmoothGoalTest : public ::testing::TestWithParam<Goal> {};

// The last frame of the demo at 250,000 vertices, and the loose cube, each
// smoothed after the node: no edge more than twice its length in the
// closed-form pose, and nowhere further from that pose than the node's own
// output is at its worst.
TEST_P(SmoothGoalTest, TheSmoothedOutputFollowsTheClosedFormPose) {
  const Goal& goal = GetParam();
  const Scene s = goal.scene();
  const auto edges = tear::meshEdges(s.geometry);
  std::vector<double> reference;
  s.pose(s.geometry.points, &reference);
  const std::vector<double> raw = testing::nodeOutput(s.cage, s.geometry, s.pose);
  ASSERT_EQ(raw.size(), reference.size());
  const std::vector<double> out = smoothedOutput(s, raw);
  const Fit node = testing::fitOf(raw, reference, edges);
  const Fit fit = testing::fitOf(out, reference, edges);
  std::printf("== %s, %zu vertices\n", s.name, s.geometry.vertexCount());
  print("the node's output", node);
  print("smoothed", fit);
  EXPECT_EQ(fit.edgesPast2, 0u);
  EXPECT_LE(fit.stretchP99, goal.stretchP99);
  EXPECT_LE(fit.meanDistance, goal.meanDistance);
  EXPECT_LE(fit.largestDistance, node.largestDistance);
  const std::size_t torn = tornAgainstRest(out, s.geometry, edges);
  std::printf("edges past 2x against rest: the node's %zu, smoothed %zu\n",
              tornAgainstRest(raw, s.geometry, edges), torn);
  EXPECT_LE(torn, goal.tornAgainstRest);
}

Scene looseDemo() { return demo(scene::kLooseDemoCageRadius, 500); }
Scene fittedDemo() { return demo(0.75, 500); }

INSTANTIATE_TEST_SUITE_P(Scenes, SmoothGoalTest,
                         ::testing::Values(Goal{looseDemo, 0.0075, 1.15, 0},
                                           Goal{fittedDemo, 0.004, 1.05, 0},
                                           Goal{looseCube, 0.05, 1.15, 100}));

// Where the smoother has less to go on: the open ends of a tube, a piece
// thinner than its grid, and a vertex in no polygon.
TEST(SmoothQualityTest, BordersThinPiecesAndLoneVerticesDoNotDrift) {
  Scene s = demo(0.75, 120);
  // A slab a fiftieth of the cage's radius thick, across the tube's
  // middle, with a vertex of its own beside it.
  const std::size_t first = s.geometry.vertexCount();
  Mesh slab = scene::boxCage(12, 1.0);
  for (std::size_t i = 0; i < slab.points.size(); i += 3) {
    slab.points[i] *= 0.9;
    slab.points[i + 1] = 4.0 + 0.015 * slab.points[i + 1];
    slab.points[i + 2] *= 0.9;
  }
  s.geometry.points.insert(s.geometry.points.end(), slab.points.begin(), slab.points.end());
  for (int v : slab.faceVertices) s.geometry.faceVertices.push_back(v + static_cast<int>(first));
  s.geometry.faceCounts.insert(s.geometry.faceCounts.end(), slab.faceCounts.begin(),
                               slab.faceCounts.end());
  const std::size_t lone = s.geometry.vertexCount();
  s.geometry.points.insert(s.geometry.points.end(), {0.3, 4.01, 0.0});

  std::vector<double> reference;
  s.pose(s.geometry.points, &reference);
  const std::vector<double> raw = testing::nodeOutput(s.cage, s.geometry, s.pose);
  ASSERT_EQ(raw.size(), reference.size());
  const std::vector<double> out = smoothedOutput(s, raw);
  const auto part = [](const std::vector<double>& p, std::size_t from, std::size_t to) {
    return std::vector<double>(p.begin() + 3 * from, p.begin() + 3 * to);
  };
  const auto worst = [](const std::vector<double>& a, const std::vector<double>& b) {
    double d = 0.0;
    for (std::size_t i = 0; i + 2 < a.size(); i += 3)
      d = std::max(d, std::hypot(a[i] - b[i], a[i + 1] - b[i + 1], a[i + 2] - b[i + 2]));
    return d;
  };
  // The tube's end rings: its first and last 120 vertices.
  const std::size_t ring = 120;
  for (const auto& [what, from, to] :
       {std::make_tuple("the tube's first ring", std::size_t{0}, ring),
        std::make_tuple("the tube's last ring", first - ring, first),
        std::make_tuple("the slab", first, lone)}) {
    const double node = worst(part(raw, from, to), part(reference, from, to));
    const double smooth = worst(part(out, from, to), part(reference, from, to));
    std::printf("%s: largest distance %.5f, smoothed %.5f\n", what, node, smooth);
    EXPECT_LE(smooth, node) << what;
  }
  for (int a = 0; a < 3; ++a) EXPECT_EQ(out[3 * lone + a], raw[3 * lone + a]);
}

}  // namespace
}  // namespace skerrow::smooth

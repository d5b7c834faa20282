#include "demo_scene.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

namespace skerrow::app {
namespace {

constexpr double kPi = 3.14159265358979323846;

std::vector<double> posed(const DemoScene& scene, double progress, std::vector<double> rest) {
  std::vector<double> out;
  poseDemoPoints(scene, progress, rest, &out);
  return out;
}

TEST(DemoSceneTest, HasTheAdvertisedSizesAndValidMeshes) {
  const DemoScene scene = makeDemoScene();
  EXPECT_EQ(scene.dense.vertexCount(), 250000u);
  EXPECT_EQ(scene.cage.vertexCount(), 41u * 24u);
  // Written and read back, both are well-formed OBJ with the same faces.
  for (const ObjMesh* mesh : {&scene.cage, &scene.dense}) {
    std::string text;
    ObjLayout::forMesh(*mesh, "demo").write(mesh->points.data(), &text);
    ObjFile file;
    ReadError error;
    ASSERT_TRUE(readObj(text, &file, &error, false)) << error.format("demo");
    EXPECT_EQ(file.mesh.faceCounts, mesh->faceCounts);
    EXPECT_EQ(file.mesh.faceVertices, mesh->faceVertices);
  }
}

TEST(DemoSceneTest, DenseMeshLiesInsideTheCage) {
  const DemoScene scene = makeDemoScene({5, 8, 40, 40});
  const std::vector<double>& p = scene.dense.points;
  for (std::size_t i = 0; i < p.size(); i += 3) {
    const double radius = std::hypot(p[i], p[i + 2]);
    EXPECT_LT(radius, scene.cageRadius);
    EXPECT_GT(p[i + 1], 0.0);
    EXPECT_LT(p[i + 1], scene.length);
  }
}

TEST(DemoSceneTest, ProgressEasesFromRestToTheLastFrame) {
  EXPECT_EQ(demoProgress(0, 24), 0.0);
  EXPECT_EQ(demoProgress(24, 24), 1.0);
  double previous = 0.0;
  for (int f = 1; f <= 24; ++f) {
    EXPECT_GT(demoProgress(f, 24), previous);
    previous = demoProgress(f, 24);
  }
}

TEST(DemoSceneTest, RestPoseIsTheRestMesh) {
  const DemoScene scene = makeDemoScene({5, 8, 10, 10});
  EXPECT_EQ(posed(scene, 0.0, scene.cage.points), scene.cage.points);
}

// Twisting and bending move each cross-section of the tube rigidly: every
// point keeps its distance to the axis point at its height, and the axis
// keeps its length.
TEST(DemoSceneTest, PosesMoveCrossSectionsRigidly) {
  const DemoScene scene = makeDemoScene({5, 8, 30, 30});
  const std::vector<double>& rest = scene.dense.points;
  for (double progress : {0.3, 1.0}) {
    const std::vector<double> moved = posed(scene, progress, rest);
    for (std::size_t i = 0; i < rest.size(); i += 3) {
      const std::vector<double> axis = posed(scene, progress, {0.0, rest[i + 1], 0.0});
      const double before = std::hypot(rest[i], rest[i + 2]);
      const double after =
          std::sqrt(std::pow(moved[i] - axis[0], 2) + std::pow(moved[i + 1] - axis[1], 2) +
                    std::pow(moved[i + 2] - axis[2], 2));
      EXPECT_NEAR(after, before, 1e-12);
    }
  }
  // The far end of the fully bent axis points 120 degrees away from +y.
  const double h = 1e-6;
  const std::vector<double> end = posed(scene, 1.0, {0, scene.length - h, 0, 0, scene.length, 0});
  const double dx = end[3] - end[0], dy = end[4] - end[1];
  EXPECT_NEAR(std::hypot(dx, dy), h, 1e-9);
  EXPECT_NEAR(std::atan2(dx, dy), 2.0 * kPi / 3.0, 1e-6);
}

}  // namespace
}  // namespace skerrow::app

/*
 * Checks the generated demo scene and the shape and pose functions beneath it. The first tests
 * take the scene as a whole: its sizes, a round trip through OBJ text, the dense mesh's place
 * inside the cage, and how frames become a progress from 0 to 1 that drives the pose. The later
 * ones pin down vertex numbering, face order and posed points against small cases worked out by
 * hand. Numbering and rest poses are compared exactly, computed positions mostly within a small
 * tolerance.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstddef>
#include <string>
#include <vector>

#include "meshio/obj_reader.h"
#include "meshio/obj_writer.h"
#include "scene/procedural_scene.h"

namespace skerrow::scene {
namespace {

using meshio::ObjFile;
using meshio::ObjLayout;
using meshio::ReadError;
using meshio::readObj;

constexpr double kPi = 3.14159265358979323846;

// Only the scene's length enters the pose, so any points can be posed this way, such as a single
// point on the axis, and not just the scene's meshes.
std::vector<double> posed(const DemoScene& scene, double progress, std::vector<double> rest) {
  std::vector<double> out;
  poseDemo(scene.length, progress, rest, &out);
  return out;
}

TEST(DemoSceneTest, HasTheAdvertisedSizesAndValidMeshes) {
  const DemoScene scene = demoScene();
  EXPECT_EQ(scene.dense.vertexCount(), 250000u);
  EXPECT_EQ(scene.cage.vertexCount(), 41u * 24u);
  // Written and read back, both are well-formed OBJ with the same faces.
  for (const Mesh* mesh : {&scene.cage, &scene.dense}) {
    std::string text;
    // The layout is built from the faces and the positions are supplied at writing. What is
    // compared after reading back is the faces alone.
    ObjLayout::forMesh(*mesh, "demo").write(mesh->points.data(), &text);
    ObjFile file;
    ReadError error;
    ASSERT_TRUE(readObj(text, &file, &error, false)) << error.format("demo");
    EXPECT_EQ(file.mesh.faceCounts, mesh->faceCounts);
    EXPECT_EQ(file.mesh.faceVertices, mesh->faceVertices);
  }
}

TEST(DemoSceneTest, DenseMeshLiesInsideTheCage) {
  // Few cage sides and a small dense mesh keep the check quick; the bounds come from the scene
  // itself and not from these sizes.
  const DemoScene scene = demoScene({5, 8, 40, 40});
  const std::vector<double>& p = scene.dense.points;
  for (std::size_t i = 0; i < p.size(); i += 3) {
    const double radius = std::hypot(p[i], p[i + 2]);
    // The bounds are strict: a point at the cage's radius or level with either end fails.
    EXPECT_LT(radius, scene.cageRadius);
    EXPECT_GT(p[i + 1], 0.0);
    EXPECT_LT(p[i + 1], scene.length);
  }
}

TEST(DemoSceneTest, ProgressEasesFromRestToTheLastFrame) {
  // The two ends are compared exactly. Progress must be a true 0 at the first frame, because only
  // then does the pose return the rest points unchanged.
  EXPECT_EQ(demoProgress(0, 24), 0.0);
  EXPECT_EQ(demoProgress(24, 24), 1.0);
  double previous = 0.0;
  for (int f = 1; f <= 24; ++f) {
    // Strictly greater, so no two frames in a row may share a pose.
    EXPECT_GT(demoProgress(f, 24), previous);
    previous = demoProgress(f, 24);
  }
}

TEST(DemoSceneTest, RestPoseIsTheRestMesh) {
  const DemoScene scene = demoScene({5, 8, 10, 10});
  // No tolerance: at progress 0 the pose may not even add rounding.
  EXPECT_EQ(posed(scene, 0.0, scene.cage.points), scene.cage.points);
}

// Twisting and bending move each cross-section of the tube rigidly: every
// point keeps its distance to the axis point at its height, and the axis
// keeps its length.
TEST(DemoSceneTest, PosesMoveCrossSectionsRigidly) {
  const DemoScene scene = demoScene({5, 8, 30, 30});
  const std::vector<double>& rest = scene.dense.points;
  for (double progress : {0.3, 1.0}) {
    const std::vector<double> moved = posed(scene, progress, rest);
    for (std::size_t i = 0; i < rest.size(); i += 3) {
      // The axis point at the same height is posed along with the vertex. A rigid section keeps
      // the distance between the two, wherever the bend has carried them.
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
  // Two axis points a tiny step apart at the far end give the axis's direction there. Their
  // distance must still be h, which shows that the axis is not stretched.
  const std::vector<double> end = posed(scene, 1.0, {0, scene.length - h, 0, 0, scene.length, 0});
  const double dx = end[3] - end[0], dy = end[4] - end[1];
  EXPECT_NEAR(std::hypot(dx, dy), h, 1e-9);
  // With x passed first, atan2 measures the angle from +y towards +x, so straight up is 0 and 2 pi
  // / 3 is the expected 120 degrees.
  EXPECT_NEAR(std::atan2(dx, dy), 2.0 * kPi / 3.0, 1e-6);
}

// ---- The scene library under the demo, the tests and the benchmarks ----------

struct TubeCase {
  const char* name;
  int rings, sides;
  double radius, length;
};
// Without this, GoogleTest would print the raw bytes of the struct in its messages.
void PrintTo(const TubeCase& c, std::ostream* os) { *os << c.name; }

class SceneTubeTest : public testing::TestWithParam<TubeCase> {};

TEST_P(SceneTubeTest, NumbersVerticesRingByRingAndJoinsThemByQuads) {
  const TubeCase& c = GetParam();
  const scene::Mesh mesh = scene::tube(c.rings, c.sides, c.radius, c.length);
  ASSERT_EQ(mesh.vertexCount(), static_cast<std::size_t>(c.rings * c.sides));
  for (int r = 0; r < c.rings; ++r) {
    for (int s = 0; s < c.sides; ++s) {
      // Numbers run round one ring before going on to the next. In the "cage" case ring 2, side 3
      // is vertex 2 * 8 + 3 = 19, at 135 degrees and height 4 * 2 / 5 = 1.6.
      const std::size_t id = static_cast<std::size_t>(r * c.sides + s);
      const double angle = 2.0 * kPi * s / c.sides;
      EXPECT_NEAR(mesh.points[3 * id], c.radius * std::cos(angle), 1e-12) << id;
      // A single ring has no spacing to divide by and is expected at height 0.
      EXPECT_EQ(mesh.points[3 * id + 1], c.rings > 1 ? c.length * r / (c.rings - 1) : 0.0) << id;
      EXPECT_NEAR(mesh.points[3 * id + 2], c.radius * std::sin(angle), 1e-12) << id;
    }
  }
  // One ring gives no quads at all, so for that case the loop below does not run.
  ASSERT_EQ(mesh.faceCounts, std::vector<int>((c.rings - 1) * c.sides, 4));
  // Each quad: two neighbours on one ring and the same two on the next.
  for (std::size_t q = 0; q < mesh.faceCounts.size(); ++q) {
    const int* v = &mesh.faceVertices[4 * q];
    const int ring = static_cast<int>(q) / c.sides, side = static_cast<int>(q) % c.sides;
    EXPECT_EQ(v[0], ring * c.sides + side);
    // The remainder joins the last side to the first. With 8 sides, quad 7 is 7, 0, 8, 15.
    EXPECT_EQ(v[1], ring * c.sides + (side + 1) % c.sides);
    EXPECT_EQ(v[2], v[1] + c.sides);
    EXPECT_EQ(v[3], v[0] + c.sides);
  }
}

INSTANTIATE_TEST_SUITE_P(Scene, SceneTubeTest,
                         testing::Values(TubeCase{"one_ring", 1, 5, 2.0, 3.0},
                                         TubeCase{"two_rings_of_three", 2, 3, 1.0, 1.0},
                                         TubeCase{"cage", 6, 8, 1.5, 4.0}),
                         [](const testing::TestParamInfo<TubeCase>& info) {
                           return info.param.name;
                         });

TEST(SceneTest, TheDemoCageIsClosedByOneRingPolygonAtEachEnd) {
  const DemoSizes sizes{4, 6, 3, 3};
  const scene::DemoScene demo = scene::demoScene(sizes);
  const std::vector<int>& counts = demo.cage.faceCounts;
  ASSERT_EQ(counts.size(), 3u * 6u + 2u);
  // Three bands of six quads take faces 0 to 17, so the two end polygons are faces 18 and 19, and
  // their 2 * 6 corners are the last twelve indices.
  EXPECT_EQ(counts[18], 6);
  EXPECT_EQ(counts[19], 6);
  const std::vector<int> caps(demo.cage.faceVertices.end() - 12, demo.cage.faceVertices.end());
  // The bottom ring in order, the top ring backwards.
  EXPECT_EQ(caps, (std::vector<int>{0, 1, 2, 3, 4, 5, 23, 22, 21, 20, 19, 18}));
}

TEST(SceneTest, GridIdsRunAlongRows) {
  // Three by two quads need 4 x 3 = 12 vertices. Vertex 6 is 1 * 4 + 2 and face 4 is 1 * 3 + 1: a
  // row holds one vertex more than it holds quads.
  const scene::Mesh grid = scene::grid(3, 2, 0.5);
  ASSERT_EQ(grid.vertexCount(), 12u);
  EXPECT_EQ(std::vector<double>(grid.points.begin() + 3 * 6, grid.points.begin() + 3 * 7),
            (std::vector<double>{1.0, 0.0, 0.5}));  // row 1, column 2
  EXPECT_EQ(grid.faceCounts.size(), 6u);
  EXPECT_EQ(std::vector<int>(grid.faceVertices.begin() + 4 * 4, grid.faceVertices.begin() + 4 * 5),
            (std::vector<int>{5, 9, 10, 6}));  // row 1, column 1
}

// Bend and twist are in radians, for the whole length; a point part of the way up gets only its
// share.
struct PoseCase {
  const char* name;
  double bend, twist;
  std::vector<double> rest, posed;  // points on a shape of length 2
};
void PrintTo(const PoseCase& c, std::ostream* os) { *os << c.name; }

class ScenePoseTest : public testing::TestWithParam<PoseCase> {};

TEST_P(ScenePoseTest, TwistsThenBends) {
  const PoseCase& c = GetParam();
  std::vector<double> out;
  // The length passed here has to be the 2 that the cases are written for.
  scene::bendAndTwist(c.rest, 2.0, c.bend, c.twist, &out);
  ASSERT_EQ(out.size(), c.posed.size());
  for (std::size_t i = 0; i < out.size(); ++i) EXPECT_NEAR(out[i], c.posed[i], 1e-12) << i;
}

// A quarter bend makes the axis a quarter circle of radius 2 / (pi / 2).
const double kQuarterRadius = 4.0 / kPi;

// The last case tells the order apart. The half twist takes (0.5, 2, 0.25) to (-0.5, 2, -0.25);
// the quarter bend then turns -x into +y, so the point ends 0.5 above the bent axis's end.
INSTANTIATE_TEST_SUITE_P(
    Scene, ScenePoseTest,
    testing::Values(PoseCase{"rest", 0.0, 0.0, {1, 0.5, -1, 0, 2, 3}, {1, 0.5, -1, 0, 2, 3}},
                    PoseCase{"quarter_twist", 0.0, kPi / 2, {1, 2, 0, 1, 0, 0}, {0, 2, 1, 1, 0, 0}},
                    PoseCase{"quarter_bend",
                             kPi / 2,
                             0.0,
                             {0, 2, 0, 0, 0, 0},
                             {kQuarterRadius, kQuarterRadius, 0, 0, 0, 0}},
                    PoseCase{"half_twist_then_quarter_bend",
                             kPi / 2,
                             kPi,
                             {0.5, 2, 0.25},
                             {kQuarterRadius, kQuarterRadius + 0.5, -0.25}}),
    [](const testing::TestParamInfo<PoseCase>& info) { return info.param.name; });

}  // namespace
}  // namespace skerrow::scene

// Whole evaluations through the loaded plug-in: the geometry follows the
// current driver mesh.

#include <gtest/gtest.h>
#include <maya/MMatrix.h>
#include <maya/MPointArray.h>
#include <skhost/runtime.h>
#include <tbb/task_arena.h>

#include <cmath>
#include <limits>
#include <ostream>
#include <string>
#include <vector>

#include "node_harness.h"
#include "scene.h"

namespace {

using namespace node_test;
using node_test::operator<<;
using skerrow_test::bendAndTwist;
using skerrow_test::makeMesh;
using skerrow_test::polygonMesh;
using skerrow_test::rotationX;
using skerrow_test::rotationY;
using skerrow_test::rotationZ;
using skerrow_test::scaling;
using skerrow_test::transformed;
using skerrow_test::translation;

using DeformationTest = NodeTest;

// Passed to both tube() and bendAndTwist(), so a pose is worked out for the same length the tube
// was built with. Changing only one of them would bend a different shape.
const double kLength = 4.0;

// A coarse tube driver and points in and around it, some beyond its ends.
Mesh tubeDriver() { return skerrow::scene::tube(6, 8, 1.0, kLength); }
MPointArray tubeGeometry() {
  // The box is wider than the tube's radius of 1 and taller than its length, so some points have
  // their nearest surface point on a rim rather than inside a face.
  return skerrow_test::scatterPoints(200, MPoint(-1.5, -0.5, -1.5), MPoint(1.5, 4.5, 1.5), 7);
}

// Maya multiplies row vectors from the left, so the factors apply in reading order: scale, then
// turn, then move. The scale is uneven on purpose; swapping the matrix with its inverse or its
// transpose then shows in the results.
MMatrix trsMatrix() { return scaling(2.0, 1.0, 0.5) * rotationY(0.5) * translation(1, 2, 3); }

// Evaluates a copy, so the caller keeps its input for the comparison. The status is checked with
// EXPECT because an ASSERT cannot be used in a function that returns a value; after a failure the
// caller still compares whatever came back.
MPointArray deformed(skhost::Node& node, const MPointArray& geometry,
                     const MMatrix& world = MMatrix::identity) {
  MPointArray positions = geometry;
  const Outcome outcome = evaluate(node, positions, world);
  EXPECT_EQ(outcome.status, MStatus::kSuccess) << outcome.errorStream;
  return positions;
}

struct UndeformedCase {
  const char* name;
  bool useTransform;
  MMatrix world;
};

using UndeformedDriverTest = CaseTest<UndeformedCase>;

TEST_P(UndeformedDriverTest, GivesBackTheBindPositions) {
  const UndeformedCase& c = GetParam();
  std::unique_ptr<skhost::Node> node = newNode();
  ASSERT_TRUE(node->setBool("use_transform", c.useTransform));
  const MObject rest = makeMesh(tubeDriver());
  // The same mesh object serves as rest and current driver, so whatever the binding stores,
  // evaluating it must lead back to where each vertex started.
  connectDrivers(*node, rest, rest);
  // Geometry that sits in the tube in world space.
  const MPointArray geometry =
      c.useTransform ? transformed(tubeGeometry(), c.world.inverse()) : tubeGeometry();
  EXPECT_TRUE(pointsNear(deformed(*node, geometry, c.world), geometry, 1e-5));
}

INSTANTIATE_TEST_SUITE_P(Deformation, UndeformedDriverTest,
                         testing::Values(UndeformedCase{"object_space", false, MMatrix::identity},
                                         UndeformedCase{"world_space_identity", true,
                                                        MMatrix::identity},
                                         UndeformedCase{"world_space_placed", true, trsMatrix()}),
                         CaseName());

struct MotionCase {
  const char* name;
  bool useTransform;
  MMatrix motion;  // applied to the driver in world space
};

using DriverMotionTest = CaseTest<MotionCase>;

// A rigid motion of the driver moves every vertex by the same motion: in
// world space with use_transform (results brought back through the
// geometry's inverse), and applied to the object-space positions as they are
// without it.
TEST_P(DriverMotionTest, RigidMotionCarriesTheGeometryAlong) {
  const MotionCase& c = GetParam();
  const MMatrix world = trsMatrix();
  std::unique_ptr<skhost::Node> node = newNode();
  ASSERT_TRUE(node->setBool("use_transform", c.useTransform));
  connectDrivers(*node, makeMesh(tubeDriver()), makeMesh(tubeDriver(), c.motion));
  // Taking the world points back to object space puts the geometry around the tube once the node
  // applies `world`. Without use_transform the node sees these object-space points as they are,
  // wherever they lie; a rigid motion must carry them exactly all the same.
  const MPointArray geometry = transformed(tubeGeometry(), world.inverse());
  // Read from left to right: object to world, the driver's motion, then back to object space. If
  // `world` were only its scaling by (2, 1, 0.5), a world move of (0.5, -1, 2) would come out as
  // (0.25, -1, 4) in object space.
  const MMatrix expectedMap = c.useTransform ? world * c.motion * world.inverse() : c.motion;
  EXPECT_TRUE(
      pointsNear(deformed(*node, geometry, world), transformed(geometry, expectedMap), 1e-4));
}

INSTANTIATE_TEST_SUITE_P(
    Deformation, DriverMotionTest,
    testing::Values(MotionCase{"translated_world_space", true, translation(0.5, -1, 2)},
                    MotionCase{"translated_object_space", false, translation(0.5, -1, 2)},
                    MotionCase{"turned_and_moved_world_space", true,
                               rotationX(0.3) * rotationZ(-1.1) * translation(-2, 0.5, 4)},
                    MotionCase{"turned_and_moved_object_space", false,
                               rotationY(std::acos(0.0)) * translation(1, 2, 3)}),
    CaseName());

// The corner on the x axis goes to -z and the one on the z axis goes to x, so (x, y, z) becomes
// (z, y, -x): (0.25, 2, 0.5) gives (0.5, 2, -0.25). The first vertex hovers above the triangle's
// plane, while the other two lie in that plane but outside the triangle.
TEST_F(DeformationTest, AQuarterTurnOfOneTriangleMovesTheWorkedVertices) {
  const MObject rest = makeMesh(polygonMesh({MPoint(1, 0, 0), MPoint(0, 0, 0), MPoint(0, 0, 1)}));
  const MObject turned =
      makeMesh(polygonMesh({MPoint(0, 0, -1), MPoint(0, 0, 0), MPoint(1, 0, 0)}));
  std::unique_ptr<skhost::Node> node = newNode();
  connectDrivers(*node, rest, turned);
  const MPointArray geometry =
      fromVector({MPoint(0.25, 2, 0.5), MPoint(0.5, 0, -1), MPoint(-1, 0, 0.5)});
  const MPointArray expected =
      fromVector({MPoint(0.5, 2, -0.25), MPoint(-1, 0, -0.5), MPoint(0.5, 0, 1)});
  EXPECT_TRUE(pointsNear(deformed(*node, geometry), expected, 1e-6));
}

struct BlendCase {
  const char* name;
  float weight;  // scales the per-vertex pattern 1, 0.5, 0
  float envelope;
};

using BlendTest = CaseTest<BlendCase>;

// The driver is lifted by 2, so each vertex rises by 2 * weight * envelope.
TEST_P(BlendTest, BlendsByWeightTimesEnvelope) {
  const BlendCase& c = GetParam();
  const float pattern[] = {1.0f, 0.5f, 0.0f};
  const MPointArray geometry = plateGeometry(30);
  std::vector<float> weights;
  MPointArray expected = geometry;
  for (unsigned int i = 0; i < geometry.length(); ++i) {
    // With weight 0.5 and envelope 0.5 the pattern value 0.5 gives 0.5 * 0.5 * 0.5 = 0.125, a rise
    // of 0.25. Each third vertex has weight 0 and must stay where it is.
    weights.push_back(c.weight * pattern[i % 3]);
    expected[i].y += 2.0 * static_cast<double>(weights.back() * c.envelope);
  }
  std::unique_ptr<skhost::Node> node = newNode();
  ASSERT_TRUE(node->setFloat("envelope", c.envelope));
  ASSERT_TRUE(node->setWeights(0, weights));
  connectDrivers(*node, makeMesh(plate()), makeMesh(plate(), translation(0, 2, 0)));
  EXPECT_TRUE(pointsNear(deformed(*node, geometry), expected, 4e-6));
}

// The last three cases fix that neither factor is clamped to the range 0 to 1: weight 2 lifts by
// 4, envelope 1.5 by 3, and weight -1 pushes the vertex down by 2.
INSTANTIATE_TEST_SUITE_P(Deformation, BlendTest,
                         testing::Values(BlendCase{"full", 1.0f, 1.0f},
                                         BlendCase{"half_weight", 0.5f, 1.0f},
                                         BlendCase{"half_envelope", 1.0f, 0.5f},
                                         BlendCase{"both_halved", 0.5f, 0.5f},
                                         BlendCase{"weight_beyond_one", 2.0f, 1.0f},
                                         BlendCase{"envelope_beyond_one", 1.0f, 1.5f},
                                         BlendCase{"negative_weight", -1.0f, 1.0f}),
                         CaseName());

TEST_F(DeformationTest, EveryOutputPointHasUnitW) {
  MPointArray geometry = plateGeometry(20);
  // Neither 3 nor 0.5 is a unit w, so a w merely copied through from the input would fail the
  // exact comparison below, in both transform modes.
  for (unsigned int i = 0; i < geometry.length(); ++i) geometry[i].w = i % 2 ? 0.5 : 3.0;
  for (bool useTransform : {false, true}) {
    SCOPED_TRACE(useTransform ? "use_transform on" : "use_transform off");
    std::unique_ptr<skhost::Node> node = newNode();
    ASSERT_TRUE(node->setBool("use_transform", useTransform));
    connectDrivers(*node, makeMesh(plate()), makeMesh(plate(), translation(0, 2, 0)));
    const MPointArray positions = deformed(*node, geometry);
    ASSERT_EQ(positions.length(), geometry.length());
    for (unsigned int i = 0; i < positions.length(); ++i) EXPECT_EQ(positions[i].w, 1.0) << i;
  }
}

TEST_F(DeformationTest, ABoundNodeFollowsTheDriverFromFrameToFrame) {
  const Mesh driver = tubeDriver();
  const MObject rest = makeMesh(driver);
  const MPointArray geometry = tubeGeometry();
  // With false the node does not bind again at each evaluation. It binds in frame 0 and has to
  // carry that one binding through the later poses.
  std::unique_ptr<skhost::Node> node = newNode(false);
  connectDrivers(*node, rest, rest);
  for (int frame = 0; frame < 4; ++frame) {
    SCOPED_TRACE("frame " + std::to_string(frame));
    const Mesh pose = bendAndTwist(driver, kLength, 0.3 * frame, 0.4 * frame);
    const MObject current = makeMesh(pose);
    ASSERT_TRUE(node->setMesh("affector_mesh", current));
    const MPointArray result = deformed(*node, geometry);

    // The same binding made afresh for this frame gives the same result.
    std::unique_ptr<skhost::Node> fresh = newNode();
    connectDrivers(*fresh, rest, current);
    // Compared to the bit, not within a tolerance: the kept binding and the fresh one come from
    // the same rest mesh and geometry, so nothing of the earlier frames may linger in the result.
    EXPECT_TRUE(samePoints(result, deformed(*fresh, geometry)));
  }
}

// Corners in the streams that are not the float of their driver point.
std::size_t cornerMismatches(const SkerrowDeformer& state) {
  const VertexStreams& s = state.streams;
  std::size_t mismatches = 0;
  for (unsigned int i = 0; i < state.vertexCount; ++i) {
    const BindRecord& r = state.bindTable[i];
    const int corners[3] = {r.corner0, r.corner1, r.corner2};
    const float* xs[3] = {s.corner0X, s.corner1X, s.corner2X};
    const float* ys[3] = {s.corner0Y, s.corner1Y, s.corner2Y};
    const float* zs[3] = {s.corner0Z, s.corner1Z, s.corner2Z};
    for (int k = 0; k < 3; ++k) {
      const MPoint& p = state.driverPoints[corners[k]];
      mismatches += xs[k][i] != static_cast<float>(p.x) || ys[k][i] != static_cast<float>(p.y) ||
                    zs[k][i] != static_cast<float>(p.z);
    }
  }
  return mismatches;
}

TEST_F(DeformationTest, TheCurrentCornersReachTheKernelRoundedToFloat) {
  // x from 16777211 to 16777219 in steps of 2; 16777217 is not a float and
  // rounds to 16777216. (Columns one apart there would round into one, and
  // their triangles to zero area.)
  const MObject rest = makeMesh(plate(), scaling(2, 1, 1) * translation(16777211.0, 0, 0));
  std::unique_ptr<skhost::Node> node = newNode(false);
  ASSERT_TRUE(node->setBool("use_transform", false));
  connectDrivers(*node, rest, rest);
  MPointArray geometry;
  for (unsigned int i = 0; i < 16; ++i)
    geometry.append(MPoint(16777211.0 + 1 + 2 * (i % 4), 1.0, 0.5 + i / 4));
  deformed(*node, geometry);

  const SkerrowDeformer& state = stateOf(*node);
  EXPECT_EQ(cornerMismatches(state), 0u);
  int roundedCorners = 0;
  const VertexStreams& s = state.streams;
  for (unsigned int i = 0; i < state.vertexCount; ++i) {
    const BindRecord& r = state.bindTable[i];
    const int corners[3] = {r.corner0, r.corner1, r.corner2};
    const float* xs[3] = {s.corner0X, s.corner1X, s.corner2X};
    for (int k = 0; k < 3; ++k) {
      if (state.driverPoints[corners[k]].x != 16777217.0) continue;
      EXPECT_EQ(xs[k][i], 16777216.0f);
      ++roundedCorners;
    }
  }
  EXPECT_GT(roundedCorners, 0);
}

// ---- The pass over ranges and blocks ------------------------------------------------

// A plate lifted by 2, with its vertices moved apart a little so that no two
// triangles move alike: a vertex bound to the wrong triangle shows.
MObject liftedPlate() {
  Mesh lifted = plate();
  for (std::size_t i = 0; i < lifted.vertexCount(); ++i) {
    lifted.points[3 * i] += 0.01 * static_cast<double>(i % 5);
    lifted.points[3 * i + 1] += 2.0 + 0.03 * static_cast<double>(i % 7);
  }
  return makeMesh(lifted);
}

class DeformationPassTest : public NodeTest {
 protected:
  // A node bound on the plate, in object space, its driver the lifted plate.
  std::unique_ptr<skhost::Node> boundOnPlate() {
    std::unique_ptr<skhost::Node> node = newNode(false);
    EXPECT_TRUE(node->setBool("use_transform", false));
    connectDrivers(*node, makeMesh(plate()), liftedPlate());
    return node;
  }
};

MPointArray withNotANumber(unsigned int count) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  MPointArray points;
  for (unsigned int i = 0; i < count; ++i) points.append(MPoint(nan, nan, nan, nan));
  return points;
}

// On one thread the partitioner cuts the vertices into some 64 ranges,
// here of three blocks and a ragged tail each (on many cores a range is
// rarely longer than a block): every vertex gets what an evaluation on
// every core gives it.
TEST_F(DeformationPassTest, RangesOfSeveralBlocksOnOneThreadGiveEveryVertexItsPoint) {
  const MPointArray geometry = plateGeometry(64 * (3 * 1024 + 100) + 13, 5);
  std::unique_ptr<skhost::Node> node = boundOnPlate();
  const MPointArray reference = deformed(*node, geometry);
  stateOf(*node).outputPoints = withNotANumber(geometry.length());
  tbb::task_arena one(1);
  MPointArray alone;
  one.execute([&] { alone = deformed(*node, geometry); });
  EXPECT_TRUE(samePoints(alone, reference));
}

// The gather four vertices at a time and the tail one at a time, over
// blocks: every vertex's corner streams hold its own triangle's corners.
TEST_F(DeformationPassTest, TheGatherFillsEveryVertexsCornersAcrossBlocksAndTheTail) {
  const MPointArray geometry = plateGeometry(2 * 1024 + 7, 9);
  std::unique_ptr<skhost::Node> node = boundOnPlate();
  deformed(*node, geometry);
  const SkerrowDeformer& state = stateOf(*node);
  ASSERT_EQ(state.vertexCount, geometry.length());
  EXPECT_EQ(cornerMismatches(state), 0u);
}

// A geometry large enough for the points to be written past the cache, with
// a ragged end, on one thread so that ranges span blocks: every output
// point is its output floats widened, w = 1.
TEST_F(DeformationPassTest, ALargeGeometryIsWrittenBackPastTheCacheExactly) {
  const unsigned int count = (1u << 18) + 5;
  const MPointArray geometry = plateGeometry(static_cast<int>(count), 11);
  std::unique_ptr<skhost::Node> node = boundOnPlate();
  deformed(*node, geometry);
  stateOf(*node).outputPoints = withNotANumber(count);
  MPointArray positions;
  tbb::task_arena one(1);
  one.execute([&] { positions = deformed(*node, geometry); });
  const SkerrowDeformer& state = stateOf(*node);
  const OutputStreams& o = state.outputs;
  ASSERT_EQ(positions.length(), count);
  std::size_t mismatches = 0;
  for (unsigned int i = 0; i < count; ++i) {
    const MPoint& p = state.outputPoints[i];
    mismatches += p.x != o.outX[i] || p.y != o.outY[i] || p.z != o.outZ[i] || p.w != 1.0 ||
                  !(positions[i].y > geometry[i].y + 1.0);
  }
  EXPECT_EQ(mismatches, 0u);
}

// A rebind to fewer vertices leaves nothing of the larger binding behind.
TEST_F(DeformationPassTest, ARebindToFewerVerticesDeformsThemAsAFreshNodeWould) {
  const MPointArray many = plateGeometry(3000, 3);
  MPointArray few;
  for (unsigned int i = 0; i < 1500; i += 2) few.append(many[i]);
  std::unique_ptr<skhost::Node> node = boundOnPlate();
  deformed(*node, many);
  const MPointArray again = deformed(*node, few);
  std::unique_ptr<skhost::Node> fresh = boundOnPlate();
  EXPECT_TRUE(samePoints(again, deformed(*fresh, few)));
  const SkerrowDeformer& state = stateOf(*node);
  EXPECT_EQ(state.vertexCount, few.length());
  EXPECT_EQ(state.bindTable.size(), few.length());
  EXPECT_EQ(state.outputPoints.length(), few.length());
}

}  // namespace

// The bind pass seen through the node's state: stream blocks, binding records
// and the rest-frame encoding.

#include <gtest/gtest.h>
#include <maya/MMatrix.h>
#include <maya/MPointArray.h>
#include <skhost/runtime.h>

#include <cstddef>
#include <ostream>
#include <string>
#include <vector>

#include "alloc_faults.h"
#include "node_harness.h"
#include "scene.h"

namespace {

using namespace node_test;
using node_test::operator<<;
using skerrow_test::makeMesh;
using skerrow_test::polygonMesh;
using skerrow_test::scaling;
using skerrow_test::translation;

using BindingTest = NodeTest;

// The order of this table is the layout itself: the position of an entry is the k that
// expectLayout multiplies by n. A new stream has to go in at the place the node gives it in the
// block, and the number of entries has to stay equal to the 18 in the allocation test.
float* VertexStreams::*const kInputArrays[] = {
    &VertexStreams::corner0X,     &VertexStreams::corner0Y, &VertexStreams::corner0Z,
    &VertexStreams::corner1X,     &VertexStreams::corner1Y, &VertexStreams::corner1Z,
    &VertexStreams::corner2X,     &VertexStreams::corner2Y, &VertexStreams::corner2Z,
    &VertexStreams::localX,       &VertexStreams::localY,   &VertexStreams::localZ,
    &VertexStreams::bindX,        &VertexStreams::bindY,    &VertexStreams::bindZ,
    &VertexStreams::vertexWeight, &VertexStreams::baryU,    &VertexStreams::baryV};
float* OutputStreams::*const kOutputArrays[] = {&OutputStreams::outX, &OutputStreams::outY,
                                                &OutputStreams::outZ};

// Every array k of both blocks starts k * n floats into its block.
void expectLayout(const SkerrowDeformer& state, size_t n) {
  // The stride is the current vertex count, not the capacity. With 25 vertices in a block that
  // holds 40, localX (k = 9) must start at float 225, not 360. With n = 0 every array starts at
  // the block itself.
  for (size_t k = 0; k < std::size(kInputArrays); ++k)
    EXPECT_EQ(state.streams.*kInputArrays[k], state.streams.streamBlock + k * n) << "input " << k;
  for (size_t k = 0; k < std::size(kOutputArrays); ++k)
    EXPECT_EQ(state.outputs.*kOutputArrays[k], state.outputs.outputBlock + k * n) << "output " << k;
}

// After a bind, every count and length agrees with the vertex count.
void expectCounts(const SkerrowDeformer& state, size_t n) {
  // Capacities are left out on purpose, because after a bind of fewer vertices they stay larger
  // than these counts.
  EXPECT_EQ(state.vertexCount, n);
  EXPECT_EQ(state.streams.streamCount, n);
  EXPECT_EQ(state.outputs.outputCount, n);
  EXPECT_EQ(state.outputPoints.length(), n);
  EXPECT_EQ(state.bindTable.size(), n);
}

// ---- Stream blocks -----------------------------------------------------------

TEST_F(BindingTest, StreamBlocksGrowOnlyBeyondTheirCapacityAndKeepTheNewStride) {
  // One node goes through all the steps, so the capacity left by one bind is what the next bind
  // meets.
  struct Step {
    int n;
    bool allocates;
  };
  // Both sides of the boundary are covered: 25 fits in 40, a second 40 fills the capacity exactly,
  // and 41 is one too many. The last step shows that an empty bind keeps the blocks instead of
  // releasing them.
  const Step steps[] = {{40, true}, {25, false}, {40, false}, {41, true}, {0, false}};

  std::unique_ptr<skhost::Node> node = newNode(true);
  connectDrivers(*node, makeMesh(plate()), makeMesh(plate()));
  const SkerrowDeformer& state = stateOf(*node);
  // These hold the block pointers of the previous step. The first step allocates, so the null
  // start values are never compared with anything.
  const float* inputBlock = nullptr;
  const float* outputBlock = nullptr;
  size_t capacity = 0;
  for (const Step& step : steps) {
    SCOPED_TRACE("bind of " + std::to_string(step.n) + " vertices");
    MPointArray positions = plateGeometry(step.n);
    // Recording starts after plateGeometry has built its points and stops straight after evaluate,
    // so only allocations made during the evaluation are listed.
    alloc_faults::startRecording();
    const Outcome outcome = evaluate(*node, positions);
    const std::vector<size_t> allocated = alloc_faults::stopRecording();
    ASSERT_EQ(outcome.status, MStatus::kSuccess) << outcome.errorStream;

    if (step.allocates) {
      const size_t n = static_cast<size_t>(step.n);
      // One block holds the 18 input arrays and the other the 3 output arrays, four bytes to a
      // float. For 40 vertices that is 2880 and then 480 bytes. Comparing whole vectors also fixes
      // the order of the two requests and rules out a third.
      EXPECT_EQ(allocated, (std::vector<size_t>{18 * n * sizeof(float), 3 * n * sizeof(float)}));
      capacity = n;
    } else {
      EXPECT_TRUE(allocated.empty());
      EXPECT_EQ(state.streams.streamBlock, inputBlock);
      EXPECT_EQ(state.outputs.outputBlock, outputBlock);
    }
    // Updated only after the comparisons above, which need the pointers from before this bind.
    inputBlock = state.streams.streamBlock;
    outputBlock = state.outputs.outputBlock;
    ASSERT_NE(inputBlock, nullptr);
    ASSERT_NE(outputBlock, nullptr);
    EXPECT_EQ(state.streams.streamCapacity, capacity);
    EXPECT_EQ(state.outputs.outputCapacity, capacity);
    expectCounts(state, static_cast<size_t>(step.n));
    expectLayout(state, static_cast<size_t>(step.n));
  }
}

// Complements the zero step of the test above: there the blocks already exist and stay, here none
// has ever been made and all pointers must remain null. The node still has to count as bound.
TEST_F(BindingTest, AnEmptyGeometryOnANewNodeAllocatesNothing) {
  std::unique_ptr<skhost::Node> node = newNode();
  connectDrivers(*node, makeMesh(plate()), makeMesh(plate()));
  MPointArray positions;
  alloc_faults::startRecording();
  const Outcome outcome = evaluate(*node, positions);
  // Recording ends before the first ASSERT, so an early return cannot leave it running.
  EXPECT_TRUE(alloc_faults::stopRecording().empty());
  ASSERT_EQ(outcome.status, MStatus::kSuccess) << outcome.errorStream;
  EXPECT_EQ(positions.length(), 0u);
  const SkerrowDeformer& state = stateOf(*node);
  EXPECT_TRUE(state.isBound);
  expectCounts(state, 0);
  EXPECT_EQ(state.streams.streamBlock, nullptr);
  EXPECT_EQ(state.outputs.outputBlock, nullptr);
  EXPECT_EQ(state.streams.streamCapacity, 0u);
  EXPECT_EQ(state.outputs.outputCapacity, 0u);
  for (float* VertexStreams::*array : kInputArrays) EXPECT_EQ(state.streams.*array, nullptr);
  for (float* OutputStreams::*array : kOutputArrays) EXPECT_EQ(state.outputs.*array, nullptr);
}

// ---- Surface binding ---------------------------------------------------------------

// A quad (face 0) and a pentagon (face 1) in the xz plane. Triangle k of a
// face with corners v0 ... is (v0, vk+1, vk+2).
Mesh quadAndPentagon() {
  Mesh mesh;
  // Flat x, y, z triples: points 0 to 3 are the quad, x from 0 to 2, and points 4 to 8 the
  // pentagon, x from 4 to 6. The faces share no point and have a gap between them, so a corner
  // index alone tells which face was hit.
  mesh.points = {0, 0, 0, 0, 0, 2, 2, 0, 2, 2, 0, 0, 4, 0, 0, 4, 0, 2, 5, 0, 3, 6, 0, 2, 6, 0, 0};
  mesh.faceCounts = {4, 5};
  mesh.faceVertices = {0, 1, 2, 3, 4, 5, 6, 7, 8};
  return mesh;
}

// The triangle index counts within its face and starts again at 0 for the next one, while the
// corners are point indices of the whole mesh. Triangle 2 of the pentagon is therefore (4, 7, 8).
struct Landing {
  int triangleIndex;
  int corners[3];
};

struct SurfaceCase {
  const char* name;
  MPoint query;
  int faceIndex;
  std::vector<Landing> accepted;  // more than one where triangles tie
  MPoint landing;
};

// The landing point that a record describes on the rest points.
MPoint landingOf(const BindRecord& r, const MPointArray& rest) {
  // u weighs corner0, v corner1, and the remainder corner2. For the query (1.5, 1, 0.5) on
  // triangle (0, 2, 3), u = 0.25 and v = 0.25 leave w = 0.5, which gives x = 0.25 * 2 + 0.5 * 2 =
  // 1.5 and z = 0.25 * 2 = 0.5.
  const double w = 1.0 - r.u - r.v;
  const MPoint& a = rest[r.corner0];
  const MPoint& b = rest[r.corner1];
  const MPoint& c = rest[r.corner2];
  return MPoint(r.u * a.x + r.v * b.x + w * c.x, r.u * a.y + r.v * b.y + w * c.y,
                r.u * a.z + r.v * b.z + w * c.z);
}

TEST_F(BindingTest, EveryVertexIsBoundToItsClosestTriangle) {
  // The far query lands on point 8, which belongs to triangle 2 alone, so its answer is unique.
  // The query at (1, 1, 1) projects onto the diagonal between points 0 and 2, where both quad
  // triangles are equally close and either may be chosen.
  const SurfaceCase cases[] = {
      {"above a quad", MPoint(1.5, 1, 0.5), 0, {{1, {0, 2, 3}}}, MPoint(1.5, 0, 0.5)},
      {"below a pentagon", MPoint(5.5, -2, 0.5), 1, {{2, {4, 7, 8}}}, MPoint(5.5, 0, 0.5)},
      {"over a pentagon's middle", MPoint(5, 1, 1.5), 1, {{1, {4, 6, 7}}}, MPoint(5, 0, 1.5)},
      {"far away", MPoint(1000, 500, -3000), 1, {{2, {4, 7, 8}}}, MPoint(6, 0, 0)},
      {"over an edge two triangles share",
       MPoint(1, 1, 1),
       0,
       {{0, {0, 1, 2}}, {1, {0, 2, 3}}},
       MPoint(1, 0, 1)},
  };
  const Mesh rest = quadAndPentagon();
  std::unique_ptr<skhost::Node> node = newNode();
  connectDrivers(*node, makeMesh(rest), makeMesh(rest));
  MPointArray positions;
  // All queries are vertices of a single geometry, so record i belongs to case i.
  for (const SurfaceCase& c : cases) positions.append(c.query);
  ASSERT_TRUE(evaluate(*node, positions).status);

  const SkerrowDeformer& state = stateOf(*node);
  ASSERT_EQ(state.bindTable.size(), std::size(cases));
  for (size_t i = 0; i < std::size(cases); ++i) {
    const SurfaceCase& c = cases[i];
    SCOPED_TRACE(c.name);
    const BindRecord& r = state.bindTable[i];
    EXPECT_EQ(r.faceIndex, c.faceIndex);
    bool found = false;
    // The corners are compared only with the accepted triangle that has the recorded index; if
    // none has it, found stays false and the case fails below.
    for (const Landing& l : c.accepted) {
      if (l.triangleIndex != r.triangleIndex) continue;
      found = true;
      EXPECT_EQ(r.corner0, l.corners[0]);
      EXPECT_EQ(r.corner1, l.corners[1]);
      EXPECT_EQ(r.corner2, l.corners[2]);
    }
    EXPECT_TRUE(found) << "triangle " << r.triangleIndex;
    // The landing point is rebuilt from the record because u and v depend on which triangle won a
    // tie, while the point they describe does not.
    const MPoint landing = landingOf(r, skerrow_test::pointArray(rest.points));
    EXPECT_NEAR(landing.x, c.landing.x, 1e-6);
    EXPECT_NEAR(landing.y, c.landing.y, 1e-6);
    EXPECT_NEAR(landing.z, c.landing.z, 1e-6);
    // Exact comparison: the streams must carry the same weights as the record, not recomputed
    // ones.
    EXPECT_EQ(state.streams.baryU[i], r.u);
    EXPECT_EQ(state.streams.baryV[i], r.v);
    EXPECT_EQ(state.streams.bindX[i], static_cast<float>(c.query.x));
    EXPECT_EQ(state.streams.bindY[i], static_cast<float>(c.query.y));
    EXPECT_EQ(state.streams.bindZ[i], static_cast<float>(c.query.z));
  }
  EXPECT_EQ(state.largestCorner, 8);
}

struct SpaceCase {
  const char* name;
  bool useTransform;
  MMatrix restMatrix;  // places the rest mesh in world space
  int faceIndex;
  MPoint bind;    // the stored bind position
  double height;  // above the landing point, along the rest normal
};

using BindSpaceTest = CaseTest<SpaceCase>;

// One vertex at (1, 1, 0.25) whose world matrix takes it to (5, 2, 0.5).
TEST_P(BindSpaceTest, FollowsUseTransform) {
  const SpaceCase& c = GetParam();
  // Maya multiplies row vectors from the left, so the scaling acts first: (1, 1, 0.25) becomes (2,
  // 2, 0.5) and then (5, 2, 0.5). In the other order x would be 8.
  const MMatrix world = scaling(2, 2, 2) * translation(3, 0, 0);
  std::unique_ptr<skhost::Node> node = newNode();
  ASSERT_TRUE(node->setBool("use_transform", c.useTransform));
  const MObject rest = makeMesh(quadAndPentagon(), c.restMatrix);
  connectDrivers(*node, rest, rest);
  MPointArray positions;
  positions.append(MPoint(1, 1, 0.25));
  ASSERT_TRUE(evaluate(*node, positions, world).status);

  const SkerrowDeformer& state = stateOf(*node);
  ASSERT_EQ(state.bindTable.size(), 1u);
  EXPECT_EQ(state.bindTable[0].faceIndex, c.faceIndex);
  EXPECT_EQ(state.streams.bindX[0], static_cast<float>(c.bind.x));
  EXPECT_EQ(state.streams.bindY[0], static_cast<float>(c.bind.y));
  EXPECT_EQ(state.streams.bindZ[0], static_cast<float>(c.bind.z));
  // The landing point lies straight below the vertex, so the whole offset is along the normal,
  // which is stored in localY.
  EXPECT_NEAR(state.streams.localX[0], 0.0, 1e-6);
  EXPECT_NEAR(state.streams.localY[0], c.height, 1e-6);
  EXPECT_NEAR(state.streams.localZ[0], 0.0, 1e-6);
}

// Each case gives a different mix of face and height. In world space the vertex is at x = 5, over
// the pentagon at height 2; in object space it is at x = 1, over the quad at height 1. Moving the
// rest mesh by -4 brings the pentagon under x = 1, which shows that the mesh's own matrix counts
// even with use_transform off.
INSTANTIATE_TEST_SUITE_P(
    Binding, BindSpaceTest,
    testing::Values(SpaceCase{"world_space", true, MMatrix::identity, 1, MPoint(5, 2, 0.5), 2.0},
                    SpaceCase{"object_space", false, MMatrix::identity, 0, MPoint(1, 1, 0.25), 1.0},
                    SpaceCase{"object_space_against_a_placed_rest_mesh", false,
                              translation(-4, 0, 0), 1, MPoint(1, 1, 0.25), 1.0}),
    CaseName());

// ---- Rest-frame encoding -------------------------------------------------------------

TEST_F(BindingTest, TheWorkedFrameStoresTheWorkedLocalCoordinates) {
  // Rest triangle c0 = (1, 0, 0), c1 = (0, 0, 0), c2 = (0, 0, 1): normal
  // (0, 1, 0), first axis (0, 0, -1), third axis (-1, 0, 0).
  struct Vertex {
    MPoint position;
    float u, v;
    MPoint local;
  };
  // The first three vertices each isolate one axis. The second, (-1, 0, 0.5), is outside the
  // triangle and lands on the edge c1 c2 at (0, 0, 0.5), so its offset (-1, 0, 0) is 1 along the
  // third axis. The third lands at (0.5, 0, 0) and is 1 along the first axis.
  const Vertex vertices[] = {
      {MPoint(0.25, 2, 0.5), 0.25f, 0.25f, MPoint(0, 2, 0)},
      {MPoint(-1, 0, 0.5), 0.0f, 0.5f, MPoint(0, 0, 1)},
      {MPoint(0.5, 0, -1), 0.5f, 0.5f, MPoint(1, 0, 0)},
      {MPoint(0.25, -3, 0.25), 0.25f, 0.5f, MPoint(0, -3, 0)},  // below the triangle
      {MPoint(0.2, 0, 0.3), 0.2f, 0.5f, MPoint(0, 0, 0)},       // on it
  };
  const MObject rest = makeMesh(polygonMesh({MPoint(1, 0, 0), MPoint(0, 0, 0), MPoint(0, 0, 1)}));
  std::unique_ptr<skhost::Node> node = newNode();
  connectDrivers(*node, rest, rest);
  MPointArray positions;
  for (const Vertex& v : vertices) positions.append(v.position);
  ASSERT_TRUE(evaluate(*node, positions).status);

  const SkerrowDeformer& state = stateOf(*node);
  for (size_t i = 0; i < std::size(vertices); ++i) {
    const Vertex& v = vertices[i];
    SCOPED_TRACE("vertex " + std::to_string(i));
    const BindRecord& r = state.bindTable[i];
    EXPECT_EQ(r.faceIndex, 0);
    EXPECT_EQ(r.triangleIndex, 0);
    EXPECT_EQ(r.corner0, 0);
    EXPECT_EQ(r.corner1, 1);
    EXPECT_EQ(r.corner2, 2);
    EXPECT_NEAR(r.u, v.u, 1e-7);
    EXPECT_NEAR(r.v, v.v, 1e-7);
    EXPECT_NEAR(state.streams.localX[i], v.local.x, 1e-6);
    EXPECT_NEAR(state.streams.localY[i], v.local.y, 1e-6);
    EXPECT_NEAR(state.streams.localZ[i], v.local.z, 1e-6);
    EXPECT_EQ(state.streams.bindX[i], static_cast<float>(v.position.x));
    EXPECT_EQ(state.streams.bindY[i], static_cast<float>(v.position.y));
    EXPECT_EQ(state.streams.bindZ[i], static_cast<float>(v.position.z));
    // This test sets no weights, and each vertex is then stored with full weight.
    EXPECT_EQ(state.streams.vertexWeight[i], 1.0f);
  }
}

// On the worked triangle the frame is axis-aligned and the landing point is
// (u, 0, r), so a vertex p is stored as (r - p.z, p.y, u - p.x), each
// difference taken once in double and narrowed. Vertices whose p.z lies
// close to r show r to the last bit: it must be 1 - u - v in float.
TEST_F(BindingTest, TheCornerTwoWeightIsTakenInSinglePrecision) {
  const MPoint vertices[] = {MPoint(0.1, 0.5, 0.3), MPoint(0.3, -0.25, 0.1), MPoint(0.05, 1.0, 0.7),
                             MPoint(0.45, 2.0, 0.15)};
  const MObject rest = makeMesh(polygonMesh({MPoint(1, 0, 0), MPoint(0, 0, 0), MPoint(0, 0, 1)}));
  std::unique_ptr<skhost::Node> node = newNode();
  connectDrivers(*node, rest, rest);
  MPointArray positions;
  for (const MPoint& p : vertices) positions.append(p);
  ASSERT_TRUE(evaluate(*node, positions).status);

  const SkerrowDeformer& state = stateOf(*node);
  // Guards the test against proving nothing: if float and double r gave the same stored value for
  // every vertex, the comparisons below would pass with either.
  int telling = 0;  // vertices whose stored value a double r would change
  for (size_t i = 0; i < std::size(vertices); ++i) {
    SCOPED_TRACE("vertex " + std::to_string(i));
    const MPoint& p = vertices[i];
    const BindRecord& record = state.bindTable[i];
    // r is the landing point's z only while corner 2 is the point (0, 0, 1), so the formulas below
    // depend on this.
    ASSERT_EQ(record.corner2, 2);
    // The grouping matters, since each float subtraction rounds. For the first vertex r is close
    // to 0.3 and so is p.z, so the difference is little more than rounding error and a change in
    // the last bit of r shows.
    const float r = (1.0f - record.u) - record.v;
    const double rInDouble = 1.0 - static_cast<double>(record.u) - static_cast<double>(record.v);
    // Compared exactly, so widening, subtracting and narrowing must happen in this order;
    // subtracting in float would round p.z first.
    EXPECT_EQ(state.streams.localX[i], static_cast<float>(static_cast<double>(r) - p.z));
    EXPECT_EQ(state.streams.localY[i], static_cast<float>(p.y));
    EXPECT_EQ(state.streams.localZ[i], static_cast<float>(static_cast<double>(record.u) - p.x));
    if (static_cast<float>(rInDouble - p.z) != static_cast<float>(static_cast<double>(r) - p.z))
      ++telling;
  }
  EXPECT_GT(telling, 0) << "no vertex tells a float r from a double one";
}

TEST_F(BindingTest, WeightsAreSampledAtBindTimeOnly) {
  constexpr int n = 12;
  auto weights = [](float scale) {
    std::vector<float> w;
    // The vertex index sets the weight, so vertex 6 gets 0.5, 0.25 and 1.0 in the three sets. The
    // third set goes beyond 1, up to 22 / 12, and is expected back unclamped.
    for (int i = 0; i < n; ++i) w.push_back(scale * static_cast<float>(i) / n);
    return w;
  };
  const std::vector<float> first = weights(1.0f), second = weights(0.5f), third = weights(2.0f);
  const MPointArray geometry = plateGeometry(n);
  // Every vertex moves up by twice its weight.
  auto expected = [&geometry](const std::vector<float>& w) {
    MPointArray out = geometry;
    // The factor 2.0 is the height by which the driver mesh is raised below; the two must change
    // together.
    for (unsigned int i = 0; i < out.length(); ++i) out[i].y += 2.0 * w[i];
    return out;
  };
  std::unique_ptr<skhost::Node> node = newNode(false);
  connectDrivers(*node, makeMesh(plate()), makeMesh(plate(), translation(0, 2, 0)));
  auto run = [&](unsigned int multiIndex) {
    // evaluate writes the result into the array it is given, so each run starts from a fresh copy
    // of the undeformed geometry.
    MPointArray positions = geometry;
    EXPECT_TRUE(evaluate(*node, positions, MMatrix::identity, multiIndex).status);
    return positions;
  };
  auto stored = [&node] {
    const SkerrowDeformer& state = stateOf(*node);
    return std::vector<float>(state.streams.vertexWeight,
                              state.streams.vertexWeight + state.vertexCount);
  };

  // The node has not been bound yet, so this first run binds even though loading of rest positions
  // has not been switched on.
  ASSERT_TRUE(node->setWeights(0, first));
  EXPECT_TRUE(pointsNear(run(0), expected(first), 2e-6));
  EXPECT_EQ(stored(), first);

  ASSERT_TRUE(node->setWeights(0, second));  // repainted: no effect until a bind
  EXPECT_TRUE(pointsNear(run(0), expected(first), 2e-6));
  EXPECT_EQ(stored(), first);

  // With this switch on, the next evaluation binds again and picks up the repainted weights. It
  // stays on, so the run for geometry 1 below binds as well.
  ASSERT_TRUE(node->setBool("autoLoadRest_Positions", true));
  EXPECT_TRUE(pointsNear(run(0), expected(second), 2e-6));
  EXPECT_EQ(stored(), second);

  // The weights are those of the geometry being bound.
  ASSERT_TRUE(node->setWeights(1, third));
  // Geometry 0 still has the second set, so a bind that always read index 0 would fail here.
  EXPECT_TRUE(pointsNear(run(1), expected(third), 2e-6));
  EXPECT_EQ(stored(), third);
}

}  // namespace

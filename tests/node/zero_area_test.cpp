// Rest triangles of zero area as the kernel sees them: which they are, and
// that no vertex is bound to one while the rest mesh has a triangle the
// kernel can build a frame on.

#include <gtest/gtest.h>
#include <maya/MMeshIntersector.h>
#include <maya/MPointArray.h>
#include <skhost/runtime.h>

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include "kernel/frame_rule.h"
#include "node_harness.h"
#include "scene.h"

namespace {

using namespace node_test;
using node_test::operator<<;
using skerrow_test::makeMesh;
using skerrow_test::pointArray;

using ZeroAreaTest = NodeTest;

// The largest distance between a point and where it was, over all points.
double largestMove(const MPointArray& a, const MPointArray& b) {
  double largest = 0.0;
  for (unsigned int i = 0; i < a.length(); ++i) largest = std::max(largest, (a[i] - b[i]).length());
  return largest;
}

struct ScaleCase {
  const char* name;
  double scale;  // of the one rest triangle's edges
  bool zeroArea;
};

using KernelZeroAreaTest = CaseTest<ScaleCase>;

// One right triangle of legs `scale`, far from the origin as cages are, and
// points off it in every direction: beside a corner, over an edge, above
// the inside. Bound to the one triangle there is, each comes back in the
// rest pose exactly when the rule says the kernel can build its frame.
TEST_P(KernelZeroAreaTest, IsWhereTheRestPoseMovesAVertex) {
  const ScaleCase& c = GetParam();
  const double s = c.scale;
  const double o[3] = {3 * s, -2 * s, 5 * s};
  Mesh rest;
  rest.points = {o[0], o[1], o[2], o[0] + s, o[1], o[2], o[0], o[1], o[2] + s};
  rest.faceCounts = {3};
  rest.faceVertices = {0, 1, 2};
  ASSERT_EQ(skerrow::kernelSeesZeroArea(&rest.points[0], &rest.points[3], &rest.points[6]),
            c.zeroArea);

  MPointArray positions;
  positions.append(MPoint(o[0] - s, o[1] + s, o[2] - s));
  positions.append(MPoint(o[0] + 0.5 * s, o[1] - 0.5 * s, o[2] - 0.5 * s));
  positions.append(MPoint(o[0] + 0.25 * s, o[1] + 2 * s, o[2] + 0.25 * s));
  const MPointArray bound = positions;
  std::unique_ptr<skhost::Node> node = newNode();
  connectDrivers(*node, makeMesh(rest), makeMesh(rest));
  ASSERT_TRUE(evaluate(*node, positions).status);
  const double move = largestMove(positions, bound) / s;
  if (c.zeroArea)
    EXPECT_GT(move, 0.1);
  else
    EXPECT_LT(move, 1e-5);
}

INSTANTIATE_TEST_SUITE_P(Scales, KernelZeroAreaTest,
                         testing::Values(ScaleCase{"unit", 1.0, false},
                                         ScaleCase{"a_thousandth", 1e-3, false},
                                         ScaleCase{"a_hundred_thousandth", 1e-5, false},
                                         ScaleCase{"a_hundred_thousand", 1e5, false},
                                         // The binormal's squared length underflows a float.
                                         ScaleCase{"a_billionth", 1e-9, true},
                                         ScaleCase{"e_minus_30", 1e-30, true},
                                         // ... or overflows it.
                                         ScaleCase{"a_hundred_million", 1e8, true}),
                         CaseName());

TEST(KernelZeroAreaRuleTest, CollinearCornersAreZeroAreaUpToTheFloatsRounding) {
  const struct {
    const char* name;
    double a[3], b[3], c[3];
    bool zero;
  } cases[] = {
      {"a triangle", {0, 0, 0}, {1, 0, 0}, {0, 1, 0}, false},
      {"a sliver a thousandth high", {0, 0, 0}, {1, 0, 0}, {0.5, 1e-3, 0}, false},
      {"decimal corners on one line", {0, 0, 0}, {0.1, 0.2, 0.3}, {0.3, 0.6, 0.9}, true},
      {"a sliver within float rounding", {0, 0, 0}, {1, 0, 0}, {0.5, 1e-7, 0}, true},
      {"two corners in one", {1, 1, 1}, {1, 1, 1}, {2, 0, 0}, true},
      {"three corners in one", {0, 0, 0}, {0, 0, 0}, {0, 0, 0}, true},
      {"corners apart in double, one in float", {1, 0, 0}, {1 + 1e-12, 0, 0}, {1, 1, 0}, true},
      {"a corner beyond float range", {0, 0, 0}, {1e39, 0, 0}, {0, 1, 0}, true},
  };
  for (const auto& c : cases)
    EXPECT_EQ(skerrow::kernelSeesZeroArea(c.a, c.b, c.c), c.zero) << c.name;
}

// A unit quad in the xz plane and, just off its +x side, a triangle of
// three corners on one line, closer to the first vertex than the quad is.
Mesh quadWithALine() {
  Mesh mesh;
  mesh.points = {0, 0, 0, 0, 0, 1, 1, 0, 1, 1, 0, 0, 1.5, 0.2, 0.3, 1.5, 0.4, 0.5, 1.5, 0.6, 0.7};
  mesh.faceCounts = {4, 3};
  mesh.faceVertices = {0, 1, 2, 3, 4, 5, 6};
  return mesh;
}

TEST_F(ZeroAreaTest, AVertexClosestToIsBoundToTheClosestTriangleOfNonZeroArea) {
  const Mesh rest = quadWithALine();
  // The first is closest to the line of corners, the others to the quad.
  const MPointArray bound = pointArray({1.6, 0.4, 0.4, 0.5, 0.3, 0.5, 0.2, -0.4, 0.9});
  std::unique_ptr<skhost::Node> node = newNode(false);
  connectDrivers(*node, makeMesh(rest), makeMesh(rest));
  MPointArray positions = bound;
  const Outcome first = evaluate(*node, positions);
  ASSERT_TRUE(first.status) << first.errorStream;
  EXPECT_TRUE(first.messages.empty());
  // The rest pose moves nothing: before, the first vertex was snapped onto
  // the line.
  EXPECT_TRUE(pointsNear(positions, bound, 1e-6));

  const SkerrowDeformer& state = stateOf(*node);
  const BindRecord& r = state.bindTable[0];
  EXPECT_EQ(r.faceIndex, 0);
  // The quad's closest point to (1.6, 0.4, 0.4) is on its x = 1 edge, in
  // its second triangle (0, 2, 3): (1, 0, 0.4) = 0.4 * corner 2 + 0.6 * corner 3.
  EXPECT_EQ(r.triangleIndex, 1);
  EXPECT_EQ((std::vector<int>{r.corner0, r.corner1, r.corner2}), (std::vector<int>{0, 2, 3}));
  EXPECT_NEAR(r.u, 0.0, 1e-7);
  EXPECT_NEAR(r.v, 0.4, 1e-7);
  EXPECT_EQ(state.largestCorner, 6);

  // It follows the quad: moved as one, every vertex moves with it.
  Mesh moved = rest;
  for (size_t i = 0; i < moved.points.size(); i += 3) moved.points[i + 1] += 2.0;
  connectDrivers(*node, makeMesh(rest), makeMesh(moved));
  positions = bound;
  ASSERT_TRUE(evaluate(*node, positions).status);
  MPointArray expected = bound;
  for (unsigned int i = 0; i < expected.length(); ++i) expected[i].y += 2.0;
  EXPECT_TRUE(pointsNear(positions, expected, 1e-5));
}

// A bumpy plate and, scattered among the geometry over it, triangles of
// three corners in one. Every vertex closest to one of those lands where
// the host's own closest-point query on the plate alone puts it.
TEST_F(ZeroAreaTest, TheTriangleFoundIsTheClosestOfNonZeroAreaAsTheHostFindsIt) {
  Mesh plateOnly = plate();
  for (size_t i = 0; i < plateOnly.points.size(); i += 3)
    plateOnly.points[i + 1] =
        0.3 * std::sin(1.7 * plateOnly.points[i]) * std::cos(1.3 * plateOnly.points[i + 2]);
  Mesh rest = plateOnly;
  const MPointArray spots =
      skerrow_test::scatterPoints(40, MPoint(0.2, 0.5, 0.2), MPoint(3.8, 1.5, 3.8), 7);
  for (unsigned int k = 0; k < spots.length(); ++k) {
    const int first = static_cast<int>(rest.vertexCount());
    for (int corner = 0; corner < 3; ++corner)
      rest.points.insert(rest.points.end(), {spots[k].x, spots[k].y, spots[k].z});
    rest.faceCounts.push_back(3);
    rest.faceVertices.insert(rest.faceVertices.end(), {first, first + 1, first + 2});
  }
  const MPointArray bound = plateGeometry(2000, 3);
  std::unique_ptr<skhost::Node> node = newNode(false);
  connectDrivers(*node, makeMesh(rest), makeMesh(rest));
  MPointArray positions = bound;
  ASSERT_TRUE(evaluate(*node, positions).status);
  EXPECT_TRUE(pointsNear(positions, bound, 1e-5));

  MObject plateMesh = makeMesh(plateOnly);
  MMeshIntersector host;
  ASSERT_TRUE(host.create(plateMesh));
  MObject restMesh = makeMesh(rest);
  MMeshIntersector whole;
  ASSERT_TRUE(whole.create(restMesh));
  const MPointArray restPoints = pointArray(rest.points);
  const SkerrowDeformer& state = stateOf(*node);
  int mended = 0;
  for (unsigned int i = 0; i < bound.length(); ++i) {
    const BindRecord& r = state.bindTable[i];
    ASSERT_LT(r.faceIndex, 16) << "vertex " << i << " is bound to a zero-area triangle";
    MPointOnMesh hit;
    ASSERT_TRUE(host.getClosestPoint(bound[i], hit));
    const double u = r.u, v = r.v, w = 1.0 - u - v;
    const MPoint& a = restPoints[r.corner0];
    const MPoint& b = restPoints[r.corner1];
    const MPoint& c = restPoints[r.corner2];
    const MPoint landing(u * a.x + v * b.x + w * c.x, u * a.y + v * b.y + w * c.y,
                         u * a.z + v * b.z + w * c.z);
    EXPECT_NEAR((bound[i] - landing).length(), (bound[i] - hit.point()).length(), 1e-6)
        << "vertex " << i;
    MPointOnMesh closest;
    ASSERT_TRUE(whole.getClosestPoint(bound[i], closest));
    mended += closest.faceIndex() >= 16;
  }
  EXPECT_GT(mended, 100);
}

TEST_F(ZeroAreaTest, WithoutATriangleOfNonZeroAreaTheBindingIsTheClosestTriangle) {
  // The quad scaled to 1e-30: no triangle has an area the kernel can use.
  Mesh rest = quadWithALine();
  rest.faceCounts = {4};
  rest.faceVertices = {0, 1, 2, 3};
  rest.points.resize(12);
  for (double& x : rest.points) x *= 1e-30;
  MPointArray positions = pointArray({2e-30, 1e-30, 0.5e-30});
  std::unique_ptr<skhost::Node> node = newNode(false);
  connectDrivers(*node, makeMesh(rest), makeMesh(rest));
  ASSERT_TRUE(evaluate(*node, positions).status);
  const BindRecord& r = stateOf(*node).bindTable[0];
  EXPECT_EQ(r.faceIndex, 0);
  EXPECT_EQ(r.triangleIndex, 1);
}

TEST_F(ZeroAreaTest, TiesGoToTheLowestPolygon) {
  // A line of corners beside the vertex, and a quad below and one above,
  // whose nearest corners are equally far from it.
  Mesh rest;
  rest.points = {0, -1, 0, 0, -1, 1, 1, -1, 1, 1,    -1, 0, 0,    1,  0, 0,   1,
                 1, 1,  1, 1, 1,  1, 0, -1, 0, -0.9, -1, 0, -0.8, -1, 0, -0.7};
  rest.faceCounts = {3, 4, 4};
  rest.faceVertices = {8, 9, 10, 4, 5, 6, 7, 0, 1, 2, 3};
  const MPointArray bound = pointArray({-1, 0, -1});
  MPointArray positions = bound;
  std::unique_ptr<skhost::Node> node = newNode(false);
  connectDrivers(*node, makeMesh(rest), makeMesh(rest));
  ASSERT_TRUE(evaluate(*node, positions).status);
  const BindRecord& r = stateOf(*node).bindTable[0];
  EXPECT_EQ(r.faceIndex, 1);
  EXPECT_EQ(r.triangleIndex, 0);
  EXPECT_EQ(r.corner0, 4);
  EXPECT_EQ(r.u, 1.0f);
  EXPECT_TRUE(pointsNear(positions, bound, 1e-6));
}

}  // namespace

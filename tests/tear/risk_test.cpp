#include "tear/risk.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

namespace skerrow::tear {
namespace {

using Ids = std::vector<std::uint32_t>;

TEST(ZeroAreaTest, CollinearCornersUpToRoundingAndScalesNoFloatHolds) {
  const struct {
    double a[3], b[3], c[3];
    bool zero;
  } cases[] = {
      {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}, false},
      {{0, 0, 0}, {1e-4, 0, 0}, {0, 1e-4, 0}, false},  // small, but a triangle
      // Tiny: the frame the kernel builds on it underflows its floats.
      {{0, 0, 0}, {1e-9, 0, 0}, {0, 1e-9, 0}, true},
      {{0, 0, 0}, {0.1, 0.2, 0.3}, {0.3, 0.6, 0.9}, true},
      {{1, 1, 1}, {1, 1, 1}, {2, 0, 0}, true},
      {{0, 0, 0}, {0, 0, 0}, {0, 0, 0}, true},
  };
  for (const auto& c : cases) EXPECT_EQ(zeroArea(c.a, c.b, c.c), c.zero);
}

// A driver of two triangles side by side in the xz plane, its box 2 x 0 x
// 1 (diagonal sqrt 5), and a degenerate third one; geometry vertices above
// it, bound by hand.
struct Fixture {
  Binding binding;
  MeshEdges edges;
};

Fixture fixture() {
  Fixture f;
  Binding& b = f.binding;
  b.driverPoints = {0, 0, 0, 1, 0, 0, 0, 0, 1, 2, 0, 0, 2, 0, 1, 1, 0, 1};
  // Triangle 0: 0 1 2 (centre 1/3, 0, 1/3); triangle 1: 1 3 4 (centre 5/3,
  // 0, 1/3); triangle 2: 0 1 3, all on the x axis.
  const int corners[3][3] = {{0, 1, 2}, {1, 3, 4}, {0, 1, 3}};
  // Vertex: its triangle, position and landing point.
  const struct {
    int triangle;
    double point[3], landing[3];
  } vertices[] = {{0, {0.2, 0.3, 0.2}, {0.2, 0, 0.2}},
                  {0, {0.4, 0.3, 0.2}, {0.4, 0, 0.2}},
                  {1, {1.6, 0.1, 0.2}, {1.6, 0, 0.2}},
                  {2, {0.5, 1.5, 0.0}, {0.5, 0, 0}}};
  for (const auto& v : vertices) {
    b.triangles.push_back(v.triangle);
    b.corners.insert(b.corners.end(), corners[v.triangle], corners[v.triangle] + 3);
    b.points.insert(b.points.end(), v.point, v.point + 3);
    b.landing.insert(b.landing.end(), v.landing, v.landing + 3);
  }
  // Edges 0-1 (one triangle), 1-2 (two) and 2-3.
  f.edges = meshEdges({2, 2, 2}, {0, 1, 1, 2, 2, 3}, 4);
  return f;
}

TEST(TearRiskTest, WithoutAPoseTheNominalTurnOpensEdgesBetweenTriangles) {
  const Fixture f = fixture();
  const TearRisk risk = tearRisk(f.edges, f.binding);
  EXPECT_DOUBLE_EQ(risk.driverSize, std::sqrt(5.0));
  EXPECT_FALSE(risk.posed);
  const double turn = kNominalTurn / std::sqrt(5.0);  // radians per unit of distance
  // 1-2: offsets 0.3 and 0.1, centres 4/3 apart, the edge (1.2, -0.2, 0).
  const double e12 = 1 + turn * (4.0 / 3.0) * (0.3 + 0.1) / 2 / std::sqrt(1.48);
  // 2-3: offsets 0.1 and 1.5; centres (5/3, 0, 1/3) and (1, 0, 0); the
  // edge (-1.1, 1.4, -0.2).
  const double e23 =
      1 + turn * std::hypot(2.0 / 3.0, 1.0 / 3.0) * (0.1 + 1.5) / 2 / std::sqrt(3.21);
  ASSERT_EQ(risk.risk.size(), 4u);
  EXPECT_FLOAT_EQ(risk.risk[0], 1.0f);  // its one neighbour follows its triangle
  EXPECT_FLOAT_EQ(risk.risk[1], static_cast<float>(e12));
  EXPECT_FLOAT_EQ(risk.risk[2], static_cast<float>(std::max(e12, e23)));
  EXPECT_FLOAT_EQ(risk.risk[3], static_cast<float>(e23));
  EXPECT_EQ(risk.degenerate, Ids{3});
  Ids above;
  for (std::uint32_t v = 0; v < 4; ++v)
    if (risk.risk[v] > kRiskWarning) above.push_back(v);
  EXPECT_EQ(risk.flagged, above);
  EXPECT_FALSE(risk.flagged.empty());
  for (std::size_t level = 0; level < kRiskLevelCount; ++level) {
    std::size_t count = 0;
    for (float r : risk.risk) count += r > kRiskLevels[level];
    EXPECT_EQ(risk.past[level], count) << "level " << kRiskLevels[level];
  }
}

TEST(TearRiskTest, GrowsWithTheOffsetAndNotWithTheScale) {
  Fixture f = fixture();
  const TearRisk before = tearRisk(f.edges, f.binding);
  // Everything ten times as big: the same risk.
  Fixture big = fixture();
  for (auto* points : {&big.binding.driverPoints, &big.binding.points, &big.binding.landing})
    for (double& x : *points) x *= 10;
  const TearRisk scaled = tearRisk(big.edges, big.binding);
  for (std::size_t v = 0; v < 4; ++v) EXPECT_FLOAT_EQ(scaled.risk[v], before.risk[v]);
  // Vertex 2 twice as far above its triangle.
  f.binding.points[3 * 2 + 1] = 0.2;
  EXPECT_GT(tearRisk(f.edges, f.binding).risk[1], before.risk[1]);
}

// A hinge along the z axis: triangle 0 on the -x side, triangle 1 on the
// +x side, both in the xz plane; vertex 0 at 0.1 above the first, vertex
// 1 at 0.1 above the second, an edge of 0.2 between them across the hinge.
Fixture hinge() {
  Fixture f;
  Binding& b = f.binding;
  b.driverPoints = {0, 0, 0, 0, 0, 1, -1, 0, 0, 1, 0, 0};
  const int corners[2][3] = {{0, 1, 2}, {0, 3, 1}};
  const double x[2] = {-0.1, 0.1};
  for (int v = 0; v < 2; ++v) {
    b.triangles.push_back(v);
    b.corners.insert(b.corners.end(), corners[v], corners[v] + 3);
    b.points.insert(b.points.end(), {x[v], 0.1, 0.5});
    b.landing.insert(b.landing.end(), {x[v], 0.0, 0.5});
  }
  f.edges = meshEdges({2}, {0, 1}, 2);
  return f;
}

TEST(TearRiskTest, WithAPoseTheTurnBetweenTheTwoTrianglesOpensTheEdge) {
  const Fixture f = hinge();
  const double quarter = std::acos(0.0);
  // The driver's vertices turned about the z axis: all of them, or those
  // of the +x triangle only (vertex 3, the hinge's two ends staying).
  const auto turned = [&](double angle, bool all) {
    std::vector<double> pose = f.binding.driverPoints;
    for (std::size_t v = 0; v < 4; ++v) {
      if (!all && v != 3) continue;
      const double px = pose[3 * v], py = pose[3 * v + 1];
      pose[3 * v] = px * std::cos(angle) - py * std::sin(angle);
      pose[3 * v + 1] = px * std::sin(angle) + py * std::cos(angle);
    }
    return pose;
  };
  std::vector<double> flat = f.binding.driverPoints;
  flat[3 * 3] = 0.0;  // the +x triangle folded onto its hinge: no area
  const struct {
    const char* name;
    std::vector<double> pose;
    float risk;
  } cases[] = {
      {"at rest", f.binding.driverPoints, 1.0f},
      {"all turned alike", turned(1.0, true), 1.0f},
      // The offset (0, 0.1, 0) of the +x vertex turned a quarter up, seen
      // from the -x triangle, to (-0.1, 0, 0): a gap of (-0.1, -0.1, 0)
      // across the edge of 0.2, and from the other end alike.
      {"folded a quarter turn", turned(quarter, false),
       static_cast<float>(1.0 + std::sqrt(0.02) / 0.2)},
      {"folded flat", flat, 1.0f},
  };
  for (const auto& c : cases) {
    const TearRisk risk = tearRisk(f.edges, f.binding, &c.pose);
    EXPECT_TRUE(risk.posed);
    for (std::size_t v = 0; v < 2; ++v) EXPECT_FLOAT_EQ(risk.risk[v], c.risk) << c.name;
  }
}

TEST(WorstVerticesTest, LargestFirstAndTheLowerIdAmongEquals) {
  const std::vector<float> values = {0.5f, 2.0f, 0.5f, 3.0f, 2.0f};
  EXPECT_EQ(worstVertices(values, 3), (Ids{3, 1, 4}));
  EXPECT_EQ(worstVertices(values, 9), (Ids{3, 1, 4, 0, 2}));
  EXPECT_EQ(worstVertices(values, 0), Ids{});
  EXPECT_EQ(worstVertices({}, 2), Ids{});
}

}  // namespace
}  // namespace skerrow::tear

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
                  {2, {0.5, 0.5, 0.0}, {0.5, 0, 0}}};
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

TEST(TearRiskTest, TheGapATurnOfTheDriverOpensBetweenNeighboursOnOtherTriangles) {
  const Fixture f = fixture();
  const TearRisk risk = tearRisk(f.edges, f.binding);
  EXPECT_DOUBLE_EQ(risk.driverSize, std::sqrt(5.0));
  const double d2 = 5.0;
  // 1-2: offsets 0.3 and 0.1, centres 4/3 apart.
  const double e12 = 100 * (0.3 + 0.1) / 2 * (4.0 / 3.0) / d2;
  // 2-3: offsets 0.1 and 0.5; centres (5/3, 0, 1/3) and (1, 0, 0).
  const double e23 = 100 * (0.1 + 0.5) / 2 * std::hypot(2.0 / 3.0, 1.0 / 3.0) / d2;
  ASSERT_EQ(risk.risk.size(), 4u);
  EXPECT_FLOAT_EQ(risk.risk[0], 0.0f);  // its one neighbour follows its triangle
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

TEST(WorstVerticesTest, LargestFirstAndTheLowerIdAmongEquals) {
  const std::vector<float> values = {0.5f, 2.0f, 0.5f, 3.0f, 2.0f};
  EXPECT_EQ(worstVertices(values, 3), (Ids{3, 1, 4}));
  EXPECT_EQ(worstVertices(values, 9), (Ids{3, 1, 4, 0, 2}));
  EXPECT_EQ(worstVertices(values, 0), Ids{});
  EXPECT_EQ(worstVertices({}, 2), Ids{});
}

}  // namespace
}  // namespace skerrow::tear

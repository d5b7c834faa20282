/*
 * Checks how far posed points stretch or squash a mesh's edges, first for one pose and then over a
 * run of frames. The measure takes edges and rest points once, then gives each vertex the value of
 * its worst edge in a pose. The record keeps those values across the frames added to it, along
 * with a summary per frame. Most expectations are worked by hand; the large grid is compared with
 * a plain serial loop instead.
 */
#include "tear/stretch.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <memory>
#include <vector>

namespace skerrow::tear {
namespace {

std::shared_ptr<const MeshEdges> edgesOf(const std::vector<int>& counts,
                                         const std::vector<int>& ids, std::size_t vertices) {
  return std::make_shared<const MeshEdges>(meshEdges(counts, ids, vertices));
}

// One edge from the origin along x, of length 1 at rest.
TEST(EdgeStretchTest, StretchAndSquashCountAlikeAndTheRatioTellsThemApart) {
  const auto edges = edgesOf({2}, {0, 1}, 2);
  const EdgeStretch measure(edges, {0, 0, 0, 1, 0, 0});
  // Stretch is the larger of the ratio and its inverse, so length 0.5 gives 2 with ratio 0.5. At
  // length 0 the inverse has no finite value, so stretch is capped while the ratio stays 0.
  // Squaring 1e300 overflows a double, and NaN fails every ordered comparison; both must still end
  // at the cap.
  const struct {
    double length;
    float stretch;
    float ratio;
  } cases[] = {{1.0, 1.0f, 1.0f},
               {2.0, 2.0f, 2.0f},
               {0.5, 2.0f, 0.5f},
               {0.1, 10.0f, 0.1f},
               {0.0, kMaxStretch, 0.0f},
               {1e9, kMaxStretch, kMaxStretch},
               {1e300, kMaxStretch, kMaxStretch},
               {std::nan(""), kMaxStretch, kMaxStretch}};
  for (const auto& c : cases) {
    const std::vector<double> pose = {0, 0, 0, 0, c.length, 0};  // turned, too
    std::vector<float> stretch(2), ratio(2);
    measure.measure(pose.data(), stretch.data(), ratio.data());
    for (int v = 0; v < 2; ++v) {
      EXPECT_FLOAT_EQ(stretch[v], c.stretch) << "length " << c.length;
      EXPECT_FLOAT_EQ(ratio[v], c.ratio) << "length " << c.length;
    }
  }
}

TEST(EdgeStretchTest, AVertexTakesItsWorstEdge) {
  // A triangle 0-1-2; vertex 3 has no edge.
  const auto edges = edgesOf({3}, {0, 1, 2}, 4);
  const std::vector<double> rest = {0, 0, 0, 1, 0, 0, 0, 1, 0, 5, 5, 5};
  // 0-1 three times as long, 0-2 a quarter as long, 1-2 less changed.
  const std::vector<double> pose = {0, 0, 0, 3, 0, 0, 0, 0.25, 0, 9, 9, 9};
  std::vector<float> stretch(4), ratio(4);
  EdgeStretch(edges, rest).measure(pose.data(), stretch.data(), ratio.data());
  // Vertex 0 sees factors 3 and 1/4; the squash counts as 4 and wins, and its ratio 0.25 is
  // reported with it. Edge 1-2 grows only about 2.13 times, so vertex 1 keeps 3. Vertex 3 moves
  // but has no edge, so it stays at 1.
  EXPECT_EQ(stretch, (std::vector<float>{4, 3, 4, 1}));
  EXPECT_EQ(ratio, (std::vector<float>{0.25f, 3, 0.25f, 1}));
}

// An edge 0-1 whose ends coincide at rest, and an edge 1-2 of length 1.
TEST(EdgeStretchTest, AnEdgeOfNoRestLengthTearsOnceItsEndsPart) {
  const auto edges = edgesOf({2, 2}, {0, 1, 1, 2}, 3);
  // Edge 0-1 has rest length 0, so a plain division would give 0/0 or infinity. It must count as 1
  // while its ends coincide and as the cap once they part, even by 1e-9.
  const EdgeStretch measure(edges, {0, 0, 0, 0, 0, 0, 1, 0, 0});
  const struct {
    const char* name;
    std::vector<double> pose;
    std::vector<float> stretch;
  } cases[] = {
      {"together", {0, 0, 0, 0, 0, 0, 1, 0, 0}, {1, 1, 1}},
      {"together, moved", {3, 3, 3, 3, 3, 3, 3, 3, 5}, {1, 2, 2}},
      {"parted", {0, 0, 0, 1e-9, 0, 0, 1, 0, 0}, {kMaxStretch, kMaxStretch, 1}},
  };
  for (const auto& c : cases) {
    std::vector<float> stretch(3);
    // The ratio output is optional; null leaves it out.
    measure.measure(c.pose.data(), stretch.data(), nullptr);
    EXPECT_EQ(stretch, c.stretch) << c.name;
  }
}

// A grid of quads, far bigger than a parallel chunk, posed by a wave,
// against the edges measured one by one.
TEST(EdgeStretchTest, AgreesWithEveryEdgeMeasuredAlone) {
  const int side = 300;
  std::vector<int> counts, ids;
  std::vector<double> rest, pose;
  for (int r = 0; r <= side; ++r)
    for (int c = 0; c <= side; ++c) {
      rest.insert(rest.end(), {double(c), 0.0, double(r)});
      pose.insert(pose.end(), {c * (1.0 + 0.3 * std::sin(r * 0.1)), std::sin(c * 0.7), double(r)});
    }
  for (int r = 0; r < side; ++r)
    for (int c = 0; c < side; ++c) {
      const int v = r * (side + 1) + c;
      counts.push_back(4);
      // Ids run row by row with side + 1 vertices in each, so the corners go round the quad: the
      // first one is 0, 1, 302, 301.
      ids.insert(ids.end(), {v, v + 1, v + side + 2, v + side + 1});
    }
  const std::size_t n = rest.size() / 3;
  const auto edges = edgesOf(counts, ids, n);
  std::vector<float> stretch(n);
  EdgeStretch(edges, rest).measure(pose.data(), stretch.data(), nullptr);
  // Starting at 1 loses nothing, since the larger of a ratio and its inverse is never below 1.
  std::vector<double> expected(n, 1.0);
  for (std::size_t e = 0; e < edges->edgeCount(); ++e) {
    const std::size_t a = edges->ends[2 * e], b = edges->ends[2 * e + 1];
    const auto length = [&](const std::vector<double>& p) {
      return std::hypot(p[3 * a] - p[3 * b], p[3 * a + 1] - p[3 * b + 1],
                        p[3 * a + 2] - p[3 * b + 2]);
    };
    const double r = length(pose) / length(rest);
    for (std::size_t v : {a, b}) expected[v] = std::max({expected[v], r, 1.0 / r});
  }
  // The tolerance is relative because the results are floats and the expected values doubles.
  for (std::size_t v = 0; v < n; ++v) ASSERT_NEAR(stretch[v], expected[v], 1e-5 * expected[v]);
}

TEST(StretchRecordTest, KeepsEachVertexsWorstFrameAndEachFramesWorstVertex) {
  // A path 0-1-2 along x, edges of length 1.
  const auto edges = edgesOf({2, 2}, {0, 1, 1, 2}, 3);
  StretchRecord record(edges, {0, 0, 0, 1, 0, 0, 2, 0, 0});
  // Before any frame is added the record reads as unstretched, with frame 0 as the worst.
  EXPECT_EQ(record.worst().frame, 0);
  EXPECT_FLOAT_EQ(record.worst().stretch, 1.0f);
  EXPECT_EQ(record.stretch(), (std::vector<float>{1, 1, 1}));

  const std::vector<double> frame1 = {0, 0, 0, 3, 0, 0, 4, 0, 0};    // 0-1 x3
  const std::vector<double> frame2 = {0, 0, 0, 1, 0, 0, 1.2, 0, 0};  // 1-2 x0.2
  const std::vector<double> frame3 = {0, 0, 0, 1, 0, 0, 2, 0, 0};    // at rest
  record.add(1, frame1.data());
  record.add(2, frame2.data());
  record.add(3, frame3.data());
  // Frame 2 squashes edge 1-2 to 0.2, which counts as 5 and replaces vertex 1's earlier 3. Vertex
  // 0 touches only edge 0-1, back at rest by then, so it keeps frame 1.
  EXPECT_EQ(record.stretch(), (std::vector<float>{3, 5, 5}));
  // The ratio belongs to the frame of the worst stretch; it is not a maximum of its own.
  EXPECT_EQ(record.ratio(), (std::vector<float>{3, 0.2f, 0.2f}));
  EXPECT_EQ(record.frameOf(), (std::vector<int>{1, 2, 2}));

  // Frame 3 changes no vertex's worst value but still gets its own entry.
  ASSERT_EQ(record.frames().size(), 3u);
  const FrameStretch& f1 = record.frames()[0];
  EXPECT_EQ(f1.frame, 1);
  EXPECT_FLOAT_EQ(f1.stretch, 3.0f);
  EXPECT_EQ(f1.vertex, 0u);   // 0 and 1 tie; the lower id
  EXPECT_EQ(f1.past[0], 2u);  // past 1.5
  EXPECT_EQ(f1.past[1], 2u);  // past 2
  EXPECT_EQ(f1.past[2], 0u);  // past 4
  const FrameStretch& f2 = record.frames()[1];
  EXPECT_FLOAT_EQ(f2.stretch, 5.0f);
  EXPECT_FLOAT_EQ(f2.ratio, 0.2f);
  EXPECT_EQ(f2.vertex, 1u);
  EXPECT_EQ(f2.past[2], 2u);
  EXPECT_EQ(record.frames()[2].past[0], 0u);
  // Stretch decides the worst frame: 5 in frame 2 beats 3 in frame 1, though its ratio is the
  // smaller.
  EXPECT_EQ(record.worst().frame, 2);
  EXPECT_EQ(record.worst().vertex, 1u);
}

}  // namespace
}  // namespace skerrow::tear

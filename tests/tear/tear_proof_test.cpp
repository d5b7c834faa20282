// The tear risk against what the plug-in really does: a loose cage that
// tears and the demo's tight cage that does not, each bound as `wrap`
// binds (the host's closest points through the session) and run through
// the node.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "scene/cage_scene.h"
#include "scene/procedural_scene.h"
#include "session/bind_check.h"
#include "session/deformer.h"
#include "session/points.h"
#include "tear/edges.h"
#include "tear/risk.h"
#include "tear/stretch.h"

namespace skerrow::tear {
namespace {

// Binds the body at its rest points to the undeformed cage, both with identity matrices. The check
// is an EXPECT because gtest's ASSERT can only return from a void function; a failed bind is
// therefore reported and the risk is still computed.
TearRisk riskOf(const Mesh& cage, const Mesh& body, const MeshEdges& edges) {
  Binding binding;
  std::string error;
  EXPECT_TRUE(session::findBinding(cage, MMatrix(), body.points, MMatrix(), &binding, &error))
      << error;
  return tearRisk(edges, binding);
}

TEST(TearProofTest, EdgesTheLooseCageTearsTouchVerticesFlaggedBeforeTheRun) {
  const scene::LooseCageScene loose = scene::looseCageScene();
  const auto edges = std::make_shared<const MeshEdges>(meshEdges(loose.body));
  // The risk comes from the edges and the binding alone, before the node has deformed anything, so
  // it is a forecast that the run below can confirm or contradict.
  const TearRisk risk = riskOf(loose.cage, loose.body, *edges);

  std::string error;
  const auto plugin = session::DeformerPlugin::load(SKERROW_PLUGIN_PATH, &error);
  ASSERT_TRUE(plugin) << error;
  const auto node = session::DeformerNode::create(plugin, &error);
  ASSERT_TRUE(node) << error;
  ASSERT_TRUE(node->connectRest(loose.cage, MMatrix(), &error)) << error;
  ASSERT_TRUE(node->configure(true, false, 1.0f, {}, &error)) << error;
  // The twist and the stretch come on over four frames.
  StretchRecord record(edges, loose.body.points);
  Mesh driver = loose.cage;
  MPointArray positions;
  std::vector<double> deformed;
  for (int frame = 1; frame <= 4; ++frame) {
    // Progress runs 0.25, 0.5, 0.75, 1. The stretch factor is blended from 1, not from 0, so a
    // full stretch of 1.5 would give 1.25 at frame 2.
    const double progress = frame / 4.0;
    scene::twistAndStretch(loose.cage.points, loose.twist * progress,
                           1.0 + (loose.stretch - 1.0) * progress, &driver.points);
    ASSERT_TRUE(node->connectDriver(driver, MMatrix(), &error)) << error;
    // The node deforms the array in place, so it is refilled from the rest points each frame;
    // otherwise each frame would deform the result of the one before.
    session::toPointArray(loose.body.points, &positions);
    ASSERT_TRUE(node->deform(positions, MMatrix()));
    ASSERT_TRUE(session::fromPointArray(positions, &deformed));
    record.add(frame, deformed.data());
  }

  // Each edge's own worst over the run, measured alone.
  std::vector<bool> flagged(loose.body.vertexCount(), false);
  for (std::uint32_t v : risk.flagged) flagged[v] = true;
  std::size_t torn = 0, caught = 0;
  double worst = 1.0;
  const auto length = [&](const std::vector<double>& p, std::size_t a, std::size_t b) {
    return std::hypot(p[3 * a] - p[3 * b], p[3 * a + 1] - p[3 * b + 1],
                      p[3 * a + 2] - p[3 * b + 2]);
  };
  for (std::size_t e = 0; e < edges->edgeCount(); ++e) {
    const std::size_t a = edges->ends[2 * e], b = edges->ends[2 * e + 1];
    // `deformed` holds the positions of the last frame here, where twist and stretch are at their
    // full amount.
    const double r = length(deformed, a, b) / length(loose.body.points, a, b);
    const double stretch = std::max(r, 1.0 / r);
    worst = std::max(worst, stretch);
    // An edge exactly at the limit does not count as torn.
    if (stretch <= kTornStretch) continue;
    ++torn;
    // One flagged end is enough for an edge to count as foreseen.
    if (flagged[a] || flagged[b]) ++caught;
  }
  std::printf(
      "loose cage: %zu vertices, %zu edges, %zu torn (%.1f%%), largest stretch %.2f; %zu "
      "vertices flagged (%.1f%%); %zu of the torn edges (%.1f%%) touch a flagged vertex\n",
      loose.body.vertexCount(), edges->edgeCount(), torn, 100.0 * torn / edges->edgeCount(), worst,
      risk.flagged.size(), 100.0 * risk.flagged.size() / loose.body.vertexCount(), caught,
      100.0 * caught / std::max<std::size_t>(torn, 1));
  // The scene tears as a loose cage does: a good share of its edges.
  EXPECT_GT(torn, edges->edgeCount() / 20);
  EXPECT_GT(worst, 4.0);
  // At least nine torn edges in ten, in whole numbers to avoid rounding: 200 torn edges need 180
  // caught.
  EXPECT_GE(caught * 10, torn * 9);
  // The record covers all four frames and `worst` only the last, so they agree only if the largest
  // stretch falls at the end of the run. The cast brings the double down to the record's float.
  EXPECT_FLOAT_EQ(record.worst().stretch, static_cast<float>(worst));
  EXPECT_TRUE(risk.degenerate.empty());
}

TEST(TearProofTest, TheDemosTightCageFlagsAtMostOneVertexInAHundred) {
  const scene::DemoScene demo = scene::demoScene();
  const MeshEdges edges = meshEdges(demo.dense);
  const TearRisk risk = riskOf(demo.cage, demo.dense, edges);
  const std::size_t n = demo.dense.vertexCount();
  std::printf("demo: %zu vertices, %zu flagged (%.2f%%), largest risk %.3f\n", n,
              risk.flagged.size(), 100.0 * risk.flagged.size() / n,
              *std::max_element(risk.risk.begin(), risk.risk.end()));
  // The share is compared without dividing: 5000 vertices allow 50 flagged, and 4999 allow 49.
  EXPECT_LE(risk.flagged.size() * 100, n);
  EXPECT_TRUE(risk.degenerate.empty());
}

}  // namespace
}  // namespace skerrow::tear

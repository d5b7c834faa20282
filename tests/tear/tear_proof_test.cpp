// The tear risk against what the plug-in really does, on two loose cages:
// each bound as `wrap` binds (the host's closest points through the
// session), its driver put in its last pose and the geometry run through
// the node; the edges the node's own output tears past 2 against the
// vertices the risk flags.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <functional>
#include <string>
#include <vector>

#include "scene/cage_scene.h"
#include "scene/procedural_scene.h"
#include "session/bind_check.h"
#include "session/deformer.h"
#include "session/points.h"
#include "tear/edges.h"
#include "tear/risk.h"

namespace skerrow::tear {
namespace {

struct Scene {
  Mesh cage, body;
  std::vector<double> pose;  // the cage at the last frame
};

Scene looseCube() {
  const scene::LooseCageScene loose = scene::looseCageScene();
  Scene s{loose.cage, loose.body, {}};
  scene::twistAndStretch(loose.cage.points, loose.twist, loose.stretch, &s.pose);
  return s;
}

// The demo's tube at its own size (250,000 vertices) in the cage of radius
// 1 it once had. With fewer, longer edges fewer of them tear past 2: at 300
// rings and sides, six in ten of the flagged vertices lie on a torn edge.
Scene looseDemo() {
  scene::DemoSizes sizes;
  sizes.cageRadius = scene::kLooseDemoCageRadius;
  const scene::DemoScene demo = scene::demoScene(sizes);
  Scene s{demo.cage, demo.dense, {}};
  scene::poseDemo(demo.length, scene::demoProgress(1, 1), demo.cage.points, &s.pose);
  return s;
}

std::vector<double> nodeOutput(const Scene& s) {
  std::string error;
  const auto plugin = session::DeformerPlugin::load(SKERROW_PLUGIN_PATH, &error);
  EXPECT_TRUE(plugin) << error;
  const auto node = plugin ? session::DeformerNode::create(plugin, &error) : nullptr;
  Mesh driver = s.cage;
  driver.points = s.pose;
  MPointArray positions;
  session::toPointArray(s.body.points, &positions);
  std::vector<double> deformed;
  EXPECT_TRUE(node && node->connectRest(s.cage, MMatrix(), &error) &&
              node->configure(true, false, 1.0f, {}, &error) &&
              node->connectDriver(driver, MMatrix(), &error) &&
              node->deform(positions, MMatrix()) && session::fromPointArray(positions, &deformed))
      << error;
  return deformed;
}

// How the edges torn past 2 and the flagged vertices meet.
struct Agreement {
  std::size_t torn = 0, caught = 0;       // torn edges, those touching a flagged vertex
  std::size_t flagged = 0, touching = 0;  // flagged vertices, those on a torn edge
};

Agreement agreement(const MeshEdges& edges, const std::vector<double>& rest,
                    const std::vector<double>& posed, const TearRisk& risk) {
  std::vector<bool> flagged(edges.vertexCount, false), onTorn(edges.vertexCount, false);
  for (std::uint32_t v : risk.flagged) flagged[v] = true;
  const auto length = [](const std::vector<double>& p, std::size_t a, std::size_t b) {
    return std::hypot(p[3 * a] - p[3 * b], p[3 * a + 1] - p[3 * b + 1],
                      p[3 * a + 2] - p[3 * b + 2]);
  };
  Agreement a;
  for (std::size_t e = 0; e < edges.edgeCount(); ++e) {
    const std::size_t v = edges.ends[2 * e], w = edges.ends[2 * e + 1];
    const double r = length(posed, v, w) / length(rest, v, w);
    if (std::max(r, 1.0 / r) <= kTornStretch) continue;
    ++a.torn;
    a.caught += flagged[v] || flagged[w];
    onTorn[v] = onTorn[w] = true;
  }
  a.flagged = risk.flagged.size();
  for (std::uint32_t v : risk.flagged) a.touching += onTorn[v];
  return a;
}

TEST(TearProofTest, FlaggedVerticesAreWhereTheNodesOutputTearsOnTwoLooseCages) {
  const struct {
    const char* name;
    std::function<Scene()> make;
    // The share of the flagged vertices on a torn edge without the pose,
    // at least. The cube's top and bottom faces, which its twist does not
    // turn, look to a measure that knows no motion like its sides.
    double nominalTouching;
  } cases[] = {{"loose cube", looseCube, 0.4}, {"demo, cage of radius 1", looseDemo, 0.5}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const Scene s = c.make();
    const std::vector<double> deformed = nodeOutput(s);
    ASSERT_EQ(deformed.size(), s.body.points.size());
    Binding binding;
    std::string error;
    ASSERT_TRUE(session::findBinding(s.cage, MMatrix(), s.body.points, MMatrix(), &binding, &error))
        << error;
    const MeshEdges edges = meshEdges(s.body);
    const TearRisk posed = tearRisk(edges, binding, &s.pose);
    const TearRisk nominal = tearRisk(edges, binding);
    EXPECT_TRUE(posed.posed);
    EXPECT_FALSE(nominal.posed);
    for (const TearRisk* risk : {&posed, &nominal}) {
      const Agreement a = agreement(edges, s.body.points, deformed, *risk);
      std::printf(
          "%s, %s: %zu vertices, %zu edges, %zu torn past 2, %zu (%.1f%%) of them on a flagged "
          "vertex; %zu flagged, %zu (%.1f%%) of them on a torn edge\n",
          c.name, risk->posed ? "posed" : "nominal", s.body.vertexCount(), edges.edgeCount(),
          a.torn, a.caught, 100.0 * a.caught / std::max<std::size_t>(a.torn, 1), a.flagged,
          a.touching, 100.0 * a.touching / std::max<std::size_t>(a.flagged, 1));
      // Both scenes tear as loose cages do: a good share of their edges.
      EXPECT_GT(a.torn * 20, edges.edgeCount());
      EXPECT_GE(a.caught * 10, a.torn * 9);
      EXPECT_GE(static_cast<double>(a.touching),
                (risk->posed ? 0.5 : c.nominalTouching) * static_cast<double>(a.flagged));
    }
    EXPECT_TRUE(posed.degenerate.empty());
  }
}

}  // namespace
}  // namespace skerrow::tear

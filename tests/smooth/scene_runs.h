#pragma once
// The node's output on the test scenes, posed in closed form, and how far a
// result lies from the closed-form pose of the geometry itself: the surface
// a user expects to see.

#include <gtest/gtest.h>
#include <maya/MMatrix.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <string>
#include <vector>

#include "mesh/mesh.h"
#include "session/deformer.h"
#include "session/points.h"
#include "tear/edges.h"

namespace skerrow::testing {

// A pose of x, y, z points, in closed form.
using Pose = std::function<void(const std::vector<double>& rest, std::vector<double>* posed)>;

// The node bound to `cage` at rest, evaluated once on the cage posed by
// `pose`: the deformed geometry.
inline std::vector<double> nodeOutput(const Mesh& cage, const Mesh& geometry, const Pose& pose) {
  std::string error;
  const auto plugin = session::DeformerPlugin::load(SKERROW_PLUGIN_PATH, &error);
  EXPECT_TRUE(plugin) << error;
  if (!plugin) return {};
  const auto node = session::DeformerNode::create(plugin, &error);
  EXPECT_TRUE(node) << error;
  EXPECT_TRUE(node->connectRest(cage, MMatrix(), &error)) << error;
  EXPECT_TRUE(node->configure(true, false, 1.0f, {}, &error)) << error;
  Mesh driver = cage;
  pose(cage.points, &driver.points);
  EXPECT_TRUE(node->connectDriver(driver, MMatrix(), &error)) << error;
  MPointArray positions;
  session::toPointArray(geometry.points, &positions);
  EXPECT_TRUE(node->deform(positions, MMatrix()));
  std::vector<double> deformed;
  EXPECT_TRUE(session::fromPointArray(positions, &deformed));
  return deformed;
}

// A result against the reference: distances point to point, and each edge's
// stretch (its length over its length in the reference, or the inverse,
// whichever is larger).
struct Fit {
  double meanDistance = 0.0;
  double largestDistance = 0.0;
  double stretchP99 = 1.0;
  std::size_t edgesPast2 = 0;  // of stretch above 2
  std::size_t edges = 0;
};

inline Fit fitOf(const std::vector<double>& result, const std::vector<double>& reference,
                 const tear::MeshEdges& edges) {
  Fit fit;
  const std::size_t n = reference.size() / 3;
  for (std::size_t v = 0; v < n; ++v) {
    const double d =
        std::hypot(result[3 * v] - reference[3 * v], result[3 * v + 1] - reference[3 * v + 1],
                   result[3 * v + 2] - reference[3 * v + 2]);
    fit.meanDistance += d / static_cast<double>(n);
    fit.largestDistance = std::max(fit.largestDistance, d);
  }
  const auto length = [](const std::vector<double>& p, std::size_t a, std::size_t b) {
    return std::hypot(p[3 * a] - p[3 * b], p[3 * a + 1] - p[3 * b + 1],
                      p[3 * a + 2] - p[3 * b + 2]);
  };
  std::vector<double> stretch;
  stretch.reserve(edges.edgeCount());
  for (std::size_t e = 0; e < edges.edgeCount(); ++e) {
    const std::size_t a = edges.ends[2 * e], b = edges.ends[2 * e + 1];
    const double want = length(reference, a, b);
    if (!(want > 0.0)) continue;
    const double r = length(result, a, b) / want;
    const double s = r > 0.0 ? std::max(r, 1.0 / r) : 1e30;
    stretch.push_back(s);
    if (s > 2.0) ++fit.edgesPast2;
  }
  fit.edges = stretch.size();
  if (!stretch.empty()) {
    const auto at = stretch.begin() + static_cast<std::ptrdiff_t>(0.99 * (stretch.size() - 1));
    std::nth_element(stretch.begin(), at, stretch.end());
    fit.stretchP99 = *at;
  }
  return fit;
}

}  // namespace skerrow::testing

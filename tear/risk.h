#pragma once
// Which vertices are bound so that a motion of the driver tears the
// geometry open at them.
//
// Every vertex keeps its offset from its landing point in the frame of
// its own driver triangle. Two neighbours that follow different triangles
// stay together only as long as those triangles turn alike; where they
// turn apart, the neighbour's offset turns against the vertex's and the
// edge between them opens. Seen from the vertex's triangle, the
// neighbour's triangle turns by Q, which moves the neighbour by the gap
//
//     g = (Q - I) o
//
// with o the neighbour's offset. The tear risk of a vertex is, over its
// edges e to vertices that follow another triangle, the largest
//
//     1 + |g| / |e|
//
// the stretch of the edge when the gap opens along it: 1 where every
// neighbour follows the vertex's own triangle. It is the part of a tear
// that comes from the binding; the driver's own stretch and the landing
// points' motion add to it or take from it.
//
// Given a pose of the driver, Q is the turn between the two triangles in
// that pose. Without one, the two triangles are taken to turn apart by
// kNominalTurn radians over the driver's size D (the diagonal of the rest
// driver's box) times the distance between their centres, which makes the
// gap about
//
//     |g| = kNominalTurn / D * |c1 - c2| * (h1 + h2) / 2
//
// with h the two vertices' distances from their landing points. Both are
// ratios to the edge's length, as a tear is: a dense mesh has short
// edges, and a step between two triangles that is small at the driver's
// scale is still a visible seam across them.

#include <cstddef>
#include <cstdint>
#include <vector>

#include "tear/binding.h"
#include "tear/edges.h"
#include "tear/thresholds.h"

namespace skerrow::tear {

struct TearRisk {
  std::vector<float> risk;  // per vertex, as above
  double driverSize = 0.0;  // D
  bool posed = false;       // the turns of a given pose, not the nominal one
  // Sorted vertex ids: those whose risk is above kRiskWarning, and those
  // closest to a triangle of zero area (which the node binds to the closest
  // triangle of non-zero area instead).
  std::vector<std::uint32_t> flagged;
  std::vector<std::uint32_t> degenerate;
  // Vertices whose risk is above each of kRiskLevels.
  std::size_t past[kRiskLevelCount] = {};
};

// `edges` are the geometry's, `binding` its binding (as many vertices).
// `pose`, if given, is the driver in one pose: x, y, z per rest driver
// vertex, in the space of binding.driverPoints (as many). A triangle of
// zero area at rest or in the pose has no turn: its vertices' edges to
// other triangles are left out of the posed risk. In parallel.
TearRisk tearRisk(const MeshEdges& edges, const Binding& binding,
                  const std::vector<double>* pose = nullptr);

// The ids of the `count` largest values, largest first; among equal
// values the lower id first.
std::vector<std::uint32_t> worstVertices(const std::vector<float>& values, std::size_t count);

}  // namespace skerrow::tear

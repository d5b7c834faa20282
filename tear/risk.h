#pragma once
// Before any pose: which vertices are bound so that a motion of the driver
// would tear the geometry open at them.
//
// Every vertex keeps its offset from its landing point in the frame of
// its own driver triangle. Two neighbours that follow different triangles
// stay together only as long as those triangles turn alike; where the
// driver turns by different amounts at the two triangles, the two offsets
// turn apart and the edge between the vertices opens by about the offset
// times the difference in turn. A motion whose turn changes by one radian
// over the driver's size turns triangles |c1 - c2| apart (their centres)
// by |c1 - c2| / D radians relative to each other, D the diagonal of the
// rest driver's box. So the tear risk of a vertex is, over its edges to
// vertices that follow another triangle, the largest
//
//     100 * (h1 + h2) / 2 * |c1 - c2| / D^2
//
// with h the two vertices' distances from their landing points: the gap
// such a motion opens, in percent of the driver's size. A vertex whose
// neighbours all follow its own triangle has risk 0. The gap, not its
// ratio to the edge's length, is what shows as a tear at the scale the
// geometry is seen at: a dense mesh's short edges would make every
// triangle border of the tightest cage read as a tear.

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
  // Sorted vertex ids: those whose risk is above kRiskWarning, and those
  // closest to a triangle of zero area (which the node binds to the closest
  // triangle of non-zero area instead).
  std::vector<std::uint32_t> flagged;
  std::vector<std::uint32_t> degenerate;
  // Vertices whose risk is above each of kRiskLevels.
  std::size_t past[kRiskLevelCount] = {};
};

// `edges` are the geometry's, `binding` its binding (as many vertices).
// In parallel.
TearRisk tearRisk(const MeshEdges& edges, const Binding& binding);

// The ids of the `count` largest values, largest first; among equal
// values the lower id first.
std::vector<std::uint32_t> worstVertices(const std::vector<float>& values, std::size_t count);

}  // namespace skerrow::tear

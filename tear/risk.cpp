/*
 * Scores, from the rest binding alone, how far the geometry could open at each vertex, and ranks
 * such scores. A first parallel pass stores every vertex's offset, triangle centre and zero-area
 * flag. The second reads those values for a vertex and its neighbours, so it has to wait until the
 * first has finished. A serial loop then turns the scores into id lists and counts.
 */
#include "tear/risk.h"

#include <tbb/blocked_range.h>
#include <tbb/parallel_for.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <numeric>

namespace skerrow::tear {

namespace {

constexpr std::size_t kGrain = 4096;

double distance(const double* a, const double* b) {
  const double dx = a[0] - b[0], dy = a[1] - b[1], dz = a[2] - b[2];
  return std::sqrt(dx * dx + dy * dy + dz * dz);
}

// The diagonal of the box around the points.
double boxDiagonal(const std::vector<double>& points) {
  double lo[3], hi[3];
  for (int k = 0; k < 3; ++k) {
    lo[k] = std::numeric_limits<double>::infinity();
    hi[k] = -std::numeric_limits<double>::infinity();
  }
  for (std::size_t i = 0; i < points.size(); ++i) {
    lo[i % 3] = std::min(lo[i % 3], points[i]);
    hi[i % 3] = std::max(hi[i % 3], points[i]);
  }
  // Without points the bounds are still infinite and would give an infinite diagonal, hence the
  // explicit 0.
  return points.empty() ? 0.0 : distance(lo, hi);
}

}  // namespace

TearRisk tearRisk(const MeshEdges& edges, const Binding& binding) {
  TearRisk result;
  const std::size_t n = binding.vertexCount();
  result.risk.assign(n, 0.0f);
  result.driverSize = boxDiagonal(binding.driverPoints);
  const double d2 = result.driverSize * result.driverSize;
  // Each vertex's offset from its landing point and its triangle's centre.
  std::vector<double> offset(n);
  std::vector<double> centre(3 * n);
  // Bytes rather than vector<bool>, whose packed bits would make parallel writes to neighbouring
  // vertices collide.
  std::vector<std::uint8_t> flat(n);
  tbb::parallel_for(
      tbb::blocked_range<std::size_t>(0, n, kGrain), [&](const tbb::blocked_range<std::size_t>& r) {
        for (std::size_t v = r.begin(); v != r.end(); ++v) {
          offset[v] = distance(&binding.points[3 * v], &binding.landing[3 * v]);
          const double* c[3];
          for (int k = 0; k < 3; ++k)
            c[k] = &binding.driverPoints[3 * static_cast<std::size_t>(binding.corners[3 * v + k])];
          for (int k = 0; k < 3; ++k) centre[3 * v + k] = (c[0][k] + c[1][k] + c[2][k]) / 3.0;
          flat[v] = zeroArea(c[0], c[1], c[2]);
        }
      });
  // A driver without extent would mean dividing by zero; its vertices keep the risk of 0 assigned
  // above.
  if (d2 > 0.0)
    tbb::parallel_for(
        tbb::blocked_range<std::size_t>(0, std::min(n, edges.vertexCount), kGrain),
        [&](const tbb::blocked_range<std::size_t>& r) {
          for (std::size_t v = r.begin(); v != r.end(); ++v) {
            double worst = 0.0;
            for (std::size_t k = edges.neighbourStart[v]; k < edges.neighbourStart[v + 1]; ++k) {
              const std::size_t w = edges.neighbours[k];
              if (binding.triangles[w] == binding.triangles[v]) continue;
              worst = std::max(worst,
                               (offset[v] + offset[w]) * distance(&centre[3 * v], &centre[3 * w]));
            }
            // With a driver size of 10, offsets 1 and 3 and centres 5 apart, worst is 20 and the
            // risk 100 * 0.5 * 20 / 100 = 10 percent.
            result.risk[v] = static_cast<float>(100.0 * 0.5 * worst / d2);
          }
        });
  // Serial and in vertex order, which is what leaves both id lists sorted.
  for (std::size_t v = 0; v < n; ++v) {
    const float risk = result.risk[v];
    if (risk > kRiskWarning) result.flagged.push_back(static_cast<std::uint32_t>(v));
    if (flat[v]) result.degenerate.push_back(static_cast<std::uint32_t>(v));
    for (std::size_t level = 0; level < kRiskLevelCount; ++level)
      result.past[level] += risk > kRiskLevels[level];
  }
  return result;
}

std::vector<std::uint32_t> worstVertices(const std::vector<float>& values, std::size_t count) {
  std::vector<std::uint32_t> ids(values.size());
  std::iota(ids.begin(), ids.end(), 0u);
  // Asking for more ids than there are values returns them all, ranked.
  count = std::min(count, ids.size());
  // The id breaks ties because partial_sort does not keep equal elements in their order.
  const auto before = [&](std::uint32_t a, std::uint32_t b) {
    return values[a] > values[b] || (values[a] == values[b] && a < b);
  };
  std::partial_sort(ids.begin(), ids.begin() + static_cast<std::ptrdiff_t>(count), ids.end(),
                    before);
  ids.resize(count);
  return ids;
}

}  // namespace skerrow::tear

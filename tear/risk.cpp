#include "tear/risk.h"

#include <tbb/blocked_range.h>
#include <tbb/parallel_for.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <numeric>

#include "mesh/vec3.h"
#include "tear/stretch.h"

namespace skerrow::tear {

namespace {

constexpr std::size_t kGrain = 4096;

template <typename Body>
void forRange(std::size_t n, const Body& body) {
  tbb::parallel_for(tbb::blocked_range<std::size_t>(0, n, kGrain),
                    [&](const tbb::blocked_range<std::size_t>& r) {
                      for (std::size_t i = r.begin(); i != r.end(); ++i) body(i);
                    });
}

// The diagonal of the box around the points.
double boxDiagonal(const std::vector<double>& points) {
  Vec3 lo{std::numeric_limits<double>::infinity(), std::numeric_limits<double>::infinity(),
          std::numeric_limits<double>::infinity()};
  Vec3 hi = lo * -1.0;
  for (std::size_t i = 0; i + 2 < points.size(); i += 3) {
    const Vec3 p = loadVec3(&points[i]);
    lo = {std::min(lo.x, p.x), std::min(lo.y, p.y), std::min(lo.z, p.z)};
    hi = {std::max(hi.x, p.x), std::max(hi.y, p.y), std::max(hi.z, p.z)};
  }
  return points.empty() ? 0.0 : length(hi - lo);
}

// An orthonormal frame of a triangle: along its first side, across it in
// its plane, and its normal.
struct Frame {
  Vec3 axis[3];
  Vec3 toWorld(Vec3 local) const {
    return axis[0] * local.x + axis[1] * local.y + axis[2] * local.z;
  }
  Vec3 toLocal(Vec3 world) const {
    return {dot(axis[0], world), dot(axis[1], world), dot(axis[2], world)};
  }
};

Frame frameOf(Vec3 a, Vec3 b, Vec3 c) {
  Frame f;
  f.axis[0] = normalized(b - a);
  f.axis[2] = normalized(cross(b - a, c - a));
  f.axis[1] = cross(f.axis[2], f.axis[0]);
  return f;
}

// Each triangle's frame at rest and in the pose, for the triangles the
// binding uses; a triangle of zero area in either has no turn.
struct TriangleTurns {
  std::vector<Frame> rest, posed;
  std::vector<std::uint8_t> turns;
};

TriangleTurns triangleTurns(const Binding& binding, const std::vector<double>& pose) {
  TriangleTurns t;
  const std::size_t n = binding.vertexCount();
  std::size_t count = 0;
  for (std::int32_t id : binding.triangles)
    count = std::max(count, static_cast<std::size_t>(id) + 1);
  // One vertex on each triangle gives its corners.
  std::vector<std::size_t> sample(count, n);
  for (std::size_t v = 0; v < n; ++v) {
    std::size_t& s = sample[static_cast<std::size_t>(binding.triangles[v])];
    if (s == n) s = v;
  }
  t.rest.resize(count);
  t.posed.resize(count);
  t.turns.assign(count, 0);
  forRange(count, [&](std::size_t id) {
    if (sample[id] == n) return;
    const std::int32_t* corner = &binding.corners[3 * sample[id]];
    const double* at[3];
    const double* to[3];
    for (int k = 0; k < 3; ++k) {
      at[k] = &binding.driverPoints[3 * static_cast<std::size_t>(corner[k])];
      to[k] = &pose[3 * static_cast<std::size_t>(corner[k])];
    }
    if (zeroArea(at[0], at[1], at[2]) || zeroArea(to[0], to[1], to[2])) return;
    t.rest[id] = frameOf(loadVec3(at[0]), loadVec3(at[1]), loadVec3(at[2]));
    t.posed[id] = frameOf(loadVec3(to[0]), loadVec3(to[1]), loadVec3(to[2]));
    t.turns[id] = 1;
  });
  return t;
}

// A stretch of 1 or more, capped as stretch.h caps every stretch.
float capped(double stretch) { return static_cast<float>(std::min<double>(stretch, kMaxStretch)); }

}  // namespace

TearRisk tearRisk(const MeshEdges& edges, const Binding& binding, const std::vector<double>* pose) {
  TearRisk result;
  const std::size_t n = binding.vertexCount();
  result.risk.assign(n, 1.0f);
  result.driverSize = boxDiagonal(binding.driverPoints);
  result.posed = pose != nullptr;
  // Each vertex's offset from its landing point (kept for a pose), its
  // length and the centre of the vertex's triangle.
  std::vector<Vec3> offset(pose ? n : 0), centre(n);
  std::vector<double> height(n);
  std::vector<std::uint8_t> flat(n);
  forRange(n, [&](std::size_t v) {
    const Vec3 o = loadVec3(&binding.points[3 * v]) - loadVec3(&binding.landing[3 * v]);
    if (pose) offset[v] = o;
    height[v] = length(o);
    const double* c[3];
    for (int k = 0; k < 3; ++k)
      c[k] = &binding.driverPoints[3 * static_cast<std::size_t>(binding.corners[3 * v + k])];
    centre[v] = (loadVec3(c[0]) + loadVec3(c[1]) + loadVec3(c[2])) * (1.0 / 3.0);
    flat[v] = zeroArea(c[0], c[1], c[2]);
  });
  const std::size_t measured = std::min(n, edges.vertexCount);
  if (pose) {
    const TriangleTurns turns = triangleTurns(binding, *pose);
    forRange(measured, [&](std::size_t v) {
      const auto tv = static_cast<std::size_t>(binding.triangles[v]);
      if (!turns.turns[tv]) return;
      const Vec3 p = loadVec3(&binding.points[3 * v]);
      float worst = 1.0f;
      for (std::size_t k = edges.neighbourStart[v]; k < edges.neighbourStart[v + 1]; ++k) {
        const std::size_t w = edges.neighbours[k];
        const auto tw = static_cast<std::size_t>(binding.triangles[w]);
        if (tw == tv || !turns.turns[tw]) continue;
        const Vec3 e = loadVec3(&binding.points[3 * w]) - p;
        const double rest = length(e);
        if (rest == 0.0) continue;
        // The neighbour's offset turned by its triangle, then seen from
        // the vertex's: Q o, with Q = R_v^-1 R_w.
        const Vec3 o = offset[w];
        const Vec3 turned = turns.rest[tv].toWorld(
            turns.posed[tv].toLocal(turns.posed[tw].toWorld(turns.rest[tw].toLocal(o))));
        worst = std::max(worst, capped(1.0 + length(turned - o) / rest));
      }
      result.risk[v] = worst;
    });
  } else if (result.driverSize > 0.0) {
    const double nominal = kNominalTurn / result.driverSize;
    forRange(measured, [&](std::size_t v) {
      const auto tv = binding.triangles[v];
      // The largest (|c1 - c2| (h1 + h2) / |e|)^2, rooted once at the end.
      // Most vertices have no neighbour on another triangle: their points
      // are not read.
      double worst = 0.0;
      for (std::size_t k = edges.neighbourStart[v]; k < edges.neighbourStart[v + 1]; ++k) {
        const std::size_t w = edges.neighbours[k];
        if (binding.triangles[w] == tv) continue;
        const Vec3 e = loadVec3(&binding.points[3 * w]) - loadVec3(&binding.points[3 * v]);
        const double rest2 = dot(e, e);
        if (rest2 == 0.0) continue;
        const Vec3 apart = centre[w] - centre[v];
        const double sum = height[v] + height[w];
        worst = std::max(worst, dot(apart, apart) * sum * sum / rest2);
      }
      if (worst > 0.0) result.risk[v] = capped(1.0 + nominal * 0.5 * std::sqrt(worst));
    });
  }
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

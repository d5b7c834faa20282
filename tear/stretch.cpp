/*
 * Turns a pose into a stretch and a ratio for each vertex, from squared edge lengths compared with
 * those at rest. The constructor of EdgeStretch stores one inverse squared rest length per
 * neighbour entry, and vertexStretch combines these with a pose's points. EdgeStretch::measure
 * writes the results out, while StretchRecord::add uses the same calculation to update its
 * per-vertex maxima and reduce the frame to one FrameStretch. Parallel ranges write only to their
 * own vertices' elements, so they need no locks. Calls to add on one record must not overlap,
 * since they change its arrays and frame list.
 */
#include "tear/stretch.h"

#include <tbb/blocked_range.h>
#include <tbb/parallel_for.h>
#include <tbb/parallel_reduce.h>

#include <cmath>
#include <limits>
#include <utility>

namespace skerrow::tear {

namespace {

// A range of at most this many vertices is not split further, so a mesh of up to 4096 vertices is
// handled as one range.
constexpr std::size_t kGrain = 4096;

// The largest and smallest squared ratio of one vertex's edges, and the
// vertex's stretch and ratio from them.
struct VertexStretch {
  float stretch = 1.0f;
  float ratio = 1.0f;
};

// An edge's squared ratio from its squared length in the pose and its
// 1 / rest length squared.
inline double squaredRatio(double length2, double inverseRest2) {
  // std::max and std::min would both drop a NaN, as comparisons with it are false. Infinity wins
  // the maximum instead and is capped later.
  if (std::isnan(length2)) return std::numeric_limits<double>::infinity();
  // Tested apart because 0 times infinity is NaN.
  if (std::isinf(inverseRest2))  // no length at rest
    return length2 == 0.0 ? 1.0 : std::numeric_limits<double>::infinity();
  // With a rest length of 2 the inverse is 0.25, so a pose length of 3 gives 9 * 0.25 = 2.25, the
  // square of ratio 1.5.
  return length2 * inverseRest2;
}

// Keeps the extremes as squares, which order the same way as the ratios, so a vertex needs two
// square roots however many edges it has.
inline VertexStretch vertexStretch(const MeshEdges& edges, const double* inverseRest2,
                                   const double* points, std::size_t v) {
  const std::size_t begin = edges.neighbourStart[v], end = edges.neighbourStart[v + 1];
  if (begin == end) return {};
  const double* p = points + 3 * v;
  double most = 0.0;  // squared ratios
  double least = std::numeric_limits<double>::infinity();
  for (std::size_t k = begin; k < end; ++k) {
    const double* q = points + 3 * static_cast<std::size_t>(edges.neighbours[k]);
    const double dx = q[0] - p[0], dy = q[1] - p[1], dz = q[2] - p[2];
    const double r2 = squaredRatio(dx * dx + dy * dy + dz * dz, inverseRest2[k]);
    most = std::max(most, r2);
    least = std::min(least, r2);
  }
  // Also brings an infinite ratio down to the cap.
  const double longest = std::min<double>(std::sqrt(most), kMaxStretch);
  const double shortest = std::sqrt(least);
  // 1 / shortest, without dividing by zero for an edge squashed to a point.
  const double squash = shortest * kMaxStretch > 1.0 ? 1.0 / shortest : kMaxStretch;
  // On a tie the stretched edge wins: ratios 2 and 0.5 both count 2, and the result is stretch 2
  // with ratio 2. Ratios 1.2 and 0.4 give stretch 2.5 with ratio 0.4.
  if (longest >= squash) return {static_cast<float>(longest), static_cast<float>(longest)};
  return {static_cast<float>(squash), static_cast<float>(shortest)};
}

}  // namespace

// `edges` must not be null, and `rest` needs three numbers for each vertex. edges_ is declared
// before inverseRest2_, so it is set by the time its neighbour count is read.
EdgeStretch::EdgeStretch(std::shared_ptr<const MeshEdges> edges, const std::vector<double>& rest)
    : edges_(std::move(edges)), inverseRest2_(edges_->neighbours.size()) {
  const MeshEdges& e = *edges_;
  tbb::parallel_for(tbb::blocked_range<std::size_t>(0, e.vertexCount, kGrain),
                    [&](const tbb::blocked_range<std::size_t>& r) {
                      for (std::size_t v = r.begin(); v != r.end(); ++v) {
                        const double* p = rest.data() + 3 * v;
                        for (std::size_t k = e.neighbourStart[v]; k < e.neighbourStart[v + 1];
                             ++k) {
                          const double* q = rest.data() + 3 * std::size_t{e.neighbours[k]};
                          const double dx = q[0] - p[0], dy = q[1] - p[1], dz = q[2] - p[2];
                          inverseRest2_[k] = 1.0 / (dx * dx + dy * dy + dz * dz);  // infinite at 0
                        }
                      }
                    });
}

void EdgeStretch::measure(const double* points, float* stretch, float* ratio) const {
  tbb::parallel_for(tbb::blocked_range<std::size_t>(0, edges_->vertexCount, kGrain),
                    [&](const tbb::blocked_range<std::size_t>& r) {
                      for (std::size_t v = r.begin(); v != r.end(); ++v) {
                        const VertexStretch s =
                            vertexStretch(*edges_, inverseRest2_.data(), points, v);
                        if (stretch) stretch[v] = s.stretch;
                        if (ratio) ratio[v] = s.ratio;
                      }
                    });
}

StretchRecord::StretchRecord(std::shared_ptr<const MeshEdges> edges,
                             const std::vector<double>& rest)
    : measure_(std::move(edges), rest),
      stretch_(measure_.vertexCount(), 1.0f),
      ratio_(measure_.vertexCount(), 1.0f),
      frameOf_(measure_.vertexCount(), 0) {}

void StretchRecord::add(int frame, const double* points) {
  const MeshEdges& edges = measure_.edges();
  const double* inverseRest2 = measure_.inverseRest2_.data();
  // The first frame overwrites every vertex, even one at stretch 1, so that frameOf_ names a frame
  // that was added and not the initial 0.
  const bool first = frames_.empty();
  FrameStretch none;
  // Each partial result starts from this value, so all carry the frame number and the join need
  // not copy it.
  none.frame = frame;
  none.stretch = 0.0f;  // below any vertex's, so the first vertex is taken
  FrameStretch worst = tbb::parallel_reduce(
      tbb::blocked_range<std::size_t>(0, edges.vertexCount, kGrain), none,
      [&](const tbb::blocked_range<std::size_t>& r, FrameStretch found) {
        for (std::size_t v = r.begin(); v != r.end(); ++v) {
          const VertexStretch s = vertexStretch(edges, inverseRest2, points, v);
          if (s.stretch > found.stretch) {
            found.stretch = s.stretch;
            found.ratio = s.ratio;
            found.vertex = static_cast<std::uint32_t>(v);
          }
          // The counts nest and the comparison is strict: 2.5 counts past 1.5 and 2 but not 4, and
          // exactly 2 counts past 1.5 alone.
          for (std::size_t level = 0; level < kStretchLevelCount; ++level)
            found.past[level] += s.stretch > kStretchLevels[level];
          if (first || s.stretch > stretch_[v]) {
            stretch_[v] = s.stretch;
            ratio_[v] = s.ratio;
            frameOf_[v] = frame;
          }
        }
        return found;
      },
      [](FrameStretch a, const FrameStretch& b) {
        // Ranges are joined in order, so on a tie the lower vertex stays.
        if (b.stretch > a.stretch) {
          a.stretch = b.stretch;
          a.ratio = b.ratio;
          a.vertex = b.vertex;
        }
        for (std::size_t level = 0; level < kStretchLevelCount; ++level)
          a.past[level] += b.past[level];
        return a;
      });
  // Without vertices nothing replaces the starting 0, which is no valid stretch.
  if (edges.vertexCount == 0) worst.stretch = 1.0f;
  frames_.push_back(worst);
}

FrameStretch StretchRecord::worst() const {
  FrameStretch found;
  // Needed when no frame goes above 1: with frames 5 and 6 both at 1, comparing with the default's
  // 1 alone would return frame 0 instead of 5.
  bool any = false;
  for (const FrameStretch& f : frames_)
    if (!any || f.stretch > found.stretch) {
      found = f;
      any = true;
    }
  return found;
}

}  // namespace skerrow::tear

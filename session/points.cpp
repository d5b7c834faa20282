/*
 * Copies points between packed doubles and the host's point arrays and checks values for
 * finiteness, splitting the work among TBB tasks. Each task writes only its own index range, so
 * the one thing the tasks share for writing is an atomic flag.
 */
#include "session/points.h"

#include <tbb/blocked_range.h>
#include <tbb/parallel_for.h>

#include <atomic>
#include <cmath>

namespace skerrow::session {

void toPointArray(const std::vector<double>& xyz, MPointArray* points) {
  // Whole points only: 7 values give 2 points, and the last value is ignored.
  const unsigned int count = static_cast<unsigned int>(xyz.size() / 3);
  if (points->length() != count) points->setLength(count);
  tbb::parallel_for(tbb::blocked_range<unsigned int>(0, count, 16384),
                    [&](const tbb::blocked_range<unsigned int>& r) {
                      for (unsigned int i = r.begin(); i != r.end(); ++i)
                        (*points)[i] = MPoint(xyz[3 * i], xyz[3 * i + 1], xyz[3 * i + 2]);
                    });
}

bool fromPointArray(const MPointArray& points, std::vector<double>* xyz) {
  const unsigned int count = points.length();
  // Widened before multiplying so that 3 * count cannot wrap in 32 bits.
  xyz->resize(3 * static_cast<std::size_t>(count));
  std::atomic<bool> finite{true};
  tbb::parallel_for(tbb::blocked_range<unsigned int>(0, count, 16384),
                    [&](const tbb::blocked_range<unsigned int>& r) {
                      // Kept local so that a task touches the shared flag at most once per range
                      // rather than at every point.
                      bool ok = true;
                      for (unsigned int i = r.begin(); i != r.end(); ++i) {
                        const MPoint& p = points[i];
                        (*xyz)[3 * i] = p.x;
                        (*xyz)[3 * i + 1] = p.y;
                        (*xyz)[3 * i + 2] = p.z;
                        ok = ok && std::isfinite(p.x) && std::isfinite(p.y) && std::isfinite(p.z);
                      }
                      if (!ok) finite = false;
                    });
  return finite;
}

MMatrix toMatrix(const double rows[4][4]) { return MMatrix(rows); }

bool allFinite(const double* values, std::size_t n) {
  std::atomic<bool> finite{true};
  tbb::parallel_for(tbb::blocked_range<std::size_t>(0, n, 3 * 16384),
                    [&](const tbb::blocked_range<std::size_t>& r) {
                      bool ok = true;
                      for (std::size_t i = r.begin(); i != r.end(); ++i)
                        ok = ok && std::isfinite(values[i]);
                      // Relaxed is enough: parallel_for returns only after its tasks finish, and
                      // the flag guards no other data.
                      if (!ok) finite.store(false, std::memory_order_relaxed);
                    });
  return finite.load();
}

}  // namespace skerrow::session

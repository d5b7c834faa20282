// The node's binding off rest triangles of zero area, as the float kernel
// judges them: a vertex whose closest rest triangle is one is bound to the
// closest triangle of non-zero area instead.

#include <maya/MFnMesh.h>
#include <maya/MPoint.h>
#include <maya/MPointArray.h>
#include <maya/MVector.h>
#include <tbb/blocked_range.h>
#include <tbb/parallel_for.h>
#include <tbb/partitioner.h>

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <vector>

#include "kernel/frame_rule.h"
#include "skerrow_deformer_node.h"

namespace {

bool seenAsZeroArea(const MPoint& c0, const MPoint& c1, const MPoint& c2) {
  const double a[3] = {c0.x, c0.y, c0.z};
  const double b[3] = {c1.x, c1.y, c1.z};
  const double c[3] = {c2.x, c2.y, c2.z};
  return skerrow::kernelSeesZeroArea(a, b, c);
}

// A rest triangle the kernel can build a frame on, with a sphere around it
// that lets most triangles be passed over without measuring them.
struct UsableTriangle {
  int face;
  int triangle;
  int corners[3];
  MPoint centre;
  double radius;
};

// The squared distance from p to the closest point of triangle (a, b, c),
// and that point's barycentric coordinates for a and b. By the region of
// the triangle's plane that p projects into: a corner, an edge or the
// inside.
double closestOnTriangle(const MPoint& p, const MPoint& a, const MPoint& b, const MPoint& c,
                         double& ua, double& ub) {
  const MVector ab = b - a;
  const MVector ac = c - a;
  const MVector ap = p - a;
  const double d1 = ab * ap;
  const double d2 = ac * ap;
  const auto at = [&](double wa, double wb) {
    ua = wa;
    ub = wb;
    const double wc = 1.0 - wa - wb;
    const MVector offset =
        p - MPoint(a.x * wa + b.x * wb + c.x * wc, a.y * wa + b.y * wb + c.y * wc,
                   a.z * wa + b.z * wb + c.z * wc);
    return offset * offset;
  };
  if (d1 <= 0.0 && d2 <= 0.0) return at(1.0, 0.0);
  const MVector bp = p - b;
  const double d3 = ab * bp;
  const double d4 = ac * bp;
  if (d3 >= 0.0 && d4 <= d3) return at(0.0, 1.0);
  const double vc = d1 * d4 - d3 * d2;
  if (vc <= 0.0 && d1 >= 0.0 && d3 <= 0.0) {
    const double t = d1 / (d1 - d3);
    return at(1.0 - t, t);
  }
  const MVector cp = p - c;
  const double d5 = ab * cp;
  const double d6 = ac * cp;
  if (d6 >= 0.0 && d5 <= d6) return at(0.0, 0.0);
  const double vb = d5 * d2 - d1 * d6;
  if (vb <= 0.0 && d2 >= 0.0 && d6 <= 0.0) return at(1.0 - d2 / (d2 - d6), 0.0);
  const double va = d3 * d6 - d5 * d4;
  if (va <= 0.0 && d4 - d3 >= 0.0 && d5 - d6 >= 0.0) {
    const double t = (d4 - d3) / ((d4 - d3) + (d5 - d6));
    return at(0.0, 1.0 - t);
  }
  const double scale = 1.0 / (va + vb + vc);
  const double wb = vb * scale;
  const double wc = vc * scale;
  return at(1.0 - wb - wc, wb);
}

}  // namespace

int64_t bindOffZeroAreaTriangles(const MPointArray& queryPoints, const MFnMesh& restMesh,
                                 const MPointArray& restPoints, std::vector<BindRecord>& bindTable,
                                 int32_t& largestCorner) {
  // Every triangle of every polygon, in the host's order; a polygon's
  // triangles end where the host has no more. A cage has far fewer
  // triangles than the geometry has vertices: judged once each, here.
  std::vector<UsableTriangle> usable;
  std::vector<int> firstTriangle;
  std::vector<bool> flat;
  const int polygons = restMesh.numPolygons();
  for (int face = 0; face < polygons; ++face) {
    firstTriangle.push_back(static_cast<int>(flat.size()));
    for (int triangle = 0;; ++triangle) {
      UsableTriangle t{face, triangle, {0, 0, 0}, MPoint(), 0.0};
      if (!restMesh.getPolygonTriangleVertices(face, triangle, t.corners)) break;
      const MPoint& a = restPoints[t.corners[0]];
      const MPoint& b = restPoints[t.corners[1]];
      const MPoint& c = restPoints[t.corners[2]];
      flat.push_back(seenAsZeroArea(a, b, c));
      if (flat.back()) continue;
      t.centre = MPoint((a.x + b.x + c.x) / 3.0, (a.y + b.y + c.y) / 3.0, (a.z + b.z + c.z) / 3.0);
      t.radius =
          std::max({(a - t.centre).length(), (b - t.centre).length(), (c - t.centre).length()});
      usable.push_back(t);
    }
  }
  // The common case: no such triangle, and nothing more to do.
  if (usable.size() == flat.size()) return 0;
  std::vector<int> moved;
  for (size_t i = 0; i < bindTable.size(); ++i) {
    const BindRecord& r = bindTable[i];
    // The corner lookup has resolved every record's polygon and triangle.
    const size_t index =
        static_cast<size_t>(firstTriangle[static_cast<size_t>(r.faceIndex)] + r.triangleIndex);
    if (index < flat.size() && flat[index]) moved.push_back(static_cast<int>(i));
  }
  if (moved.empty()) return 0;
  if (usable.empty()) return 0;  // nothing better to bind to

  // The triangles in order along the axis their centres spread most on, so
  // that a search can start beside its point and stop on each side where
  // the centres lie farther along the axis than the closest triangle found
  // by more than any triangle's radius.
  double lo[3] = {DBL_MAX, DBL_MAX, DBL_MAX};
  double hi[3] = {-DBL_MAX, -DBL_MAX, -DBL_MAX};
  double widest = 0.0;
  for (const UsableTriangle& t : usable) {
    const double c[3] = {t.centre.x, t.centre.y, t.centre.z};
    for (int k = 0; k < 3; ++k) {
      lo[k] = std::min(lo[k], c[k]);
      hi[k] = std::max(hi[k], c[k]);
    }
    widest = std::max(widest, t.radius);
  }
  const int axis = hi[0] - lo[0] >= std::max(hi[1] - lo[1], hi[2] - lo[2])
                       ? 0
                       : (hi[1] - lo[1] >= hi[2] - lo[2] ? 1 : 2);
  const auto along = [axis](const MPoint& q) { return axis == 0 ? q.x : axis == 1 ? q.y : q.z; };
  std::vector<int> order(usable.size());
  for (size_t k = 0; k < order.size(); ++k) order[k] = static_cast<int>(k);
  std::sort(order.begin(), order.end(), [&](int a, int b) {
    const double ka = along(usable[static_cast<size_t>(a)].centre);
    const double kb = along(usable[static_cast<size_t>(b)].centre);
    return ka < kb || (ka == kb && a < b);
  });
  std::vector<double> keys(order.size());
  for (size_t k = 0; k < order.size(); ++k)
    keys[k] = along(usable[static_cast<size_t>(order[k])].centre);

  tbb::parallel_for(
      tbb::blocked_range<int>(0, static_cast<int>(moved.size()), 1),
      [&](const tbb::blocked_range<int>& range) {
        for (int k = range.begin(); k != range.end(); ++k) {
          const int i = moved[static_cast<size_t>(k)];
          const MPoint& p = queryPoints[static_cast<unsigned int>(i)];
          const double key = along(p);
          double best = std::numeric_limits<double>::infinity();
          int chosenIndex = -1;
          double chosenU = 0.0, chosenV = 0.0;
          const auto measure = [&](int index) {
            const UsableTriangle& t = usable[static_cast<size_t>(index)];
            const double reach = (p - t.centre).length() - t.radius;
            if (reach > 0.0 && reach * reach > best) return;
            double u = 0.0, v = 0.0;
            const double d =
                closestOnTriangle(p, restPoints[t.corners[0]], restPoints[t.corners[1]],
                                  restPoints[t.corners[2]], u, v);
            // Among equally close triangles the first in the host's order.
            if (d < best || (d == best && index < chosenIndex)) {
              best = d;
              chosenIndex = index;
              chosenU = u;
              chosenV = v;
            }
          };
          // Past this gap along the axis, every triangle is strictly farther.
          const auto beyond = [&](double gap) {
            const double reach = gap - widest;
            return reach > 0.0 && reach * reach > best;
          };
          const auto start = std::lower_bound(keys.begin(), keys.end(), key) - keys.begin();
          std::ptrdiff_t up = start;
          std::ptrdiff_t down = start - 1;
          const std::ptrdiff_t count = static_cast<std::ptrdiff_t>(keys.size());
          while (up < count || down >= 0) {
            const bool upOpen = up < count && !beyond(keys[static_cast<size_t>(up)] - key);
            const bool downOpen = down >= 0 && !beyond(key - keys[static_cast<size_t>(down)]);
            if (!upOpen && !downOpen) break;
            if (upOpen) measure(order[static_cast<size_t>(up++)]);
            if (downOpen) measure(order[static_cast<size_t>(down--)]);
            if (!upOpen) up = count;
            if (!downOpen) down = -1;
          }
          const UsableTriangle* chosen =
              chosenIndex < 0 ? nullptr : &usable[static_cast<size_t>(chosenIndex)];
          if (chosen == nullptr) continue;  // a point beyond the doubles' range
          BindRecord& r = bindTable[static_cast<size_t>(i)];
          r.u = static_cast<float>(chosenU);
          r.v = static_cast<float>(chosenV);
          r.faceIndex = chosen->face;
          r.triangleIndex = chosen->triangle;
          r.corner0 = chosen->corners[0];
          r.corner1 = chosen->corners[1];
          r.corner2 = chosen->corners[2];
        }
      },
      tbb::auto_partitioner());
  for (int i : moved) {
    const BindRecord& r = bindTable[static_cast<size_t>(i)];
    largestCorner = std::max({largestCorner, r.corner0, r.corner1, r.corner2});
  }
  return static_cast<int64_t>(moved.size());
}

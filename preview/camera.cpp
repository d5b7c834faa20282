/*
 * Measures the box around a set of points and builds an orthographic camera that frames such a
 * box. frameCamera takes its axes from cameraAxes, projects the box's corners onto them, and
 * derives the scale, the centring offsets and the ray start from the extents. It needs a box that
 * is not empty, because the infinities of an empty one would run into those results.
 */
#include "preview/camera.h"

#include <tbb/blocked_range.h>
#include <tbb/parallel_reduce.h>

#include <algorithm>
#include <cmath>

namespace skerrow::preview {

Bounds boundsOf(const std::vector<float>& points) {
  const std::size_t count = points.size() / 3;
  // An empty Bounds is the identity here: its reversed infinities change nothing when joined, so
  // the result does not depend on how the range is split.
  return tbb::parallel_reduce(
      tbb::blocked_range<std::size_t>(0, count, 1 << 14), Bounds{},
      [&](const tbb::blocked_range<std::size_t>& range, Bounds b) {
        for (std::size_t i = range.begin(); i != range.end(); ++i) {
          const float* p = points.data() + 3 * i;
          // A non-finite point only clears the flag; letting it into the box would spoil the
          // framing of the others.
          if (!std::isfinite(p[0]) || !std::isfinite(p[1]) || !std::isfinite(p[2])) {
            b.finite = false;
            continue;
          }
          b.add(Vec3{p[0], p[1], p[2]});
        }
        return b;
      },
      [](Bounds a, const Bounds& b) {
        a.add(b);
        return a;
      });
}

namespace {

void cameraAxes(PreviewCamera which, Vec3* right, Vec3* up, Vec3* forward) {
  switch (which) {
    case PreviewCamera::Front:
      *forward = {0, 0, -1};
      *up = {0, 1, 0};
      break;
    case PreviewCamera::Side:
      *forward = {-1, 0, 0};
      *up = {0, 1, 0};
      break;
    // Up cannot be +y here: it would be parallel to forward, and their cross product, right, would
    // be zero.
    case PreviewCamera::Top:
      *forward = {0, -1, 0};
      *up = {0, 0, -1};
      break;
    case PreviewCamera::Iso: {
      *forward = normalized(Vec3{-1, -1, -1});
      // Taking away y's part along forward leaves (-1/3, 2/3, -1/3), which is perpendicular to
      // forward.
      const Vec3 y{0, 1, 0};
      *up = normalized(y - *forward * dot(y, *forward));
      break;
    }
  }
  *right = cross(*forward, *up);
}

}  // namespace

Camera frameCamera(PreviewCamera which, const Bounds& bounds, int width, int height,
                   const LabelMetrics& label, bool labelled) {
  Camera cam;
  cameraAxes(which, &cam.right, &cam.up, &cam.forward);
  double u0 = std::numeric_limits<double>::infinity(), u1 = -u0;
  double v0 = u0, v1 = -u0, d0 = u0, d1 = -u0;
  // A box reaches its extremes along a direction at its corners, so eight suffice. Bits 0, 1 and 2
  // choose hi for x, y and z: corner 5 is hi.x, lo.y, hi.z.
  for (int corner = 0; corner < 8; ++corner) {
    const Vec3 p{corner & 1 ? bounds.hi.x : bounds.lo.x, corner & 2 ? bounds.hi.y : bounds.lo.y,
                 corner & 4 ? bounds.hi.z : bounds.lo.z};
    u0 = std::min(u0, dot(p, cam.right));
    u1 = std::max(u1, dot(p, cam.right));
    v0 = std::min(v0, dot(p, cam.up));
    v1 = std::max(v1, dot(p, cam.up));
    d0 = std::min(d0, dot(p, cam.forward));
    d1 = std::max(d1, dot(p, cam.forward));
  }
  const double margin = std::max(1.0, std::round(0.06 * std::min(width, height)));
  const double top = margin + (labelled ? label.band : 0);
  const double roomX = std::max(1.0, width - 2 * margin);
  const double roomY = std::max(1.0, height - top - margin);
  const double extentU = u1 - u0, extentV = v1 - v0;
  const double size = std::max({extentU, extentV, std::abs(d1 - d0)});
  // A flat box can have no extent across or up the view; the scale then comes from the other one,
  // which avoids dividing by zero.
  if (extentU > 0.0 && extentV > 0.0)
    cam.scale = std::min(roomX / extentU, roomY / extentV);
  else if (extentU > 0.0)
    cam.scale = roomX / extentU;
  else if (extentV > 0.0)
    cam.scale = roomY / extentV;
  else
    cam.scale = std::min(roomX, roomY) / std::max(1.0, size);
  cam.uMin = u0;
  cam.vMax = v1;
  cam.offsetX = margin + (roomX - extentU * cam.scale) / 2;
  cam.offsetY = top + (roomY - extentV * cam.scale) / 2;
  cam.unit = size > 0.0 ? size : 1.0;
  // Rays start one unit before the nearest corner, so points of the box have positive depth.
  cam.depthStart = d0 - cam.unit;
  cam.center = (bounds.lo + bounds.hi) * 0.5;
  return cam;
}
}  // namespace skerrow::preview

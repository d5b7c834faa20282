#pragma once
// The one orthographic camera every tile of a sheet is seen by, framed on
// all the meshes together.

#include <limits>
#include <vector>

#include "preview/label.h"
#include "preview/preview.h"
#include "preview/raster.h"

namespace skerrow::preview {

struct Bounds {
  Vec3 lo{std::numeric_limits<double>::infinity(), std::numeric_limits<double>::infinity(),
          std::numeric_limits<double>::infinity()};
  Vec3 hi{-std::numeric_limits<double>::infinity(), -std::numeric_limits<double>::infinity(),
          -std::numeric_limits<double>::infinity()};
  bool finite = true;

  bool empty() const { return lo.x > hi.x; }
  void add(Vec3 p) {
    lo = {std::min(lo.x, p.x), std::min(lo.y, p.y), std::min(lo.z, p.z)};
    hi = {std::max(hi.x, p.x), std::max(hi.y, p.y), std::max(hi.z, p.z)};
  }
  void add(const Bounds& other) {
    finite = finite && other.finite;
    if (!other.empty()) {
      add(other.lo);
      add(other.hi);
    }
  }
};

// The box around the finite points; `finite` is false when any is not.
Bounds boundsOf(const std::vector<float>& points);

// An orthographic camera: pixel (px, py) of a tile looks along `forward`
// through the point origin + right * u + up * v, u and v in world units.
struct Camera {
  Vec3 right, up, forward;
  double uMin = 0.0, vMax = 0.0;  // the world at the framed area's top left
  double offsetX = 0.0, offsetY = 0.0;
  double scale = 1.0;       // pixels per world unit
  double depthStart = 0.0;  // where rays start along forward
  // The ray tracer works in floats, and takes no coordinate beyond about
  // 1e18: it sees the scene moved to `center` and divided by `unit`, its
  // size, so that what it is given lies within a few units of the origin.
  Vec3 center{0, 0, 0};
  double unit = 1.0;

  // A world point as the ray tracer sees it.
  Vec3 toTracer(Vec3 p) const {
    return {(p.x - center.x) / unit, (p.y - center.y) / unit, (p.z - center.z) / unit};
  }
  Vec3 rayOrigin(double px, double py) const {
    const double u = uMin + (px - offsetX) / scale;
    const double v = vMax - (py - offsetY) / scale;
    return right * u + up * v + forward * depthStart;
  }
  // A world point as pixel coordinates and its depth along a ray.
  void project(Vec3 p, double* px, double* py, double* depth) const {
    *px = offsetX + (dot(p, right) - uMin) * scale;
    *py = offsetY + (vMax - dot(p, up)) * scale;
    *depth = dot(p, forward) - depthStart;
  }
};

// A camera looking from `which`, framed on `bounds` in tiles of
// width x height pixels, with room above for labels when `labelled`.
Camera frameCamera(PreviewCamera which, const Bounds& bounds, int width, int height,
                   const LabelMetrics& label, bool labelled);

}  // namespace skerrow::preview

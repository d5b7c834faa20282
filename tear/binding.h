#pragma once
// A geometry's binding to its rest driver as data: for every vertex, the
// rest driver triangle it lands on and where. All positions are in the
// space the node binds in (world space under use_transform, the
// geometry's own otherwise).

#include <cstddef>
#include <cstdint>
#include <vector>

namespace skerrow::tear {

struct Binding {
  std::vector<double> driverPoints;  // x, y, z per rest driver vertex
  std::vector<double> points;        // x, y, z per geometry vertex, as bound
  // Per geometry vertex: its triangle, numbered over the rest driver's
  // polygons in order (a polygon of n corners has n - 2), and the
  // triangle's three corners (rest driver vertex ids).
  std::vector<std::int32_t> triangles;
  std::vector<std::int32_t> corners;
  // Per geometry vertex: the landing point on its triangle, x, y, z, the
  // node's u * corner 0 + v * corner 1 + (1 - u - v) * corner 2.
  std::vector<double> landing;

  std::size_t vertexCount() const { return triangles.size(); }
};

// Zero area as the deformation kernel sees it, in 32-bit floats
// (kernel/frame_rule.h): collinear up to rounding, or too small or too large
// for a float to scale its frame. The node binds no vertex to such a
// triangle while the driver has another.
bool zeroArea(const double* a, const double* b, const double* c);

}  // namespace skerrow::tear

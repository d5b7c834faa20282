#pragma once
// Which triangles the deformation kernel can build a frame on. The node
// binds no vertex to any other when it has a choice, and the program warns
// of the vertices it moved by the same rule. ISA-neutral, no host types.

#include <algorithm>
#include <cfloat>
#include <cmath>

namespace skerrow {

// The kernel builds each vertex's frame in 32-bit floats on its triangle's
// corners rounded to float: the normal n = (c1 - c0) x (c2 - c0), the
// binormal (c1 - c0) x n and the edge c1 - c0, each scaled to unit length.
// The triangle has zero area as the kernel sees it when one of the three
// has no length a float can scale (its squared length underflows or
// overflows: a cage a millionth of a unit across, or ten million), or when
// the normal is no longer than the rounding of the products it is the
// difference of. Bound to such a triangle, a vertex loses its offset from
// it: even in the rest pose it is snapped onto the triangle.
//
// Worked in double on the rounded corners, with margins of 4 on the float
// range so that the build that fuses multiply-adds, whose last bits
// differ, sees the same.
inline bool kernelSeesZeroArea(const double* c0, const double* c1, const double* c2) {
  double e1[3], e2[3], e3[3];
  for (int k = 0; k < 3; ++k) {
    const double a = static_cast<float>(c0[k]);
    const double b = static_cast<float>(c1[k]);
    const double c = static_cast<float>(c2[k]);
    e1[k] = b - a;
    e2[k] = c - a;
    e3[k] = c - b;
  }
  const double n[3] = {e1[1] * e2[2] - e1[2] * e2[1], e1[2] * e2[0] - e1[0] * e2[2],
                       e1[0] * e2[1] - e1[1] * e2[0]};
  const auto squared = [](const double* v) { return v[0] * v[0] + v[1] * v[1] + v[2] * v[2]; };
  const double edge = squared(e1);
  const double normal = squared(n);
  const double binormal = edge * normal;  // n is perpendicular to the edge
  const double longest = std::max({edge, squared(e2), squared(e3)});
  const double low = 4.0 * FLT_MIN;
  const double high = FLT_MAX / 4.0;
  const auto scalable = [&](double length2) { return length2 >= low && length2 <= high; };
  // Written so that a corner beyond float range (NaN here) is zero area too.
  const bool usable = scalable(edge) && scalable(normal) && scalable(binormal) &&
                      std::sqrt(normal) > 16.0 * FLT_EPSILON * longest;
  return !usable;
}

}  // namespace skerrow

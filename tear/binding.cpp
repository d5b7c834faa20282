/*
 * Tests whether three corners span a usable triangle, relative to its size.
 */
#include "tear/binding.h"

#include <algorithm>
#include <cmath>

#include "mesh/vec3.h"

namespace skerrow::tear {

bool zeroArea(const double* a, const double* b, const double* c) {
  const Vec3 ab = loadVec3(b) - loadVec3(a);
  const Vec3 ac = loadVec3(c) - loadVec3(a);
  const Vec3 bc = loadVec3(c) - loadVec3(b);
  const double longest = std::max({dot(ab, ab), dot(ac, ac), dot(bc, bc)});
  // Both sides scale with length squared; three coincident corners give 0 <= 0, thus true.
  return length(cross(ab, ac)) <= 1e-12 * longest;
}

}  // namespace skerrow::tear

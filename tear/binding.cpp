#include "tear/binding.h"

#include <algorithm>
#include <cmath>

namespace skerrow::tear {

bool zeroArea(const double* a, const double* b, const double* c) {
  const double ab[3] = {b[0] - a[0], b[1] - a[1], b[2] - a[2]};
  const double ac[3] = {c[0] - a[0], c[1] - a[1], c[2] - a[2]};
  const double bc[3] = {c[0] - b[0], c[1] - b[1], c[2] - b[2]};
  const auto dot = [](const double* u, const double* v) {
    return u[0] * v[0] + u[1] * v[1] + u[2] * v[2];
  };
  const double n[3] = {ab[1] * ac[2] - ab[2] * ac[1], ab[2] * ac[0] - ab[0] * ac[2],
                       ab[0] * ac[1] - ab[1] * ac[0]};
  const double longest = std::max({dot(ab, ab), dot(ac, ac), dot(bc, bc)});
  return std::sqrt(dot(n, n)) <= 1e-12 * longest;
}

}  // namespace skerrow::tear

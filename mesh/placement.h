#pragma once
// The rule for a matrix that places a mesh (a geometry's, a driver's): what
// the node can bind and deform through, the same for every front end that
// takes one.

#include <cmath>
#include <string>

namespace skerrow {

// True when the row-vector 4x4 matrix `m` is finite, affine (last column
// 0 0 0 1) and invertible; otherwise `why` says which, for the caller to
// put after the matrix's name. Invertible is judged against the rows'
// lengths, so that a uniformly tiny scale still passes while a matrix
// whose determinant is lost to rounding does not.
inline bool checkPlacementMatrix(const double m[4][4], std::string* why) {
  for (int r = 0; r < 4; ++r)
    for (int c = 0; c < 4; ++c)
      if (!std::isfinite(m[r][c])) {
        *why = "the numbers must be finite";
        return false;
      }
  if (m[0][3] != 0.0 || m[1][3] != 0.0 || m[2][3] != 0.0 || m[3][3] != 1.0) {
    *why = "the last column must be 0 0 0 1 (the translation goes in the last row)";
    return false;
  }
  const double det = m[0][0] * (m[1][1] * m[2][2] - m[1][2] * m[2][1]) -
                     m[0][1] * (m[1][0] * m[2][2] - m[1][2] * m[2][0]) +
                     m[0][2] * (m[1][0] * m[2][1] - m[1][1] * m[2][0]);
  double bound = 1.0;
  for (int r = 0; r < 3; ++r)
    bound *= std::sqrt(m[r][0] * m[r][0] + m[r][1] * m[r][1] + m[r][2] * m[r][2]);
  if (bound == 0.0 || !(std::fabs(det) > 1e-12 * bound)) {
    *why = "the upper 3x3 cannot be inverted";
    return false;
  }
  return true;
}

}  // namespace skerrow

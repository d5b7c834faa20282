/*
 * Implements 4x4 matrix arithmetic and the resizing of point arrays. The determinant and the
 * inverse both eliminate on a local copy, so the matrix they are called on keeps its values.
 * Failure is told in two ways: the matrix code returns a value the caller must look at, while the
 * array code turns allocation exceptions into a status.
 */
#include <maya/MMatrix.h>
#include <maya/MPoint.h>
#include <maya/MPointArray.h>

#include <cmath>
#include <limits>
#include <new>
#include <stdexcept>
#include <utility>

const MMatrix MMatrix::identity;
const MPoint MPoint::origin;

MMatrix::MMatrix() {
  for (int r = 0; r < 4; ++r)
    for (int c = 0; c < 4; ++c) matrix[r][c] = r == c ? 1.0 : 0.0;
}

MMatrix::MMatrix(const double m[4][4]) {
  for (int r = 0; r < 4; ++r)
    for (int c = 0; c < 4; ++c) matrix[r][c] = m[r][c];
}

MMatrix::MMatrix(const float m[4][4]) {
  for (int r = 0; r < 4; ++r)
    for (int c = 0; c < 4; ++c) matrix[r][c] = m[r][c];
}

// With points multiplied from the left, as in p * A * B, the product A * B applies A first and B
// second.
MMatrix MMatrix::operator*(const MMatrix& right) const {
  MMatrix out;
  for (int r = 0; r < 4; ++r)
    for (int c = 0; c < 4; ++c) {
      double sum = 0.0;
      for (int k = 0; k < 4; ++k) sum += matrix[r][k] * right.matrix[k][c];
      out.matrix[r][c] = sum;
    }
  return out;
}

bool MMatrix::operator==(const MMatrix& other) const {
  for (int r = 0; r < 4; ++r)
    for (int c = 0; c < 4; ++c)
      if (matrix[r][c] != other.matrix[r][c]) return false;
  return true;
}

// The test is written as a negated "<=" so that NaN fails it: a NaN difference compares false, and
// the matrices count as different.
bool MMatrix::isEquivalent(const MMatrix& other, double tolerance) const {
  for (int r = 0; r < 4; ++r)
    for (int c = 0; c < 4; ++c)
      if (!(std::fabs(matrix[r][c] - other.matrix[r][c]) <= tolerance)) return false;
  return true;
}

MMatrix MMatrix::transpose() const {
  MMatrix out;
  for (int r = 0; r < 4; ++r)
    for (int c = 0; c < 4; ++c) out.matrix[r][c] = matrix[c][r];
  return out;
}

double MMatrix::det4x4() const {
  // Gaussian elimination with partial pivoting, on a copy.
  double a[4][4];
  for (int r = 0; r < 4; ++r)
    for (int c = 0; c < 4; ++c) a[r][c] = matrix[r][c];
  double det = 1.0;
  for (int col = 0; col < 4; ++col) {
    int pivot = col;
    for (int r = col + 1; r < 4; ++r)
      if (std::fabs(a[r][col]) > std::fabs(a[pivot][col])) pivot = r;
    if (a[pivot][col] == 0.0) return 0.0;
    if (pivot != col) {
      for (int c = 0; c < 4; ++c) std::swap(a[pivot][c], a[col][c]);
      // Each row swap flips the sign of a determinant. The identity with rows 0 and 1 exchanged
      // needs one swap, after which every pivot is 1, so the result is -1.
      det = -det;
    }
    det *= a[col][col];
    for (int r = col + 1; r < 4; ++r) {
      const double f = a[r][col] / a[col][col];
      for (int c = col; c < 4; ++c) a[r][c] -= f * a[col][c];
    }
  }
  return det;
}

// Each row of a holds the matrix on the left and the identity on the right. The row operations
// that turn the left half into the identity turn the right half into the inverse.
MMatrix MMatrix::inverse() const {
  // Gauss-Jordan with partial pivoting.
  double a[4][8];
  for (int r = 0; r < 4; ++r)
    for (int c = 0; c < 4; ++c) {
      a[r][c] = matrix[r][c];
      a[r][c + 4] = r == c ? 1.0 : 0.0;
    }
  MMatrix out;
  for (int col = 0; col < 4; ++col) {
    int pivot = col;
    for (int r = col + 1; r < 4; ++r)
      if (std::fabs(a[r][col]) > std::fabs(a[pivot][col])) pivot = r;
    if (!(a[pivot][col] != 0.0) || !std::isfinite(a[pivot][col])) {
      // Singular, or not a number: say so rather than return a guess.
      for (int r = 0; r < 4; ++r)
        for (int c = 0; c < 4; ++c) out.matrix[r][c] = std::numeric_limits<double>::quiet_NaN();
      return out;
    }
    if (pivot != col)
      for (int c = 0; c < 8; ++c) std::swap(a[pivot][c], a[col][c]);
    // Scaling makes the pivot 1: a row 2 0 0 6 becomes 1 0 0 3. The loop below then clears the
    // column above the pivot as well as under it, so no back substitution follows.
    const double inv = 1.0 / a[col][col];
    for (int c = 0; c < 8; ++c) a[col][c] *= inv;
    for (int r = 0; r < 4; ++r) {
      if (r == col) continue;
      const double f = a[r][col];
      if (f == 0.0) continue;
      for (int c = 0; c < 8; ++c) a[r][c] -= f * a[col][c];
    }
  }
  for (int r = 0; r < 4; ++r)
    for (int c = 0; c < 4; ++c) out.matrix[r][c] = a[r][c + 4];
  return out;
}

MStatus MPointArray::setLength(unsigned int length) {
  try {
    points_.resize(length);
  } catch (const std::bad_alloc&) {
    return MStatus(MStatus::kInsufficientMemory, "cannot allocate the point array");
  } catch (const std::length_error&) {
    return MStatus(MStatus::kInsufficientMemory, "cannot allocate the point array");
  }
  return MStatus::kSuccess;
}

MStatus MPointArray::append(const MPoint& point) {
  try {
    points_.push_back(point);
  } catch (const std::bad_alloc&) {
    return MStatus(MStatus::kInsufficientMemory, "cannot grow the point array");
  }
  return MStatus::kSuccess;
}

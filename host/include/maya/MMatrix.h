#pragma once

// 4x4 doubles, row-vector convention: a point transforms as p * M and the
// translation sits in row 3.
class MMatrix {
 public:
  MMatrix();  // identity
  explicit MMatrix(const double m[4][4]);
  explicit MMatrix(const float m[4][4]);

  double operator()(unsigned int row, unsigned int col) const { return matrix[row][col]; }
  double& operator()(unsigned int row, unsigned int col) { return matrix[row][col]; }
  const double* operator[](unsigned int row) const { return matrix[row]; }
  double* operator[](unsigned int row) { return matrix[row]; }

  MMatrix operator*(const MMatrix& right) const;
  bool operator==(const MMatrix& other) const;
  bool operator!=(const MMatrix& other) const { return !(*this == other); }
  bool isEquivalent(const MMatrix& other, double tolerance = 1e-10) const;

  // The inverse; a singular matrix gives a matrix of NaN.
  MMatrix inverse() const;
  MMatrix transpose() const;
  double det4x4() const;

  static const MMatrix identity;

  double matrix[4][4];
};

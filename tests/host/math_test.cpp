/*
 * Pins down the conventions of the host's math types, on which deformers rely: row vectors,
 * translation in the last matrix row, and the results for zero vectors and singular matrices. A
 * last test covers the text that MStatus prints.
 */
#include <gtest/gtest.h>
#include <maya/MMatrix.h>
#include <maya/MPoint.h>
#include <maya/MPointArray.h>
#include <maya/MStatus.h>
#include <maya/MVector.h>

#include <cmath>
#include <random>

namespace {

TEST(HostMath, PointsAreRowVectors) {
  MMatrix m;
  m[3][0] = 1;  // translation sits in the last row
  m[3][1] = 2;
  m[3][2] = 3;
  m[0][1] = 1;  // x feeds y
  // x = 1, y = 1 from the x term plus 2 from the translation, z = 3.
  const MPoint p = MPoint(1, 0, 0) * m;
  EXPECT_EQ(p, MPoint(2, 3, 3, 1));
  const MPoint q = MPoint(1, 1, 1, 0) * m;  // w = 0 takes no translation
  EXPECT_EQ(q, MPoint(1, 2, 1, 0));
}

TEST(HostMath, VectorProductsAndNormalisation) {
  const MVector x(1, 0, 0), y(0, 1, 0);
  EXPECT_EQ(x ^ y, MVector(0, 0, 1));
  EXPECT_EQ(y ^ x, MVector(0, 0, -1));
  EXPECT_EQ(MVector(1, 2, 3) * MVector(4, 5, 6), 32.0);
  EXPECT_DOUBLE_EQ(MVector(3, 0, 4).normal().z, 0.8);
  MVector zero;
  // A zero vector has no direction, yet normalising it reports success and leaves it zero instead
  // of dividing by its length.
  EXPECT_TRUE(zero.normalize());
  EXPECT_EQ(zero, MVector(0, 0, 0));
  EXPECT_EQ(MVector().normal(), MVector(0, 0, 0));
}

TEST(HostMath, InverseUndoesAffineMatrices) {
  std::mt19937 rng(5);
  std::uniform_real_distribution<double> d(-3, 3);
  for (int t = 0; t < 100; ++t) {
    MMatrix m;
    // Only the first three columns are random. The last keeps 0, 0, 0, 1 from the identity, which
    // makes the matrix affine.
    for (int r = 0; r < 4; ++r)
      for (int c = 0; c < 3; ++c) m[r][c] = d(rng);
    // Near-singular matrices are skipped because their rounding errors could exceed the 1e-9
    // tolerance.
    if (std::fabs(m.det4x4()) < 1e-3) continue;
    EXPECT_TRUE((m * m.inverse()).isEquivalent(MMatrix::identity, 1e-9));
    EXPECT_TRUE((m.inverse() * m).isEquivalent(MMatrix::identity, 1e-9));
  }
}

TEST(HostMath, SingularInverseIsNotANumber) {
  MMatrix flat;
  flat[1][1] = 0;  // squashes y
  EXPECT_EQ(flat.det4x4(), 0.0);
  EXPECT_TRUE(std::isnan(flat.inverse()[0][0]));
}

TEST(HostMath, PointArrayLengthAndAccess) {
  MPointArray a;
  EXPECT_TRUE(a.setLength(3));
  EXPECT_EQ(a.length(), 3u);
  // New elements are points at the origin with w = 1, not all-zero tuples.
  EXPECT_EQ(a[2], MPoint(0, 0, 0, 1));
  a[1] = MPoint(1, 2, 3);
  a.append(MPoint(4, 5, 6));
  EXPECT_EQ(a.length(), 4u);
  EXPECT_EQ(a[1], MPoint(1, 2, 3));
  EXPECT_TRUE(a.setLength(1));
  EXPECT_EQ(a.length(), 1u);
}

TEST(HostStatus, PerrorPrintsTheErrorAfterTheText) {
  const MStatus failure(MStatus::kFailure);
  EXPECT_TRUE(failure.error());
  EXPECT_FALSE(bool(failure));
  EXPECT_TRUE(MStatus() == MS::kSuccess);
  testing::internal::CaptureStderr();
  // An empty text also drops the colon that would separate it from the error.
  failure.perror("");
  MStatus(MStatus::kInvalidParameter, "bad thing").perror("context");
  const std::string err = testing::internal::GetCapturedStderr();
  EXPECT_EQ(err,
            "(kFailure): Unexpected failure\n"
            "context: (kInvalidParameter): bad thing\n");
}

}  // namespace

// Parts of the node that no host evaluation can reach or show as plainly:
// the vertex limit (a geometry past it needs 17 GB), the inverse-transform
// packing and the rest frame itself.

#include <gtest/gtest.h>
#include <maya/MMatrix.h>
#include <maya/MVector.h>
#include <skhost/runtime.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <ostream>
#include <string>

#include "reports.h"
#include "scene.h"
#include "skerrow_deformer_node.h"

namespace {

// Calls three parts of the deformer node directly, without loading the plug-in or making a node:
// the vertex count check, the packing of a world matrix's inverse into twelve floats, and the
// frame built on a driver triangle. The limit test runs one body over a table of counts and
// captures the script output, since a refusal has to be announced there as well as returned. The
// other tests compare with the host's own matrix inverse or with axes worked out by hand.
struct LimitCase {
  uint64_t vertexCount;
  bool accepted;
};

void PrintTo(const LimitCase& c, std::ostream* os) { *os << c.vertexCount; }

class VertexLimitTest : public testing::TestWithParam<LimitCase> {};

TEST_P(VertexLimitTest, AcceptsWhatTheKernelCanAddress) {
  const LimitCase& c = GetParam();
  skerrow_test::ScriptCapture script;
  const MStatus status = checkVertexCount(c.vertexCount);
  EXPECT_EQ(status == MStatus::kSuccess, c.accepted);
  const std::vector<std::string> errors = script.texts(skhost::MessageKind::Error);
  if (c.accepted) {
    EXPECT_TRUE(errors.empty());
  } else {
    // An assertion, because errors[0] is read next and must exist.
    ASSERT_EQ(errors.size(), 1u);
    EXPECT_NE(errors[0].find(std::to_string(c.vertexCount)), std::string::npos) << errors[0];
  }
}

// The boundary is pinned from both sides: 2^29 = 536870912 passes and 536870913 fails. The last
// case, 4294967295, still fits in 32 bits, so a check for 32-bit overflow alone would wrongly let
// it through.
INSTANTIATE_TEST_SUITE_P(Node, VertexLimitTest,
                         testing::Values(LimitCase{0, true}, LimitCase{1, true},
                                         LimitCase{(uint64_t{1} << 29) - 1, true},
                                         LimitCase{uint64_t{1} << 29, true},
                                         LimitCase{(uint64_t{1} << 29) + 1, false},
                                         LimitCase{std::numeric_limits<uint32_t>::max(), false}),
                         [](const testing::TestParamInfo<LimitCase>& info) {
                           return std::to_string(info.param.vertexCount) + "_vertices";
                         });

TEST(InverseTransformTest, SlotsHoldTheInverseColumnByColumn) {
  const MMatrix world = skerrow_test::scaling(2.0, 4.0, 0.5) * skerrow_test::rotationZ(0.7) *
                        skerrow_test::translation(1.0, -2.0, 3.0);
  float slots[12];
  ASSERT_TRUE(packInverseTransform(world, slots));
  const MMatrix inverse = world.inverse();
  // The indices are swapped on purpose: slot 4r + c takes inverse[c][r]. The translation, row 3 of
  // the inverse, therefore lands in slots 3, 7 and 11. Equality is exact because narrowing to
  // float is the one rounding allowed.
  for (int r = 0; r < 3; ++r)
    for (int c = 0; c < 4; ++c)
      EXPECT_EQ(slots[4 * r + c], static_cast<float>(inverse[c][r])) << "slot " << 4 * r + c;

  // Applied as the kernel does, the slots take a world point back.
  const MPoint object(0.3, -1.2, 2.5);
  const MPoint p = object * world;
  for (int r = 0; r < 3; ++r) {
    const double back =
        slots[4 * r] * p.x + slots[4 * r + 1] * p.y + slots[4 * r + 2] * p.z + slots[4 * r + 3];
    EXPECT_NEAR(back, r == 0 ? object.x : r == 1 ? object.y : object.z, 1e-5);
  }
}

TEST(InverseTransformTest, RefusesWhatCannotBeInvertedInFloat) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  MMatrix withNaN;
  withNaN[2][1] = nan;
  // Singular with every diagonal entry set: rows 0 and 1 are one row.
  MMatrix twoEqualRows;
  const double row[4] = {1.0, 2.0, 3.0, 0.0};
  for (int c = 0; c < 4; ++c) twoEqualRows[0][c] = twoEqualRows[1][c] = row[c];
  // The scale 1e-39 has the inverse 1e39, an ordinary double but past the largest float, about
  // 3.4e38.
  const MMatrix refused[] = {skerrow_test::scaling(1.0, 1.0, 0.0), MMatrix(withNaN),
                             skerrow_test::scaling(1e-39, 1.0, 1.0), twoEqualRows};
  for (const MMatrix& m : refused) {
    float slots[12];
    EXPECT_FALSE(packInverseTransform(m, slots));
  }
}

TEST(RestFrameTest, TheWorkedTriangleGivesTheWorkedAxes) {
  const MVector c0(1, 0, 0), c1(0, 0, 0), c2(0, 0, 1);
  const MVector normal = triangleNormal(c0, c1, c2);
  EXPECT_EQ(normal, MVector(0, 1, 0));
  const MVector tangent = (c0 - c1).normal();
  const MVector origin(0.25, 0, 0.5);
  // The first axis (0, 0, -1) against -O gives 0.5 and the third axis (-1, 0, 0) gives 0.25, so
  // the frame takes O itself to zero.
  const MMatrix frame = restFrameMatrix(origin, normal, tangent);
  // Columns: first axis, normal, third axis; row 3: each axis against -O.
  const double expected[4][4] = {{0, 0, -1, 0}, {0, 1, 0, 0}, {-1, 0, 0, 0}, {0.5, 0, 0.25, 1}};
  for (int r = 0; r < 4; ++r)
    for (int c = 0; c < 4; ++c) EXPECT_EQ(frame[r][c], expected[r][c]) << r << ", " << c;
}

// One triangle has its corners on a line, the other has two equal corners. Comparing with the zero
// vector also rules out NaN from dividing by a zero length.
TEST(RestFrameTest, ADegenerateTriangleHasAZeroNormal) {
  EXPECT_EQ(triangleNormal(MVector(0, 0, 0), MVector(1, 0, 0), MVector(2, 0, 0)), MVector());
  EXPECT_EQ(triangleNormal(MVector(1, 1, 1), MVector(1, 1, 1), MVector(2, 0, 0)), MVector());
}

}  // namespace

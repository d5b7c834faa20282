// The four-point moves between (x, y, z, w) doubles and float streams: the
// same values as a scalar cast under every rounding mode, and no byte read or
// written beyond the points' own fields.

#include "kernel/point_lanes.h"

#include <gtest/gtest.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cfenv>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <string>

#include "kernel_scene.h"

namespace skerrow::test {
namespace {

constexpr double kDoubleNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kDoubleInf = std::numeric_limits<double>::infinity();

struct RoundingMode {
  int mode;
  const char* name;
};

const RoundingMode kRoundingModes[] = {{FE_TONEAREST, "to nearest"},
                                       {FE_UPWARD, "upward"},
                                       {FE_DOWNWARD, "downward"},
                                       {FE_TOWARDZERO, "toward zero"}};

// Sets a rounding mode for one scope.
class RoundingScope {
 public:
  explicit RoundingScope(int mode) : saved_(std::fegetround()) { std::fesetround(mode); }
  ~RoundingScope() { std::fesetround(saved_); }

 private:
  int saved_;
};

// Doubles that float cannot hold exactly or at all, around each place where
// rounding decides: halfway cases, the float range's ends, subnormals.
const double kCoordinates[] = {0.0,
                               -0.0,
                               1.0,
                               0.1,
                               -0.1,
                               16777217.0,
                               -16777217.0,
                               16777219.0,
                               1.0 + 0x1p-24,
                               1.0 + 0x1p-23 + 0x1p-24,
                               3.4028235677973366e38,
                               -3.5e38,
                               1e39,
                               1e-40,
                               -1e-45,
                               1e-50,
                               kDoubleInf,
                               -kDoubleInf,
                               kDoubleNaN,
                               123456.789,
                               -98765.4321,
                               2.5e-39,
                               0x1.fffffffp-127,
                               7.0e10};
constexpr int kCoordinateCount = sizeof kCoordinates / sizeof kCoordinates[0];

float scalarRound(double value) {
  volatile double in = value;  // rounded at run time, under the current mode
  return static_cast<float>(in);
}

// Four points that end exactly at an inaccessible page, so that reading
// anything past the last point's z faults. Point j's x is at point(j).
class GuardedPoints {
 public:
  GuardedPoints() {
    page_ = static_cast<size_t>(sysconf(_SC_PAGESIZE));
    base_ = static_cast<char*>(
        mmap(nullptr, 2 * page_, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0));
    if (base_ == MAP_FAILED) std::abort();
    mprotect(base_ + page_, page_, PROT_NONE);
  }
  ~GuardedPoints() { munmap(base_, 2 * page_); }

  // Points laid out with their w fields, except the last, which stops at z.
  double* point(int j) {
    double* end = reinterpret_cast<double*>(base_ + page_);
    return end - 3 - 4 * (3 - j);
  }

 private:
  size_t page_ = 0;
  char* base_ = nullptr;
};

TEST(PointLanes, RoundFourPointsRoundsLikeAScalarCastInEveryMode) {
  GuardedPoints points;
  for (const RoundingMode& m : kRoundingModes) {
    SCOPED_TRACE(m.name);
    // Every coordinate appears in every lane and every field.
    for (int shift = 0; shift < kCoordinateCount; ++shift) {
      for (int j = 0; j < 4; ++j) {
        for (int d = 0; d < 3; ++d) {
          points.point(j)[d] = kCoordinates[(shift + 3 * j + d) % kCoordinateCount];
        }
      }
      float streams[3][6];
      for (auto& stream : streams) {
        for (float& f : stream) f = -7.0f;
      }
      {
        RoundingScope scope(m.mode);
        roundFourPoints(points.point(0), points.point(1), points.point(2), points.point(3),
                        streams[0] + 1, streams[1] + 1, streams[2] + 1);
      }
      for (int d = 0; d < 3; ++d) {
        EXPECT_EQ(streams[d][0], -7.0f) << "before stream " << d;
        EXPECT_EQ(streams[d][5], -7.0f) << "after stream " << d;
        for (int j = 0; j < 4; ++j) {
          float expected;
          {
            RoundingScope scope(m.mode);
            expected = scalarRound(points.point(j)[d]);
          }
          EXPECT_TRUE(sameBits(streams[d][1 + j], expected))
              << "point " << j << " field " << d << ": " << points.point(j)[d] << " gave "
              << streams[d][1 + j] << ", not " << expected;
        }
      }
    }
  }
}

// Floats whose widening must be exact, NaN and the float range's ends
// included.
const float kFloats[] = {0.0f,
                         -0.0f,
                         1.0f,
                         0.1f,
                         -16777216.0f,
                         std::numeric_limits<float>::max(),
                         std::numeric_limits<float>::lowest(),
                         std::numeric_limits<float>::denorm_min(),
                         std::numeric_limits<float>::min(),
                         std::numeric_limits<float>::infinity(),
                         -std::numeric_limits<float>::infinity(),
                         std::numeric_limits<float>::quiet_NaN(),
                         3.14159274f,
                         -2.71828175f,
                         1e-30f};
constexpr int kFloatCount = sizeof kFloats / sizeof kFloats[0];

bool sameDoubleBits(double a, double b) { return std::memcmp(&a, &b, sizeof a) == 0; }

template <bool kStream>
void checkWiden() {
  for (int shift = 0; shift < kFloatCount; ++shift) {
    float in[3][4];
    for (int d = 0; d < 3; ++d) {
      for (int j = 0; j < 4; ++j) in[d][j] = kFloats[(shift + 5 * d + j) % kFloatCount];
    }
    // Four points of four doubles each between two guard doubles, aligned
    // for the streaming stores.
    alignas(16) double out[18];
    for (double& q : out) q = -7.0;
    double* q = out + 2;
    widenFourPoints<kStream>(in[0], in[1], in[2], q, q + 4, q + 8, q + 12);
    if (kStream) _mm_sfence();
    EXPECT_EQ(out[0], -7.0);
    EXPECT_EQ(out[1], -7.0);
    for (int j = 0; j < 4; ++j) {
      for (int d = 0; d < 3; ++d) {
        EXPECT_TRUE(sameDoubleBits(q[4 * j + d], static_cast<double>(in[d][j])))
            << "point " << j << " field " << d << ": " << in[d][j] << " gave " << q[4 * j + d];
      }
      EXPECT_EQ(q[4 * j + 3], 1.0) << "w of point " << j;
    }
  }
}

TEST(PointLanes, WidenFourPointsIsExactWithWOne) { checkWiden<false>(); }

TEST(PointLanes, StreamedWidenFourPointsIsExactWithWOne) { checkWiden<true>(); }

TEST(PointLanes, WidenFourPointsWritesAnyAlignment) {
  // The cached form takes points at any double boundary, here 8 bytes off
  // a 16-byte boundary.
  alignas(16) double out[20];
  for (double& q : out) q = -7.0;
  double* q = out + 1;
  const float x[4] = {1, 2, 3, 4}, y[4] = {5, 6, 7, 8}, z[4] = {9, 10, 11, 12};
  widenFourPoints<false>(x, y, z, q, q + 4, q + 8, q + 12);
  EXPECT_EQ(out[0], -7.0);
  EXPECT_EQ(out[17], -7.0);
  for (int j = 0; j < 4; ++j) {
    EXPECT_EQ(q[4 * j], x[j]);
    EXPECT_EQ(q[4 * j + 1], y[j]);
    EXPECT_EQ(q[4 * j + 2], z[j]);
    EXPECT_EQ(q[4 * j + 3], 1.0);
  }
}

}  // namespace
}  // namespace skerrow::test

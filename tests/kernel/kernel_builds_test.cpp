// Behaviour shared by the four builds and the dispatcher, each test run on
// every one of them that this processor can run.

#include <gtest/gtest.h>
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <limits>

#include "kernel_scene.h"

namespace skerrow::test {
namespace {

constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();
constexpr float kInf = std::numeric_limits<float>::infinity();

class KernelBuilds : public ::testing::TestWithParam<KernelVariant> {
 protected:
  void SetUp() override {
    if (!kernelBuildSupported(GetParam().build)) {
      GTEST_SKIP() << "this processor cannot run the " << kernelBuildName(GetParam().build)
                   << " build";
    }
  }
  KernelFunction kernel() const { return GetParam().function(); }
  bool fused() const { return GetParam().fused(); }
};

void expectEqual(Float3 actual, Float3 expected) {
  EXPECT_EQ(actual.x, expected.x);
  EXPECT_EQ(actual.y, expected.y);
  EXPECT_EQ(actual.z, expected.z);
}

void expectSameBits(Float3 actual, Float3 expected) {
  EXPECT_TRUE(sameBits(actual.x, expected.x)) << actual.x << " vs " << expected.x;
  EXPECT_TRUE(sameBits(actual.y, expected.y)) << actual.y << " vs " << expected.y;
  EXPECT_TRUE(sameBits(actual.z, expected.z)) << actual.z << " vs " << expected.z;
}

struct ExactCase {
  const char* name;
  Vertex vertex;
  float envelope;
  Float3 expected;
};

// Inputs whose every intermediate is exact in float, so each build must hit
// the expected values exactly, fused or not.
const ExactCase kExactCases[] = {
    {"rest triangle gives back the bind position",
     {{1, 0, 0}, {0, 0, 0}, {0, 0, 1}, {0, 2, 0}, {0.25f, 2, 0.5f}, 1, 0.25f, 0.25f},
     1,
     {0.25f, 2, 0.5f}},
    {"triangle moved by (5, 0, 0), weight 0.5",
     {{6, 0, 0}, {5, 0, 0}, {5, 0, 1}, {0, 2, 0}, {0.25f, 2, 0.5f}, 0.5f, 0.25f, 0.25f},
     1,
     {2.75f, 2, 0.5f}},
    {"triangle moved by (5, 0, 0), envelope 0.5",
     {{6, 0, 0}, {5, 0, 0}, {5, 0, 1}, {0, 2, 0}, {0.25f, 2, 0.5f}, 1, 0.25f, 0.25f},
     0.5f,
     {2.75f, 2, 0.5f}},
    {"quarter turn, normal offset",
     {{0, 0, -1}, {0, 0, 0}, {1, 0, 0}, {0, 2, 0}, {0.25f, 2, 0.5f}, 1, 0.25f, 0.25f},
     1,
     {0.5f, 2, -0.25f}},
    {"quarter turn, first-axis offset",
     {{0, 0, -1}, {0, 0, 0}, {1, 0, 0}, {1, 0, 0}, {7, -3, 9}, 1, 0.5f, 0.5f},
     1,
     {-1, 0, -0.5f}},
    {"quarter turn, edge offset",
     {{0, 0, -1}, {0, 0, 0}, {1, 0, 0}, {0, 0, 1}, {7, -3, 9}, 1, 0, 0.5f},
     1,
     {0.5f, 0, 1}},
    // c0 = c1: every axis is zero, so the result is k P + (1 - k) bind with
    // P = (1.75, 1.5, 1.75).
    {"first two corners coincide",
     {{1, 2, 3}, {1, 2, 3}, {4, 0, -2}, {3, -7, 11}, {8, -4, 2}, 0.5f, 0.25f, 0.5f},
     1,
     {4.875f, -1.25f, 1.875f}},
    {"all corners coincide",
     {{2, -1, 4}, {2, -1, 4}, {2, -1, 4}, {3, -7, 11}, {8, -4, 2}, 1, 0.25f, 0.5f},
     1,
     {2, -1, 4}},
    // Collinear corners: n and b vanish and only localZ along the edge
    // survives, P + localZ a3.
    {"collinear corners along x",
     {{0, 0, 0}, {1, 0, 0}, {2, 0, 0}, {3, -7, 11}, {8, -4, 2}, 1, 0.25f, 0.5f},
     1,
     {12, 0, 0}},
    {"collinear corners along z, edge of length 2",
     {{1, 1, 1}, {1, 1, 3}, {1, 1, -3}, {3, -7, 11}, {8, -4, 2}, 1, 0.25f, 0.5f},
     1,
     {1, 1, 12}},
    // Squared lengths underflow to zero, so the tiny vectors drop out too.
    {"edges too short to square",
     {{0, 0, 0}, {1e-30f, 0, 0}, {0, 1e-30f, 0}, {3, -7, 11}, {8, -4, 2}, 1, 0.25f, 0.5f},
     1,
     {0.5f * 1e-30f, 0.25f * 1e-30f, 0}},
};

TEST_P(KernelBuilds, ExactCases) {
  // Each case at several positions, so that it goes through full steps and
  // the masked step alike.
  const int32_t caseCount = static_cast<int32_t>(std::size(kExactCases));
  for (const ExactCase& c : kExactCases) {
    SCOPED_TRACE(c.name);
    Scene scene(24);
    for (int32_t i = 0; i < scene.size(); ++i) scene.setVertex(i, c.vertex);
    for (int32_t end : {1, 5, 8, 13, 24}) {
      scene.fillOutputs(kNaN);
      scene.run(kernel(), nullptr, c.envelope, 0, end);
      for (int32_t i = 0; i < end; ++i) {
        SCOPED_TRACE(i);
        expectEqual(scene.output(i), c.expected);
      }
    }
  }
  // All cases side by side in one call, so lanes cannot leak into each
  // other. The envelope is folded into the weight, exactly, as all the
  // envelopes are powers of two.
  Scene mixed(2 * caseCount + 3);
  for (int32_t i = 0; i < mixed.size(); ++i) {
    const ExactCase& c = kExactCases[i % caseCount];
    mixed.setVertex(i, c.vertex);
    mixed.input(kVertexWeight, i) *= c.envelope;
  }
  mixed.run(kernel(), nullptr, 1.0f, 0, mixed.size());
  for (int32_t i = 0; i < mixed.size(); ++i) {
    SCOPED_TRACE(kExactCases[i % caseCount].name);
    expectEqual(mixed.output(i), kExactCases[i % caseCount].expected);
  }
}

enum class Blend { Reconstructed, Bind, Extrapolated };

struct BlendCase {
  float weight;
  float envelope;
  Blend expected;
};

TEST_P(KernelBuilds, BlendFactor) {
  const BlendCase cases[] = {
      {1, 1, Blend::Reconstructed},
      {0.5f, 2, Blend::Reconstructed},
      {2, 0.5f, Blend::Reconstructed},
      {0, 1, Blend::Bind},
      {1, 0, Blend::Bind},
      {0.75f, 0, Blend::Bind},
      {2, 1, Blend::Extrapolated},
      {1, 2, Blend::Extrapolated},
      {4, 0.5f, Blend::Extrapolated},
  };
  constexpr int32_t kSize = 37;
  // The reconstructed position, taken with other bind positions, so that a
  // case with k = 1 also shows the bind position has no part in it.
  Scene reference = randomScene(kSize, 11);
  for (int32_t i = 0; i < kSize; ++i) {
    reference.input(kVertexWeight, i) = 1.0f;
    reference.input(kBindX, i) += 1.0f;
    reference.input(kBindY, i) -= 2.0f;
    reference.input(kBindZ, i) *= 0.5f;
  }
  reference.run(kernel(), nullptr, 1.0f, 0, kSize);

  for (const BlendCase& c : cases) {
    SCOPED_TRACE(::testing::Message() << "weight " << c.weight << ", envelope " << c.envelope);
    Scene scene = randomScene(kSize, 11);
    for (int32_t i = 0; i < kSize; ++i) scene.input(kVertexWeight, i) = c.weight;
    scene.run(kernel(), nullptr, c.envelope, 0, kSize);
    for (int32_t i = 0; i < kSize; ++i) {
      const Float3 pos = reference.output(i);
      const Float3 bind = scene.vertex(i).bind;
      switch (c.expected) {
        case Blend::Reconstructed:
          expectSameBits(scene.output(i), pos);
          break;
        case Blend::Bind:
          expectSameBits(scene.output(i), bind);
          break;
        case Blend::Extrapolated:
          expectSameBits(scene.output(i),
                         {2 * pos.x - bind.x, 2 * pos.y - bind.y, 2 * pos.z - bind.z});
          break;
      }
    }
  }
}

struct TransformCase {
  const char* name;
  std::array<float, 12> block;
  Float3 (*expected)(Float3 untransformed);
};

TEST_P(KernelBuilds, TransformRows) {
  // Each row is applied to the untransformed position; these blocks keep
  // every result exact.
  const TransformCase cases[] = {
      {"identity", {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0}, [](Float3 p) { return p; }},
      {"x and y rows swapped",
       {0, 1, 0, 0, 1, 0, 0, 0, 0, 0, 1, 0},
       [](Float3 p) {
         return Float3{p.y, p.x, p.z};
       }},
      {"rows rotated",
       {0, 0, 1, 0, 1, 0, 0, 0, 0, 1, 0, 0},
       [](Float3 p) {
         return Float3{p.z, p.x, p.y};
       }},
      {"translation",
       {1, 0, 0, 3, 0, 1, 0, -5, 0, 0, 1, 0.5f},
       [](Float3 p) {
         return Float3{p.x + 3, p.y + -5, p.z + 0.5f};
       }},
      {"scale",
       {2, 0, 0, 0, 0, 4, 0, 0, 0, 0, 0.5f, 0},
       [](Float3 p) {
         return Float3{2 * p.x, 4 * p.y, 0.5f * p.z};
       }},
  };
  constexpr int32_t kSize = 29;
  Scene plain = randomScene(kSize, 5);
  plain.run(kernel(), nullptr, 0.8f, 0, kSize);
  for (const TransformCase& c : cases) {
    SCOPED_TRACE(c.name);
    Scene scene = randomScene(kSize, 5);
    scene.run(kernel(), c.block.data(), 0.8f, 0, kSize);
    for (int32_t i = 0; i < kSize; ++i) {
      expectSameBits(scene.output(i), c.expected(plain.output(i)));
    }
  }
}

// Outputs outside the range keep this value.
constexpr float kGuard = -12345.25f;

TEST_P(KernelBuilds, TouchesOnlyItsRange) {
  constexpr int32_t kSize = 44;
  Scene clean = randomScene(kSize, 3);
  const std::array<float, 12> transform = randomTransform(4);
  clean.run(kernel(), transform.data(), 0.9f, 0, kSize);

  // Every range with begin up to 10 and end up to 34, empty and reversed
  // ones included: full steps from any start, every remainder length.
  for (int32_t begin = 0; begin <= 10; ++begin) {
    for (int32_t end = 0; end <= 34; ++end) {
      SCOPED_TRACE(::testing::Message() << "[" << begin << ", " << end << ")");
      // Inputs outside the range are NaN: any of them read into a result
      // would show.
      Scene scene = randomScene(kSize, 3);
      for (int32_t i = 0; i < kSize; ++i) {
        if (i >= begin && i < end) continue;
        for (int s = 0; s < kInputStreams; ++s) scene.input(static_cast<Stream>(s), i) = kNaN;
      }
      scene.fillOutputs(kGuard);
      scene.run(kernel(), transform.data(), 0.9f, begin, end);
      for (int32_t i = 0; i < kSize; ++i) {
        const bool inside = i >= begin && i < end;
        expectSameBits(scene.output(i), inside ? clean.output(i) : Float3{kGuard, kGuard, kGuard});
        if (HasFailure()) {
          ADD_FAILURE() << "first difference at vertex " << i;
          return;
        }
      }
    }
  }
}

// Streams laid out so that the first float before the range, or the first
// float after it, is on an inaccessible page: reading or writing it faults.
class GuardedStreams {
 public:
  enum Side { kBefore, kAfter };

  GuardedStreams(Scene& source, int32_t begin, int32_t end, Side side)
      : page_(static_cast<size_t>(sysconf(_SC_PAGESIZE))) {
    for (int k = 0; k < kInputStreams + 3; ++k) {
      void* block =
          mmap(nullptr, 3 * page_, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
      if (block == MAP_FAILED) std::abort();
      char* base = static_cast<char*>(block);
      if (mprotect(base, page_, PROT_NONE) != 0 ||
          mprotect(base + 2 * page_, page_, PROT_NONE) != 0) {
        std::abort();
      }
      blocks_.push_back(block);
      // Index `begin` at the start of the middle page, or `end` at the
      // start of the last.
      float* stream = side == kBefore ? reinterpret_cast<float*>(base + page_) - begin
                                      : reinterpret_cast<float*>(base + 2 * page_) - end;
      if (k < kInputStreams) {
        const float* from = source.pointers().in[k];
        std::copy(from + begin, from + end, stream + begin);
        pointers_.in[k] = stream;
      } else {
        pointers_.out[k - kInputStreams] = stream;
      }
    }
  }
  ~GuardedStreams() {
    for (void* block : blocks_) munmap(block, 3 * page_);
  }
  GuardedStreams(const GuardedStreams&) = delete;
  GuardedStreams& operator=(const GuardedStreams&) = delete;

  const StreamPointers& pointers() const { return pointers_; }
  Float3 output(int32_t i) const {
    return {pointers_.out[0][i], pointers_.out[1][i], pointers_.out[2][i]};
  }

 private:
  size_t page_;
  std::vector<void*> blocks_;
  StreamPointers pointers_{};
};

TEST_P(KernelBuilds, NeverTouchesMemoryOutsideItsRange) {
  // A masked step that reads or writes an inactive lane crosses into the
  // inaccessible page and crashes the test.
  constexpr int32_t kSize = 64;
  Scene source = randomScene(kSize, 8);
  const std::array<float, 12> transform = randomTransform(9);
  source.run(kernel(), transform.data(), 1.0f, 0, kSize);
  for (GuardedStreams::Side side : {GuardedStreams::kBefore, GuardedStreams::kAfter}) {
    for (int32_t begin : {0, 1, 3, 8}) {
      for (int32_t length = 1; length <= 25; ++length) {
        const int32_t end = begin + length;
        SCOPED_TRACE(::testing::Message() << "[" << begin << ", " << end << ") side " << side);
        GuardedStreams guarded(source, begin, end, side);
        callKernel(kernel(), guarded.pointers(), transform.data(), 1.0f, begin, end);
        for (int32_t i = begin; i < end; ++i) expectSameBits(guarded.output(i), source.output(i));
      }
    }
  }
}

TEST_P(KernelBuilds, NonFiniteInputStaysInItsVertex) {
  // 21 vertices: full steps at 0 and 8, a masked step of 5 lanes at 16.
  constexpr int32_t kSize = 21;
  const std::array<float, 12> transform = randomTransform(2);
  Scene clean = randomScene(kSize, 1);
  clean.run(kernel(), transform.data(), 1.0f, 0, kSize);
  for (float poison : {kNaN, kInf, -kInf}) {
    for (int s = 0; s < kInputStreams; ++s) {
      for (int32_t victim : {0, 5, 13, 16, 20}) {
        SCOPED_TRACE(::testing::Message() << poison << " in stream " << s << " at " << victim);
        Scene scene = randomScene(kSize, 1);
        scene.input(static_cast<Stream>(s), victim) = poison;
        scene.run(kernel(), transform.data(), 1.0f, 0, kSize);
        for (int32_t i = 0; i < kSize; ++i) {
          const Float3 out = scene.output(i);
          if (i == victim) {
            EXPECT_FALSE(std::isfinite(out.x) && std::isfinite(out.y) && std::isfinite(out.z));
          } else {
            expectSameBits(out, clean.output(i));
          }
        }
      }
    }
  }
}

TEST_P(KernelBuilds, MatchesScalarReference) {
  // Large random input from an unaligned start to a ragged end. The three
  // unfused builds must equal the unfused reference bit for bit (and so each
  // other); the AVX2 build must equal the reference that fuses where it does.
  constexpr int32_t kSize = 100003;
  constexpr int32_t kBegin = 3;
  Scene scene = randomScene(kSize, 42);
  const std::array<float, 12> transform = randomTransform(43);
  for (const float* block : {static_cast<const float*>(nullptr), transform.data()}) {
    SCOPED_TRACE(block ? "with transform" : "without transform");
    scene.fillOutputs(kGuard);
    scene.run(kernel(), block, 0.85f, kBegin, kSize);
    int32_t mismatches = 0;
    for (int32_t i = kBegin; i < kSize; ++i) {
      const Float3 expected = referenceVertex(scene.vertex(i), block, 0.85f, fused());
      const Float3 actual = scene.output(i);
      if (!sameBits(actual.x, expected.x) || !sameBits(actual.y, expected.y) ||
          !sameBits(actual.z, expected.z)) {
        if (++mismatches <= 3) {
          ADD_FAILURE() << "vertex " << i << ": (" << actual.x << ", " << actual.y << ", "
                        << actual.z << ") vs (" << expected.x << ", " << expected.y << ", "
                        << expected.z << ")";
        }
      }
    }
    EXPECT_EQ(mismatches, 0);
  }
}

// Every output of a random scene passes through some twenty roundings of
// values no larger than a few times the scene scale, and on its well-shaped
// triangles the unit axes amplify relative errors by a small factor only.
// Two ways of rounding the same arithmetic therefore agree within a few
// units in the last place of the scene scale.
constexpr float kTolerance = 8 * FLT_EPSILON * kSceneScale;

float worstDifference(const Scene& scene, const std::vector<Float3>& expected) {
  float worst = 0.0f;
  for (int32_t i = 0; i < scene.size(); ++i) {
    const Float3 a = scene.output(i), b = expected[i];
    worst = std::max({worst, std::fabs(a.x - b.x), std::fabs(a.y - b.y), std::fabs(a.z - b.z)});
  }
  return worst;
}

TEST_P(KernelBuilds, AgreesWithUnfusedArithmeticWithinRounding) {
  constexpr int32_t kSize = 100003;
  Scene scene = randomScene(kSize, 42);
  const std::array<float, 12> transform = randomTransform(43);
  scene.run(kernel(), transform.data(), 0.85f, 0, kSize);
  std::vector<Float3> expected(kSize);
  for (int32_t i = 0; i < kSize; ++i) {
    expected[i] = referenceVertex(scene.vertex(i), transform.data(), 0.85f, false);
  }
  const float worst = worstDifference(scene, expected);
  EXPECT_LE(worst, kTolerance) << "worst difference " << worst / (FLT_EPSILON * kSceneScale)
                               << " epsilon times the scene scale";
}

// Local coordinates of `bind` in the rest frame of its triangle as the bind
// encodes them: normal n = unit((c1 - c0) x (c2 - c0)), first axis
// n x unit(c0 - c1), third axis n x first axis, origin the landing point.
Float3 restFrameLocal(const Vertex& v) {
  struct D {
    double x, y, z;
  };
  const auto d = [](Float3 p) { return D{p.x, p.y, p.z}; };
  const auto sub = [](D a, D b) { return D{a.x - b.x, a.y - b.y, a.z - b.z}; };
  const auto cross = [](D a, D b) {
    return D{a.y * b.z - a.z * b.y, a.z * b.x - a.x * b.z, a.x * b.y - a.y * b.x};
  };
  const auto dot = [](D a, D b) { return a.x * b.x + a.y * b.y + a.z * b.z; };
  const auto unit = [&](D a) {
    const double l = std::sqrt(dot(a, a));
    return D{a.x / l, a.y / l, a.z / l};
  };
  const D c0 = d(v.corner0), c1 = d(v.corner1), c2 = d(v.corner2);
  const D n = unit(cross(sub(c1, c0), sub(c2, c0)));
  const D first = cross(n, unit(sub(c0, c1)));
  const D third = cross(n, first);
  const double w = 1.0 - v.u - v.v;
  const D p = {v.u * c0.x + v.v * c1.x + w * c2.x, v.u * c0.y + v.v * c1.y + w * c2.y,
               v.u * c0.z + v.v * c1.z + w * c2.z};
  const D offset = sub(d(v.bind), p);
  return {static_cast<float>(dot(offset, first)), static_cast<float>(dot(offset, n)),
          static_cast<float>(dot(offset, third))};
}

TEST_P(KernelBuilds, RestPoseGivesBackTheBindPosition) {
  // The frame rebuilt on unmoved corners is the one the bind encoded in, so
  // with k = 1 each vertex returns to where it was bound.
  constexpr int32_t kSize = 10007;
  Scene scene = randomScene(kSize, 21);
  std::vector<Float3> bind(kSize);
  for (int32_t i = 0; i < kSize; ++i) {
    const Vertex v = scene.vertex(i);
    const Float3 local = restFrameLocal(v);
    scene.input(kLocalX, i) = local.x;
    scene.input(kLocalY, i) = local.y;
    scene.input(kLocalZ, i) = local.z;
    scene.input(kVertexWeight, i) = 1.0f;
    bind[i] = v.bind;
  }
  scene.run(kernel(), nullptr, 1.0f, 0, kSize);
  const float worst = worstDifference(scene, bind);
  EXPECT_LE(worst, kTolerance) << "worst difference " << worst / (FLT_EPSILON * kSceneScale)
                               << " epsilon times the scene scale";
}

std::string variantName(const ::testing::TestParamInfo<KernelVariant>& info) {
  return info.param.name;
}

INSTANTIATE_TEST_SUITE_P(AllBuilds, KernelBuilds, ::testing::ValuesIn(allKernelVariants()),
                         variantName);

}  // namespace
}  // namespace skerrow::test

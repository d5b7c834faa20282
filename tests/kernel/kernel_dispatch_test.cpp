// The dispatcher: the level it keeps and the build it forwards to.

#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

#include "kernel/deform_kernel.h"
#include "kernel/kernel_builds.h"
#include "kernel/kernel_target.h"
#include "kernel_scene.h"

namespace skerrow::test {
namespace {

// Puts kernelTargetLevel back as the test found it.
class KernelDispatch : public ::testing::Test {
 protected:
  void TearDown() override { kernelTargetLevel.store(saved_); }

 private:
  int32_t saved_ = kernelTargetLevel.load();
};

// The build each level 0..5 runs.
constexpr KernelBuild kBuildOfLevel[] = {KernelBuild::Sse2, KernelBuild::Sse4, KernelBuild::Avx,
                                         KernelBuild::Avx2, KernelBuild::Avx2, KernelBuild::Avx2};

TEST_F(KernelDispatch, LevelsMapToBuilds) {
  for (int32_t level = 0; level <= 5; ++level) {
    EXPECT_EQ(kernelBuildForLevel(level), kBuildOfLevel[level]) << "level " << level;
  }
}

// Each level's build, its name and the function compiled for it, named here
// by the namespace of its own translation unit rather than through the
// dispatcher's table. The SSE2, SSE4 and AVX builds give identical bits, so a
// swap among them shows only here.
struct LevelCase {
  int32_t level;
  KernelBuild build;
  const char* name;
  KernelFunction function;
};

const LevelCase kLevelCases[] = {
    {0, KernelBuild::Sse2, "sse2", &sse2::deformKernel},
    {1, KernelBuild::Sse4, "sse4", &sse4::deformKernel},
    {2, KernelBuild::Avx, "avx", &avx::deformKernel},
    {3, KernelBuild::Avx2, "avx2", &avx2::deformKernel},
    {4, KernelBuild::Avx2, "avx2", &avx2::deformKernel},
    {5, KernelBuild::Avx2, "avx2", &avx2::deformKernel},
};

TEST_F(KernelDispatch, EachLevelReachesItsOwnBuildsFunction) {
  for (const LevelCase& c : kLevelCases) {
    SCOPED_TRACE("level " + std::to_string(c.level));
    EXPECT_TRUE(kernelFunctionForLevel(c.level) == c.function);
    const KernelBuildEntry& entry = kernelBuildEntry(c.build);
    EXPECT_EQ(entry.build, c.build);
    EXPECT_STREQ(entry.name, c.name);
    EXPECT_TRUE(entry.function == c.function);
    EXPECT_STREQ(kernelBuildName(c.build), c.name);
    EXPECT_TRUE(kernelBuildFunction(c.build) == c.function);
  }
}

TEST_F(KernelDispatch, EnsureStoresTheProbedLevel) {
  kernelTargetLevel.store(-1);
  ensureKernelTargetLevel();
  EXPECT_EQ(kernelTargetLevel.load(), detectKernelTargetLevel());
}

TEST_F(KernelDispatch, EnsureKeepsALevelAlreadySet) {
  for (int32_t level = 0; level <= 5; ++level) {
    kernelTargetLevel.store(level);
    ensureKernelTargetLevel();
    EXPECT_EQ(kernelTargetLevel.load(), level);
  }
}

TEST_F(KernelDispatch, FirstCallProbes) {
  kernelTargetLevel.store(-1);
  Scene scene = randomScene(8, 1);
  scene.run(&deformKernel, nullptr, 1.0f, 0, 8);
  EXPECT_EQ(kernelTargetLevel.load(), detectKernelTargetLevel());
}

TEST_F(KernelDispatch, RacingFirstCallsAgree) {
  // Threads that all see -1 each probe and store the same level; each
  // deforms its own range meanwhile.
  kernelTargetLevel.store(-1);
  constexpr int32_t kThreads = 8;
  constexpr int32_t kPerThread = 1000;
  Scene scene = randomScene(kThreads * kPerThread, 2);
  Scene expected = randomScene(kThreads * kPerThread, 2);
  const StreamPointers pointers = scene.pointers();
  std::vector<std::thread> threads;
  for (int32_t t = 0; t < kThreads; ++t) {
    threads.emplace_back([&pointers, t] {
      callKernel(&deformKernel, pointers, nullptr, 1.0f, t * kPerThread, (t + 1) * kPerThread);
    });
  }
  for (std::thread& thread : threads) thread.join();
  EXPECT_EQ(kernelTargetLevel.load(), detectKernelTargetLevel());
  expected.run(kernelBuildFunction(kernelBuildForLevel(detectKernelTargetLevel())), nullptr, 1.0f,
               0, expected.size());
  for (int32_t i = 0; i < scene.size(); ++i) {
    const Float3 a = scene.output(i), b = expected.output(i);
    ASSERT_TRUE(sameBits(a.x, b.x) && sameBits(a.y, b.y) && sameBits(a.z, b.z)) << "vertex " << i;
  }
}

class KernelDispatchLevel : public ::testing::TestWithParam<int32_t> {
 protected:
  void TearDown() override { kernelTargetLevel.store(saved_); }

 private:
  int32_t saved_ = kernelTargetLevel.load();
};

TEST_P(KernelDispatchLevel, ForwardsToTheLevelsBuild) {
  const int32_t level = GetParam();
  const KernelBuild build = kBuildOfLevel[level];
  if (!kernelBuildSupported(build)) {
    GTEST_SKIP() << "this processor cannot run the " << kernelBuildName(build) << " build";
  }
  constexpr int32_t kSize = 4003;
  const std::array<float, 12> transform = randomTransform(7);
  Scene direct = randomScene(kSize, 6);
  direct.run(kernelBuildFunction(build), transform.data(), 0.9f, 0, kSize);

  // The fused build differs from the others on this input, so a dispatch to
  // the wrong side would show.
  int32_t fusedDiffers = 0;
  for (int32_t i = 0; i < kSize; ++i) {
    const Vertex v = direct.vertex(i);
    fusedDiffers += !sameBits(referenceVertex(v, transform.data(), 0.9f, true).x,
                              referenceVertex(v, transform.data(), 0.9f, false).x);
  }
  ASSERT_GT(fusedDiffers, 0);

  kernelTargetLevel.store(level);
  Scene dispatched = randomScene(kSize, 6);
  dispatched.run(&deformKernel, transform.data(), 0.9f, 0, kSize);
  EXPECT_EQ(kernelTargetLevel.load(), level);
  for (int32_t i = 0; i < kSize; ++i) {
    const Float3 a = dispatched.output(i), b = direct.output(i);
    ASSERT_TRUE(sameBits(a.x, b.x) && sameBits(a.y, b.y) && sameBits(a.z, b.z)) << "vertex " << i;
  }
}

INSTANTIATE_TEST_SUITE_P(AllLevels, KernelDispatchLevel, ::testing::Range(0, 6),
                         [](const ::testing::TestParamInfo<int32_t>& info) {
                           return "level" + std::to_string(info.param);
                         });

}  // namespace
}  // namespace skerrow::test

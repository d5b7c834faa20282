// Single-threaded throughput of each kernel build, against a plain loop that
// streams the same 18 input and 3 output arrays (the memory roofline).
//
//   kernel/<build>/<vertices>   one kernel call over all vertices
//   stream/<vertices>           read 18 arrays, write 3 sums
//
// 4000 vertices (336 KB) stay in the L2 cache; 4000000 (336 MB) come from
// memory. Neither count is a power of two, and each array starts a different
// number of cache lines into its page, so that the 21 floats of one vertex
// fall into 21 different L1 cache sets.

#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <map>
#include <memory>
#include <random>
#include <string>

#include "kernel/kernel_target.h"

namespace skerrow {
namespace {

constexpr int kInputs = 18;
constexpr int kOutputs = 3;
constexpr int64_t kBytesPerVertex = (kInputs + kOutputs) * sizeof(float);

// The kernel's 21 arrays in one block, with random but realistic content:
// well-shaped triangles, barycentric coordinates inside them, weights in
// [0, 1], and a rotation plus translation as the transform.
class BenchScene {
 public:
  explicit BenchScene(int32_t size) : size_(size) {
    const size_t page = 4096, line = 64;
    const size_t arrayBytes = (size * sizeof(float) + page - 1) / page * page;
    const size_t stride = arrayBytes + 3 * line;
    const size_t blockBytes = ((kInputs + kOutputs) * stride + page - 1) / page * page;
    block_.reset(static_cast<char*>(std::aligned_alloc(page, blockBytes)));
    if (!block_) std::abort();
    for (int k = 0; k < kInputs + kOutputs; ++k) {
      arrays_[k] = reinterpret_cast<float*>(block_.get() + k * stride);
    }
    fill();
  }

  int32_t size() const { return size_; }
  const float* in(int k) const { return arrays_[k]; }
  float* out(int k) const { return arrays_[kInputs + k]; }
  const float* transform() const { return transform_; }

 private:
  struct Free {
    void operator()(char* p) const { std::free(p); }
  };

  void fill() {
    std::mt19937 random(20240611);
    std::uniform_real_distribution<float> unit(-1.0f, 1.0f), fraction(0.0f, 1.0f);
    float* a[kInputs];
    for (int k = 0; k < kInputs; ++k) a[k] = arrays_[k];
    for (int32_t i = 0; i < size_; ++i) {
      float c0[3], e1[3], e2[3];
      for (int d = 0; d < 3; ++d) c0[d] = 50.0f * unit(random);
      // Two edges of length 1 to 5 at a clear angle.
      for (;;) {
        for (int d = 0; d < 3; ++d) e1[d] = 3.0f * unit(random);
        for (int d = 0; d < 3; ++d) e2[d] = 3.0f * unit(random);
        const float n[3] = {e1[1] * e2[2] - e1[2] * e2[1], e1[2] * e2[0] - e1[0] * e2[2],
                            e1[0] * e2[1] - e1[1] * e2[0]};
        const float l1 = std::hypot(e1[0], e1[1], e1[2]), l2 = std::hypot(e2[0], e2[1], e2[2]);
        if (l1 > 1.0f && l2 > 1.0f && std::hypot(n[0], n[1], n[2]) > 0.5f * l1 * l2) break;
      }
      float u = fraction(random), v = fraction(random);
      if (u + v > 1.0f) {
        u = 1.0f - u;
        v = 1.0f - v;
      }
      for (int d = 0; d < 3; ++d) {
        a[0 + d][i] = c0[d];
        a[3 + d][i] = c0[d] + e1[d];
        a[6 + d][i] = c0[d] + e2[d];
        a[9 + d][i] = 2.0f * unit(random);
        a[12 + d][i] = c0[d] + 2.0f * unit(random);
      }
      a[15][i] = fraction(random);
      a[16][i] = u;
      a[17][i] = v;
    }
    for (int k = 0; k < kOutputs; ++k) {
      for (int32_t i = 0; i < size_; ++i) out(k)[i] = 0.0f;
    }
    const float c = std::cos(0.7f), s = std::sin(0.7f);
    const float block[12] = {c, 0, s, 1.5f, 0, 1, 0, -2.0f, -s, 0, c, 0.25f};
    for (int r = 0; r < 12; ++r) transform_[r] = block[r];
  }

  int32_t size_;
  std::unique_ptr<char, Free> block_;
  float* arrays_[kInputs + kOutputs];
  float transform_[12];
};

// Scenes are large and slow to fill, so each size is built once and shared.
const BenchScene& sceneOf(int32_t size) {
  static std::map<int32_t, std::unique_ptr<BenchScene>> scenes;
  auto& scene = scenes[size];
  if (!scene) scene = std::make_unique<BenchScene>(size);
  return *scene;
}

void reportThroughput(benchmark::State& state, int32_t size) {
  state.SetItemsProcessed(state.iterations() * size);
  state.SetBytesProcessed(state.iterations() * size * kBytesPerVertex);
}

void benchKernel(benchmark::State& state, KernelBuild build, int32_t size) {
  const BenchScene& s = sceneOf(size);
  const KernelFunction kernel = kernelBuildFunction(build);
  for (auto _ : state) {
    kernel(s.in(0), s.in(1), s.in(2), s.in(3), s.in(4), s.in(5), s.in(6), s.in(7), s.in(8), s.in(9),
           s.in(10), s.in(11), s.in(12), s.in(13), s.in(14), s.in(15), s.in(16), s.in(17),
           s.transform(), 0.9f, 0, size, s.out(0), s.out(1), s.out(2));
    benchmark::ClobberMemory();
  }
  reportThroughput(state, size);
}

// The roofline: the same bytes moved with the least arithmetic, each output
// the sum of six inputs, in the widest vectors the processor has.
template <int kWidth>
__attribute__((always_inline)) inline void streamSums(const BenchScene& s) {
  // kWidth floats that may sit at any float boundary.
  typedef float Aligned __attribute__((vector_size(kWidth * sizeof(float))));
  typedef Aligned Lanes __attribute__((aligned(sizeof(float))));
  const float* in[kInputs];
  for (int k = 0; k < kInputs; ++k) in[k] = s.in(k);
  const int32_t size = s.size();
  int32_t i = 0;
  for (; i + kWidth <= size; i += kWidth) {
    for (int o = 0; o < kOutputs; ++o) {
      const auto at = [&](int k) -> const Lanes& {
        return *reinterpret_cast<const Lanes*>(in[6 * o + k] + i);
      };
      *reinterpret_cast<Lanes*>(s.out(o) + i) =
          ((at(0) + at(1)) + (at(2) + at(3))) + (at(4) + at(5));
    }
  }
  for (; i < size; ++i) {
    for (int o = 0; o < kOutputs; ++o) {
      float sum = 0.0f;
      for (int k = 6 * o; k < 6 * o + 6; ++k) sum += in[k][i];
      s.out(o)[i] = sum;
    }
  }
}

__attribute__((target("avx2"))) void streamAvx2(const BenchScene& s) { streamSums<8>(s); }
void streamSse2(const BenchScene& s) { streamSums<4>(s); }

void benchStream(benchmark::State& state, int32_t size) {
  const BenchScene& s = sceneOf(size);
  const bool wide = kernelBuildSupported(KernelBuild::Avx2);
  for (auto _ : state) {
    if (wide) {
      streamAvx2(s);
    } else {
      streamSse2(s);
    }
    benchmark::ClobberMemory();
  }
  reportThroughput(state, size);
}

// Registered at start-up, and only for the builds this processor can run.
const bool registered = [] {
  for (int32_t size : {4000, 4000000}) {
    for (KernelBuild build : kAllKernelBuilds) {
      if (!kernelBuildSupported(build)) continue;
      const std::string name =
          std::string("kernel/") + kernelBuildName(build) + "/" + std::to_string(size);
      benchmark::RegisterBenchmark(name.c_str(), benchKernel, build, size);
    }
    benchmark::RegisterBenchmark(("stream/" + std::to_string(size)).c_str(), benchStream, size);
  }
  return true;
}();

}  // namespace
}  // namespace skerrow

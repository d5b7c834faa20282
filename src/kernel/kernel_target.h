#pragma once

#include <cstdint>

#include "kernel/deform_kernel.h"

namespace skerrow {

// The CPUID words that choose the level: leaf 1 ECX and EDX, leaf 7
// sub-leaf 0 EBX.
struct CpuFeatureRegisters {
  uint32_t leaf1Ecx = 0;
  uint32_t leaf1Edx = 0;
  uint32_t leaf7Ebx = 0;
};

namespace cpu_bit {
constexpr uint32_t kSse2 = 1u << 26;     // leaf 1 EDX
constexpr uint32_t kFma = 1u << 12;      // leaf 1 ECX
constexpr uint32_t kSse41 = 1u << 19;    // leaf 1 ECX
constexpr uint32_t kOsxsave = 1u << 27;  // leaf 1 ECX
constexpr uint32_t kAvx = 1u << 28;      // leaf 1 ECX
constexpr uint32_t kF16c = 1u << 29;     // leaf 1 ECX
constexpr uint32_t kRdrand = 1u << 30;   // leaf 1 ECX
constexpr uint32_t kAvx2 = 1u << 5;      // leaf 7 EBX
constexpr uint32_t kAvx512F = 1u << 16;  // leaf 7 EBX
constexpr uint32_t kAvx512Dq = 1u << 17;
constexpr uint32_t kAvx512Pf = 1u << 26;
constexpr uint32_t kAvx512Er = 1u << 27;
constexpr uint32_t kAvx512Cd = 1u << 28;
constexpr uint32_t kAvx512Bw = 1u << 30;
constexpr uint32_t kAvx512Vl = 1u << 31;
}  // namespace cpu_bit

// Chooses the level from the CPUID words. readXcr0 is any callable returning
// XCR0; it is called only once OSXSAVE has been seen set, because XGETBV
// faults when the operating system has not enabled it. Returns -1 when there
// is not even SSE2, else 0..5 as described at kernelTargetLevel.
//
// Levels 3 to 5 run the AVX2 build, which executes fused multiply-adds, so
// each of them also requires the FMA bit; without it the AVX-512 tests fall
// through to the AVX test and an AVX2 processor without FMA gets level 2.
template <class ReadXcr0>
int32_t decideKernelTargetLevel(const CpuFeatureRegisters& regs, ReadXcr0&& readXcr0) {
  using namespace cpu_bit;
  const auto all = [](uint32_t word, uint32_t mask) { return (word & mask) == mask; };
  const uint32_t ecx = regs.leaf1Ecx;
  const uint32_t ebx = regs.leaf7Ebx;

  if (all(ecx, kOsxsave)) {
    // XCR0 bits 1, 2 and 5-7: the OS saves XMM, YMM and the AVX-512 state.
    if (all(ebx, kAvx2 | kAvx512F) && all(ecx, kFma) && all(readXcr0(), 0xE6)) {
      if (all(ebx, kAvx512Dq | kAvx512Cd | kAvx512Bw | kAvx512Vl)) return 5;
      if (all(ebx, kAvx512Pf | kAvx512Er | kAvx512Cd)) return 4;
    }
    // XCR0 bits 1 and 2: without them the OS does not save the upper halves
    // of the YMM registers.
    if (all(ecx, kOsxsave | kAvx) && all(readXcr0(), 0x6)) {
      if (all(ecx, kF16c | kRdrand) && all(ebx, kAvx2) && all(ecx, kFma)) return 3;
      return 2;
    }
  }
  if (all(ecx, kSse41)) return 1;
  if (all(regs.leaf1Edx, kSse2)) return 0;
  return -1;
}

// The four builds, ordered so that a processor able to run one can run every
// build before it.
enum class KernelBuild : int32_t { Sse2, Sse4, Avx, Avx2 };

constexpr KernelBuild kAllKernelBuilds[] = {KernelBuild::Sse2, KernelBuild::Sse4, KernelBuild::Avx,
                                            KernelBuild::Avx2};

using KernelFunction = decltype(&deformKernel);

// One row of the dispatch table: a build, its name and its entry point.
struct KernelBuildEntry {
  KernelBuild build;
  const char* name;
  KernelFunction function;
};

// The row of one build.
const KernelBuildEntry& kernelBuildEntry(KernelBuild build);

// Levels 3 and above run AVX2, 2 AVX, 1 SSE4, 0 SSE2.
KernelBuild kernelBuildForLevel(int32_t level);

// The entry point that deformKernel forwards to at this level.
KernelFunction kernelFunctionForLevel(int32_t level);

// The entry point of one build. Calling a build that this processor cannot
// run faults; check kernelBuildSupported first.
KernelFunction kernelBuildFunction(KernelBuild build);

// Whether this processor can run the build, by the same probe as the
// dispatcher.
bool kernelBuildSupported(KernelBuild build);

// "sse2", "sse4", "avx" or "avx2".
const char* kernelBuildName(KernelBuild build);

}  // namespace skerrow

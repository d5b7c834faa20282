// The level decision from CPUID words and XCR0, and the probe on this
// processor.

#include <cpuid.h>
#include <gtest/gtest.h>

#include <cstdint>

#include "kernel/deform_kernel.h"
#include "kernel/kernel_target.h"

namespace skerrow {
namespace {

using namespace cpu_bit;

// Typical processors, as leaf 1 ECX and leaf 7 EBX.
constexpr uint32_t kSse41Ecx = kSse41;
// The later ECX sets build on this one, so a row can take a full processor and clear one bit with
// & ~ to show what that bit alone decides.
constexpr uint32_t kAvxEcx = kSse41 | kOsxsave | kAvx;
constexpr uint32_t kAvx2Ecx = kAvxEcx | kF16c | kRdrand | kFma;
constexpr uint32_t kAvx512Ebx = kAvx2 | kAvx512F | kAvx512Dq | kAvx512Cd | kAvx512Bw | kAvx512Vl;
// Both AVX-512 groups contain AVX2, AVX512F and AVX512CD; they differ in DQ, BW and VL against PF
// and ER. Clearing CD from the union therefore breaks both groups at once, while clearing DQ or VL
// breaks only the first.
constexpr uint32_t kAvx512XeonPhiEbx = kAvx2 | kAvx512F | kAvx512Pf | kAvx512Er | kAvx512Cd;
constexpr uint32_t kEveryEbx = kAvx512Ebx | kAvx512XeonPhiEbx;

// One row of the decision table: the three CPUID words, the XCR0 value handed over if the decision
// asks for it, and the level that must result, from -1 to 5.
struct ProbeCase {
  const char* name;
  uint32_t leaf1Ecx;
  uint32_t leaf1Edx;
  uint32_t leaf7Ebx;
  // Bits 1 and 2 stand for XMM and YMM state, bits 5 to 7 for the AVX-512 state. 0x6 thus allows
  // AVX only, 0xE6 allows AVX-512 too, and 0x66 lacks bit 7, which drops a full AVX-512 processor
  // to level 3.
  uint64_t xcr0;
  int32_t expected;
};

// Most rows remove one condition from a processor that would otherwise reach a higher level. F16C
// and RDRAND gate level 3 but not 4 and 5: without F16C, AVX2 alone gives 2, yet the full
// DQ/CD/BW/VL group still gives 5. When neither group is complete the choice falls back to the
// AVX2 conditions, so PF/ER without CD and without F16C ends at 2.
const ProbeCase kProbeCases[] = {
    {"no SSE2", 0, 0, 0, 0, -1},
    {"no SSE2, SSE4.1 clear and every AVX bit set but OSXSAVE clear",
     kAvx2Ecx & ~(kOsxsave | kSse41), 0, kEveryEbx, 0xE7, -1},
    {"SSE2 only", 0, kSse2, 0, 0, 0},
    {"SSE4.1", kSse41Ecx, kSse2, 0, 0, 1},
    {"SSE4.1 without the SSE2 bit", kSse41Ecx, 0, 0, 0, 1},

    {"OSXSAVE clear, every AVX and AVX-512 bit set", kAvx2Ecx & ~kOsxsave, kSse2, kEveryEbx, 0xE7,
     1},
    {"OSXSAVE clear, no SSE4.1", kAvx2Ecx & ~(kOsxsave | kSse41), kSse2, kEveryEbx, 0xE7, 0},

    {"AVX, XCR0 without YMM state", kAvxEcx, kSse2, 0, 0x3, 1},
    {"AVX, XCR0 without YMM state, no SSE4.1", kAvxEcx & ~kSse41, kSse2, 0, 0x3, 0},
    {"AVX, XCR0 without XMM state", kAvxEcx, kSse2, 0, 0x5, 1},
    {"AVX, XCR0 empty", kAvxEcx, kSse2, 0, 0x0, 1},
    {"OSXSAVE without the AVX bit", kAvx2Ecx & ~kAvx, kSse2, kAvx2, 0x7, 1},
    {"AVX", kAvxEcx, kSse2, 0, 0x6, 2},
    {"AVX with F16C, RDRAND and FMA but no AVX2", kAvx2Ecx, kSse2, 0, 0x6, 2},
    {"AVX2 without F16C", kAvx2Ecx & ~kF16c, kSse2, kAvx2, 0x6, 2},
    {"AVX2 without RDRAND", kAvx2Ecx & ~kRdrand, kSse2, kAvx2, 0x6, 2},
    {"AVX2 without FMA", kAvx2Ecx & ~kFma, kSse2, kAvx2, 0x6, 2},
    {"AVX2, XCR0 0x6", kAvx2Ecx, kSse2, kAvx2, 0x6, 3},
    {"AVX2, XCR0 0x7", kAvx2Ecx, kSse2, kAvx2, 0x7, 3},

    {"AVX-512 DQ/CD/BW/VL", kAvx2Ecx, kSse2, kAvx512Ebx, 0xE6, 5},
    {"AVX-512 DQ/CD/BW/VL, XCR0 with more state", kAvx2Ecx, kSse2, kAvx512Ebx, 0x2FF, 5},
    {"AVX-512 DQ/CD/BW/VL without F16C", kAvx2Ecx & ~kF16c, kSse2, kAvx512Ebx, 0xE6, 5},
    {"AVX-512 PF/ER/CD", kAvx2Ecx, kSse2, kAvx512XeonPhiEbx, 0xE6, 4},
    {"both AVX-512 groups", kAvx2Ecx, kSse2, kEveryEbx, 0xE7, 5},
    {"AVX-512 without VL", kAvx2Ecx, kSse2, kAvx512Ebx & ~kAvx512Vl, 0xE6, 3},
    {"AVX-512 without DQ", kAvx2Ecx, kSse2, kAvx512Ebx & ~kAvx512Dq, 0xE6, 3},
    {"AVX-512 without CD, in either group", kAvx2Ecx, kSse2, kEveryEbx & ~kAvx512Cd, 0xE6, 3},
    {"AVX-512 PF/ER without CD, no F16C", kAvx2Ecx & ~kF16c, kSse2, kAvx512XeonPhiEbx & ~kAvx512Cd,
     0xE6, 2},
    {"AVX-512 without AVX512F", kAvx2Ecx, kSse2, kEveryEbx & ~kAvx512F, 0xE6, 3},
    {"AVX-512 without the AVX2 bit", kAvx2Ecx, kSse2, kEveryEbx & ~kAvx2, 0xE6, 2},
    {"AVX-512, XCR0 without bit 5", kAvx2Ecx, kSse2, kAvx512Ebx, 0xC6, 3},
    {"AVX-512, XCR0 without bit 6", kAvx2Ecx, kSse2, kAvx512Ebx, 0xA6, 3},
    {"AVX-512, XCR0 without bit 7", kAvx2Ecx, kSse2, kAvx512Ebx, 0x66, 3},
    {"AVX-512, XCR0 with YMM state only", kAvx2Ecx, kSse2, kEveryEbx, 0x7, 3},
    {"AVX-512, XCR0 without YMM state", kAvx2Ecx, kSse2, kAvx512Ebx, 0xE2, 1},
    {"AVX-512, XCR0 without XMM state", kAvx2Ecx, kSse2, kAvx512Ebx, 0xE4, 1},
    // Levels 4 and 5 run the AVX2 build, which needs FMA.
    {"AVX-512 DQ/CD/BW/VL without FMA", kAvx2Ecx & ~kFma, kSse2, kAvx512Ebx, 0xE6, 2},
    {"AVX-512 PF/ER/CD without FMA", kAvx2Ecx & ~kFma, kSse2, kAvx512XeonPhiEbx, 0xE6, 2},
};

TEST(KernelProbe, DecisionTable) {
  for (const ProbeCase& c : kProbeCases) {
    SCOPED_TRACE(c.name);
    int xcr0Reads = 0;
    // The initializer is positional, so it depends on the member order ECX, EDX, EBX.
    const CpuFeatureRegisters regs = {c.leaf1Ecx, c.leaf1Edx, c.leaf7Ebx};
    EXPECT_EQ(decideKernelTargetLevel(regs,
                                      [&] {
                                        // The callback hands over the row's XCR0 and counts the
                                        // calls, so the table runs on any processor without
                                        // executing XGETBV.
                                        ++xcr0Reads;
                                        return c.xcr0;
                                      }),
              c.expected);
    // XGETBV faults unless the operating system has set OSXSAVE.
    if ((c.leaf1Ecx & kOsxsave) == 0) {
      EXPECT_EQ(xcr0Reads, 0);
    }
  }
}

TEST(KernelProbe, ReadsXcr0OnlyAfterSeeingOsxsave) {
  // Every combination of the tested bits, OSXSAVE clear: XCR0 is never read.
  const uint32_t ecxBits[] = {kFma, kSse41, kAvx, kF16c, kRdrand};
  // A bit's position in these arrays is its position in the loop counters below, so the limits 5
  // and 8 must follow the array lengths. Together they give 32 * 256 = 8192 combinations.
  const uint32_t ebxBits[] = {kAvx2,     kAvx512F,  kAvx512Dq, kAvx512Pf,
                              kAvx512Er, kAvx512Cd, kAvx512Bw, kAvx512Vl};
  for (uint32_t ecxSet = 0; ecxSet < (1u << 5); ++ecxSet) {
    for (uint32_t ebxSet = 0; ebxSet < (1u << 8); ++ebxSet) {
      // The loops below only OR bits in, so the words have to start at zero.
      CpuFeatureRegisters regs;
      regs.leaf1Edx = kSse2;
      for (int b = 0; b < 5; ++b) {
        if (ecxSet & (1u << b)) regs.leaf1Ecx |= ecxBits[b];
      }
      for (int b = 0; b < 8; ++b) {
        if (ebxSet & (1u << b)) regs.leaf7Ebx |= ebxBits[b];
      }
      bool read = false;
      const int32_t level = decideKernelTargetLevel(regs, [&] {
        read = true;
        // 0xE7 would grant XMM, YMM and AVX-512 state, so a decision that did use it could also
        // end at too high a level.
        return uint64_t{0xE7};
      });
      ASSERT_FALSE(read) << "ECX " << std::hex << regs.leaf1Ecx << " EBX " << regs.leaf7Ebx;
      // With OSXSAVE clear no AVX level can be reached, and SSE2 is set throughout, so SSE4.1
      // alone picks between 1 and 0.
      ASSERT_EQ(level, (regs.leaf1Ecx & kSse41) ? 1 : 0);
    }
  }
}

TEST(KernelProbe, DetectsThisProcessor) {
  // The compiler's own processor model, which reads CPUID and XCR0 by its
  // own code, must lead to the same level. It has no names for F16C and
  // RDRAND in every compiler, so those two bits are read here.
  __builtin_cpu_init();
  unsigned eax = 0, ebx = 0, ecx = 0, edx = 0;
  ASSERT_TRUE(__get_cpuid(1, &eax, &ebx, &ecx, &edx));
  const bool f16cAndRdrand = (ecx & kF16c) && (ecx & kRdrand);
  // SSE2 belongs to the x86-64 baseline, so the expectation starts at 0 and not at -1. The checks
  // run from the lowest level up, each overwriting the one before.
  int32_t expected = 0;
  if (__builtin_cpu_supports("sse4.1")) expected = 1;
  if (__builtin_cpu_supports("avx")) expected = 2;
  if (__builtin_cpu_supports("avx2") && __builtin_cpu_supports("fma") && f16cAndRdrand) {
    expected = 3;
  }
  // F16C and RDRAND are left out here on purpose, in line with the table rows that reach level 5
  // without F16C.
  if (__builtin_cpu_supports("avx2") && __builtin_cpu_supports("fma") &&
      __builtin_cpu_supports("avx512f")) {
    if (__builtin_cpu_supports("avx512dq") && __builtin_cpu_supports("avx512cd") &&
        __builtin_cpu_supports("avx512bw") && __builtin_cpu_supports("avx512vl")) {
      // This group is tested first, so a processor with both groups is expected at 5, as in the
      // table.
      expected = 5;
    } else if (__builtin_cpu_supports("avx512pf") && __builtin_cpu_supports("avx512er") &&
               __builtin_cpu_supports("avx512cd")) {
      expected = 4;
    }
  }
  EXPECT_EQ(detectKernelTargetLevel(), expected);
}

}  // namespace
}  // namespace skerrow

// Chooses the kernel build for this processor on first use and forwards every
// call to it.

// This file runs before anything is known about the processor, so it must
// not contain a single instruction beyond the baseline.
#if defined(__AVX__)
#error "kernel_dispatch.cpp must be compiled for the baseline instruction set"
#endif

#include <cpuid.h>

#include <cstdlib>

#include "kernel/deform_kernel.h"
#include "kernel/kernel_builds.h"
#include "kernel/kernel_target.h"

namespace skerrow {

std::atomic<int32_t> kernelTargetLevel{-1};

namespace {

CpuFeatureRegisters readCpuFeatureRegisters() {
  unsigned eax = 0, ebx = 0, ecx = 0, edx = 0;
  CpuFeatureRegisters regs;
  __cpuid(1, eax, ebx, ecx, edx);
  regs.leaf1Ecx = ecx;
  regs.leaf1Edx = edx;
  // No check of the highest leaf: leaf 7 is only consulted once OSXSAVE is
  // set, and a processor with XSAVE implements leaves up to 0xD.
  __cpuid_count(7, 0, eax, ebx, ecx, edx);
  regs.leaf7Ebx = ebx;
  return regs;
}

// XGETBV with ECX = 0. Written as an instruction rather than the intrinsic so
// that this file needs no -mxsave.
uint64_t readXcr0() {
  uint32_t lo = 0, hi = 0;
  __asm__ __volatile__("xgetbv" : "=a"(lo), "=d"(hi) : "c"(0));
  return (uint64_t{hi} << 32) | lo;
}

// Each build's name and function sit in its own row, so no two lists can
// fall out of step; the rows are in the order of KernelBuild.
constexpr KernelBuildEntry kBuilds[] = {
    {KernelBuild::Sse2, "sse2", &sse2::deformKernel},
    {KernelBuild::Sse4, "sse4", &sse4::deformKernel},
    {KernelBuild::Avx, "avx", &avx::deformKernel},
    {KernelBuild::Avx2, "avx2", &avx2::deformKernel},
};

constexpr bool rowsInBuildOrder() {
  for (int32_t k = 0; k < static_cast<int32_t>(sizeof kBuilds / sizeof kBuilds[0]); ++k) {
    if (static_cast<int32_t>(kBuilds[k].build) != k) return false;
  }
  return sizeof kBuilds / sizeof kBuilds[0] == sizeof kAllKernelBuilds / sizeof kAllKernelBuilds[0];
}
static_assert(rowsInBuildOrder(), "one row per build, in the order of KernelBuild");

}  // namespace

int32_t detectKernelTargetLevel() {
  const CpuFeatureRegisters regs = readCpuFeatureRegisters();
  const int32_t level = decideKernelTargetLevel(regs, [] { return readXcr0(); });
  if (level < 0) std::abort();
  return level;
}

void ensureKernelTargetLevel() {
  if (kernelTargetLevel.load(std::memory_order_relaxed) == -1) {
    kernelTargetLevel.store(detectKernelTargetLevel(), std::memory_order_relaxed);
  }
}

KernelBuild kernelBuildForLevel(int32_t level) {
  if (level >= 3) return KernelBuild::Avx2;
  if (level == 2) return KernelBuild::Avx;
  if (level == 1) return KernelBuild::Sse4;
  return KernelBuild::Sse2;
}

const KernelBuildEntry& kernelBuildEntry(KernelBuild build) {
  return kBuilds[static_cast<int32_t>(build)];
}

KernelFunction kernelFunctionForLevel(int32_t level) {
  return kernelBuildEntry(kernelBuildForLevel(level)).function;
}

KernelFunction kernelBuildFunction(KernelBuild build) { return kernelBuildEntry(build).function; }

bool kernelBuildSupported(KernelBuild build) {
  // Each build needs no more than the builds after it, so a processor runs
  // every build up to the one its level selects.
  return build <= kernelBuildForLevel(detectKernelTargetLevel());
}

const char* kernelBuildName(KernelBuild build) { return kernelBuildEntry(build).name; }

void deformKernel(const float* corner0X, const float* corner0Y, const float* corner0Z,
                  const float* corner1X, const float* corner1Y, const float* corner1Z,
                  const float* corner2X, const float* corner2Y, const float* corner2Z,
                  const float* localX, const float* localY, const float* localZ, const float* bindX,
                  const float* bindY, const float* bindZ, const float* vertexWeight,
                  const float* baryU, const float* baryV, const float* inverseTransform,
                  float envelope, int32_t begin, int32_t end, float* outX, float* outY,
                  float* outZ) {
  ensureKernelTargetLevel();
  const int32_t level = kernelTargetLevel.load(std::memory_order_relaxed);
  kernelFunctionForLevel(level)(corner0X, corner0Y, corner0Z, corner1X, corner1Y, corner1Z,
                                corner2X, corner2Y, corner2Z, localX, localY, localZ, bindX, bindY,
                                bindZ, vertexWeight, baryU, baryV, inverseTransform, envelope,
                                begin, end, outX, outY, outZ);
}

}  // namespace skerrow

#pragma once

#include <atomic>
#include <cstdint>

namespace skerrow {

// Deforms the vertices [begin, end): rebuilds each vertex's triangle frame on
// the current corners, carries its rest-frame coordinates back through it,
// blends the result with the bind position by vertexWeight * envelope and,
// when inverseTransform is not null, maps it through that affine block (three
// rows of four floats: row r gives output r as f[4r]x + f[4r+1]y + f[4r+2]z +
// f[4r+3]).
//
// Every stream pointer is the base of a whole per-vertex array and is indexed
// directly by vertex index; no alignment is needed. Only indices [begin, end)
// are read from the 18 inputs and written to the 3 outputs; begin >= end
// touches nothing. The outputs must not overlap any input. end must not exceed
// 2^29. Calls on disjoint ranges may run concurrently. Allocates nothing and
// leaves the floating-point control state alone.
//
// The first call probes the processor (see ensureKernelTargetLevel); every
// call then forwards to the build chosen for it.
void deformKernel(const float* corner0X, const float* corner0Y, const float* corner0Z,
                  const float* corner1X, const float* corner1Y, const float* corner1Z,
                  const float* corner2X, const float* corner2Y, const float* corner2Z,
                  const float* localX, const float* localY, const float* localZ, const float* bindX,
                  const float* bindY, const float* bindZ, const float* vertexWeight,
                  const float* baryU, const float* baryV, const float* inverseTransform,
                  float envelope, int32_t begin, int32_t end, float* outX, float* outY,
                  float* outZ);

// The instruction-set level in use: -1 until the first kernel call, then 0
// (SSE2), 1 (SSE4.1), 2 (AVX), 3 (AVX2), 4 (AVX-512 PF/ER/CD) or 5 (AVX-512
// DQ/CD/BW/VL). Levels 3 and above run the AVX2 build. Relaxed loads and
// stores are enough: racing first calls all store the same level.
extern std::atomic<int32_t> kernelTargetLevel;

// Stores detectKernelTargetLevel() into kernelTargetLevel if it is still -1;
// otherwise does nothing.
void ensureKernelTargetLevel();

// Probes the processor and operating system and returns the level 0..5.
// Ends the process with std::abort, without a message, when there is no SSE2.
int32_t detectKernelTargetLevel();

}  // namespace skerrow

// The AVX build of the deformation kernel: one 8-float register per stream,
// lane select by blendv, masked loads and stores for the remainder, nothing
// fused.

#if !defined(__AVX__)
#error "kernel_avx.cpp needs -mavx"
#endif
#if defined(__AVX2__) || defined(__FMA__)
// Processors that select this build may have nothing more than AVX.
#error "kernel_avx.cpp is compiled for more than AVX"
#endif

#include <immintrin.h>

#include <cstdint>

#include "kernel/kernel_builds.h"

namespace skerrow {
namespace avx {

#include "kernel/lanes_avx.h"
// The arithmetic, over the lane pack above.
#include "kernel/kernel_body.h"

}  // namespace avx
}  // namespace skerrow

// The AVX2 build of the deformation kernel: as the AVX build, but with fused
// multiply-adds, so its results may differ from the others in the last bits.

#if !defined(__AVX2__) || !defined(__FMA__)
#error "kernel_avx2.cpp needs -mavx2 -mfma"
#endif
#if defined(__AVX512F__)
// Processors that select this build may have nothing more than AVX2 and FMA.
#error "kernel_avx2.cpp is compiled for more than AVX2"
#endif

#include <immintrin.h>

#include <cstdint>

#include "kernel/kernel_builds.h"

namespace skerrow {
namespace avx2 {

#include "kernel/lanes_avx.h"
// The arithmetic, over the lane pack above.
#include "kernel/kernel_body.h"

}  // namespace avx2
}  // namespace skerrow

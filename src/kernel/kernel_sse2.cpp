// The SSE2 build of the deformation kernel: two 4-float halves per stream, lane
// select by and/and-not/or, the remainder moved float by float, nothing fused.

#if !defined(__SSE2__)
#error "kernel_sse2.cpp needs -msse2"
#endif
#if defined(__SSE3__)
// Processors that select this build may have nothing more than SSE2.
#error "kernel_sse2.cpp is compiled for more than SSE2"
#endif

#include <immintrin.h>

#include <cstdint>

#include "kernel/kernel_builds.h"

namespace skerrow {
namespace sse2 {

#include "kernel/lanes_sse.h"
// The arithmetic, over the lane pack above.
#include "kernel/kernel_body.h"

}  // namespace sse2
}  // namespace skerrow

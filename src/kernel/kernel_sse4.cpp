// The SSE4.1 build of the deformation kernel: two 4-float halves per stream,
// lane select by blendv, the remainder moved float by float, nothing fused.

#if !defined(__SSE4_1__)
#error "kernel_sse4.cpp needs -msse4.1"
#endif
#if defined(__SSE4_2__) || defined(__AVX__)
// Processors that select this build may have nothing more than SSE4.1.
#error "kernel_sse4.cpp is compiled for more than SSE4.1"
#endif

#include <immintrin.h>

#include <cstdint>

#include "kernel/kernel_builds.h"

namespace skerrow {
namespace sse4 {

#include "kernel/lanes_sse.h"
// The arithmetic, over the lane pack above.
#include "kernel/kernel_body.h"

}  // namespace sse4
}  // namespace skerrow

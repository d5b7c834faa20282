#pragma once

#include "kernel/deform_kernel.h"

// The four builds of the kernel, each with the signature of deformKernel and
// each defined in its own translation unit compiled for its instruction set.
namespace skerrow {

using KernelSignature = decltype(deformKernel);

namespace sse2 {
KernelSignature deformKernel;
}
namespace sse4 {
KernelSignature deformKernel;
}
namespace avx {
KernelSignature deformKernel;
}
namespace avx2 {
KernelSignature deformKernel;
}

}  // namespace skerrow

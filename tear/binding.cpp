/*
 * Delegates the zero-area test to the kernel's rule, adding no tolerance.
 */
#include "tear/binding.h"

#include "kernel/frame_rule.h"

namespace skerrow::tear {

bool zeroArea(const double* a, const double* b, const double* c) {
  return kernelSeesZeroArea(a, b, c);
}

}  // namespace skerrow::tear

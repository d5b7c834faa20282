// Any bytes through the small text readers: weights files, matrices, frame
// ranges and frame patterns. Each reads or says why not.
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "text_input.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  using namespace skerrow::app;

  std::vector<float> weights;
  ReadError readError;
  if (!readWeights(text, &weights, &readError) && readError.message.empty()) std::abort();

  double m[4][4];
  std::string error;
  if (parseMatrix(text, m, &error)) {
    for (auto& row : m)
      for (double v : row)
        if (!std::isfinite(v)) std::abort();
  } else if (error.empty()) {
    std::abort();
  }

  int first = 0, last = 0;
  error.clear();
  if (parseFrameRange(text, &first, &last, &error)) {
    if (first > last) std::abort();
  } else if (error.empty()) {
    std::abort();
  }

  FramePattern pattern;
  error.clear();
  if (FramePattern::parse(text, &pattern, &error)) {
    (void)pattern.expand(7);
    (void)pattern.expand(123456789);
  } else if (error.empty()) {
    std::abort();
  }
  return 0;
}

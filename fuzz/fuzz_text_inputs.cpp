// Any bytes through the small text readers: weights files, matrices, frame
// lists and frame patterns. Each reads or says why not; a frame list is
// ascending, each frame once, and reads again the same when written out
// frame by frame; a name with a frame field names each frame apart.
#include <climits>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "meshio/frames.h"
#include "meshio/text.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  using namespace skerrow::meshio;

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

  std::vector<int> frames;
  error.clear();
  if (parseFrameList(text, &frames, &error)) {
    if (frames.empty() || frames.size() > kMaxFrames) std::abort();
    for (std::size_t i = 1; i < frames.size(); ++i)
      if (frames[i - 1] >= frames[i]) std::abort();
    if (frames.size() <= 64) {
      std::string listed;
      for (int f : frames) listed += (listed.empty() ? "" : ",") + std::to_string(f);
      std::vector<int> again;
      if (!parseFrameList(listed, &again, &error) || again != frames) std::abort();
    }
  } else if (error.empty()) {
    std::abort();
  }

  FramePattern named;
  error.clear();
  if (parseFramePattern(text, &named, &error)) {
    const std::string a = named.expand(1), b = named.expand(-1), c = named.expand(INT_MIN);
    if ((a == b) == named.hasFrameField()) std::abort();
  } else if (error.empty()) {
    std::abort();
  }
  return 0;
}

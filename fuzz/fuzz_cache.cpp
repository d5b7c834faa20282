// Any bytes through the point cache readers, as PC2 and as MDD. A read
// either succeeds or says why not; what reads encodes back to the very same
// bytes, its frames map back to their samples, and the streaming writer
// makes the same file from the frames it gave.
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "meshio/point_cache.h"

namespace {

void check(bool ok) {
  if (!ok) std::abort();
}

void readAs(std::string_view bytes, skerrow::meshio::CacheFormat format) {
  using namespace skerrow::meshio;
  PointCache cache;
  std::string error;
  if (!readPointCache(bytes, format, &cache, &error)) {
    check(!error.empty() && error.find('\n') == std::string::npos);
    return;
  }
  check(cache.points.size() == cache.sampleCount * cache.pointCount * 3);
  for (float v : cache.points) check(std::isfinite(v));
  check(encodePointCache(cache) == bytes);

  std::vector<int> frames;
  if (!cacheFrames(cache, kDefaultFps, &frames, &error)) {
    check(!error.empty());
    return;
  }
  check(frames.size() == cache.sampleCount);
  for (std::size_t k = 0; k < frames.size(); ++k) {
    std::size_t sample = 0;
    check(findCacheSample(cache, kDefaultFps, frames[k], &sample) && sample == k);
  }

  // Written again frame by frame from the frames it holds: a PC2 of whole,
  // evenly spaced frames is the same file (its start and rate are those
  // frames'); an MDD holds the same points under times it makes itself.
  CacheHeader header;
  if (!makeCacheHeader(format, cache.pointCount, frames, kDefaultFps, &header, &error)) return;
  std::string again = encodeCacheHeader(header);
  std::vector<double> xyz(cache.pointCount * 3);
  std::string block(cacheFrameBytes(cache.pointCount), '\0');
  for (std::size_t k = 0; k < cache.sampleCount; ++k) {
    for (std::size_t i = 0; i < xyz.size(); ++i) xyz[i] = cache.sample(k)[i];
    check(encodeCachePoints(format, xyz.data(), cache.pointCount, &block[0]));
    again += block;
  }
  PointCache back;
  check(readPointCache(again, format, &back, &error));
  check(back.points == cache.points);
  std::vector<int> backFrames;
  check(cacheFrames(back, kDefaultFps, &backFrames, &error) && backFrames == frames);
  // A PC2 whose header already says what the frames say is the same file.
  if (format == CacheFormat::Pc2 && bytes.compare(0, 32, again, 0, 32) == 0) check(again == bytes);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);
  readAs(bytes, skerrow::meshio::CacheFormat::Pc2);
  readAs(bytes, skerrow::meshio::CacheFormat::Mdd);
  return 0;
}

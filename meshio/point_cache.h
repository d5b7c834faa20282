#pragma once
// Point caches: one file holding the points of a mesh for many frames.
//
// PC2 (little-endian): "POINTCACHE2\0", int32 version 1, int32 point count,
// float32 start frame, float32 sample rate (frames per sample), int32
// sample count, then each sample's points as x, y, z float32.
// MDD (big-endian): int32 frame count, int32 point count, one float32 time
// in seconds per frame, then each frame's points as x, y, z float32.
//
// Readers take the file's bytes and never allocate by a count before the
// count is checked against the size. Writers come in two pieces, a header
// and one block per frame, so that a run can stream its frames into the
// file as they are made; the frame list is known up front, so the header
// (which holds the sample count, and for MDD every time) is written first.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace skerrow::meshio {

enum class CacheFormat { Pc2, Mdd };

// The format a file name's extension names: ".pc2" or ".mdd", in any case.
// False for any other name.
bool cacheFormatOf(std::string_view path, CacheFormat* format);

// MDD stores times, not frames; this is the rate used to turn one into the
// other when no other is given.
constexpr double kDefaultFps = 24.0;

// A whole cache in memory.
struct PointCache {
  CacheFormat format = CacheFormat::Pc2;
  std::size_t pointCount = 0;
  std::size_t sampleCount = 0;
  // PC2 only: the frame of sample 0 and the frames between samples.
  float start = 0.0f;
  float rate = 1.0f;
  // MDD only: the time of each sample in seconds (sampleCount of them).
  std::vector<float> times;
  // sampleCount * pointCount * 3 floats, sample after sample.
  std::vector<float> points;

  // The first of sample k's pointCount x, y, z triples.
  const float* sample(std::size_t k) const { return points.data() + k * pointCount * 3; }
};

// Reads a cache of the given format from its bytes. On failure `error` is
// one line naming the fault (bad signature or version, truncated, counts
// that do not fit the size, a non-finite value, ...); the caller adds the
// file name, and checks the point count against what the points are for.
bool readPointCache(std::string_view bytes, CacheFormat format, PointCache* cache,
                    std::string* error);

// Encodes a whole cache, header and samples; the inverse of readPointCache
// for every cache it accepts.
std::string encodePointCache(const PointCache& cache);

// --- Frames and samples ---

// The whole-number frame of every sample, in order: PC2 sample k is frame
// start + k * rate, MDD sample k is frame round(time * fps). Fails with one
// line when a sample does not fall on a whole frame (PC2), a frame is out
// of range, or the frames do not rise strictly from sample to sample.
bool cacheFrames(const PointCache& cache, double fps, std::vector<int>* frames, std::string* error);

// The sample that holds `frame`, by the same mapping as cacheFrames (for
// MDD the first whose time rounds to it). False when no sample does.
bool findCacheSample(const PointCache& cache, double fps, int frame, std::size_t* sample);

// Whether a frame list can be a PC2 file, whose samples are evenly spaced
// from the start: the frames must be ascending and one step apart. When
// not, `why` says so in one line (naming the first uneven gap).
bool framesFitPc2(const std::vector<int>& frames, std::string* why);

// --- Streaming writer ---

// What a cache header holds, made from the run's frame list.
struct CacheHeader {
  CacheFormat format = CacheFormat::Pc2;
  std::size_t pointCount = 0;
  std::size_t sampleCount = 0;
  float start = 0.0f;        // PC2: the first frame
  float rate = 1.0f;         // PC2: the step (1 for a single frame)
  std::vector<float> times;  // MDD: frame / fps for each frame
};

// The header of a cache of `size` bytes from its first bytes, `head`: at
// least 32 of them for PC2, and for MDD 8 and then 4 per frame, which it
// says it lacks. Checks what readPointCache checks of the header, and that
// the counts account for exactly `size` bytes.
bool readCacheHeader(std::string_view head, std::uint64_t size, CacheFormat format,
                     CacheHeader* header, std::string* error);

// The most bytes readCacheHeader needs of any cache: an MDD header of as
// many frames as a run may have.
constexpr std::size_t kMaxCacheHeaderBytes = 8 + 4 * 1000000;

// The header for a cache of `pointCount` points at these frames (ascending,
// as parseFrameList gives them). PC2 refuses frames that framesFitPc2
// refuses; both refuse an empty list and counts beyond the int32 fields.
bool makeCacheHeader(CacheFormat format, std::size_t pointCount, const std::vector<int>& frames,
                     double fps, CacheHeader* header, std::string* error);

// The header's bytes; the frames' blocks follow it in order.
std::string encodeCacheHeader(const CacheHeader& header);

// The size of one frame's block: pointCount * 12 bytes.
inline std::size_t cacheFrameBytes(std::size_t pointCount) { return pointCount * 12; }

// Writes `pointCount` points, given as x, y, z doubles, into `out`
// (cacheFrameBytes(pointCount) bytes) as floats in the format's byte order,
// each rounded to the nearest float. Returns false, with `out` filled all
// the same, when a value is not finite as a float; the file would not read
// back. Chunks of one frame may be encoded separately (in parallel): a
// chunk of n points at point i goes to out + 12 * i.
bool encodeCachePoints(CacheFormat format, const double* xyz, std::size_t pointCount, char* out);

}  // namespace skerrow::meshio

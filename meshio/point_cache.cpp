/*
 * Reads and writes point caches in two binary formats, PC2 and MDD, and translates between their
 * samples and whole frame numbers. A PC2 file is little-endian and places sample k at start + k *
 * rate, while an MDD file is big-endian and stores one time per frame that gives a frame number
 * once multiplied by the fps. Reading checks the header and the exact file size first, then
 * decodes the floats into a local result that is moved out only on success. Writing goes the other
 * way: makeCacheHeader checks the frames, encodeCacheHeader turns the header into bytes, and
 * encodeCachePoints or encodePointCache adds the coordinates.
 */
#include "meshio/point_cache.h"

#include <cfloat>
#include <charconv>
#include <climits>
#include <cmath>
#include <cstring>

#include "meshio/text.h"

namespace skerrow::meshio {

namespace {

// All 12 bytes are compared and written, the closing NUL included.
constexpr char kPc2Signature[12] = {'P', 'O', 'I', 'N', 'T', 'C', 'A', 'C', 'H', 'E', '2', '\0'};
// The 12 signature bytes and five 4-byte fields at offsets 12 to 28: version, point count, start,
// rate and sample count.
constexpr std::size_t kPc2HeaderBytes = 32;
// The frame count and the point count, 4 bytes each; the times follow.
constexpr std::size_t kMddHeaderBytes = 8;

// An MDD header with a time for each of `frames` frames.
std::size_t mddHeaderBytes(std::size_t frames) { return kMddHeaderBytes + 4 * frames; }

// Bytes are assembled by shifts, so the order is the file's on any machine.
std::uint32_t loadLittle(const char* p) {
  // Read as unsigned, or a byte of 0x80 and up could be sign-extended and set all the higher bits
  // of the result.
  const auto* b = reinterpret_cast<const unsigned char*>(p);
  return std::uint32_t(b[0]) | std::uint32_t(b[1]) << 8 | std::uint32_t(b[2]) << 16 |
         std::uint32_t(b[3]) << 24;
}
std::uint32_t loadBig(const char* p) {
  const auto* b = reinterpret_cast<const unsigned char*>(p);
  return std::uint32_t(b[0]) << 24 | std::uint32_t(b[1]) << 16 | std::uint32_t(b[2]) << 8 |
         std::uint32_t(b[3]);
}
void storeLittle(std::uint32_t v, char* p) {
  p[0] = static_cast<char>(v);
  p[1] = static_cast<char>(v >> 8);
  p[2] = static_cast<char>(v >> 16);
  p[3] = static_cast<char>(v >> 24);
}
void storeBig(std::uint32_t v, char* p) {
  p[0] = static_cast<char>(v >> 24);
  p[1] = static_cast<char>(v >> 16);
  p[2] = static_cast<char>(v >> 8);
  p[3] = static_cast<char>(v);
}

// The bits are copied with memcpy, which reinterprets them without breaking the aliasing rules a
// pointer cast would.
std::int32_t asInt(std::uint32_t bits) {
  std::int32_t v;
  std::memcpy(&v, &bits, 4);
  return v;
}
float asFloat(std::uint32_t bits) {
  float v;
  std::memcpy(&v, &bits, 4);
  return v;
}
std::uint32_t bitsOf(float v) {
  std::uint32_t bits;
  std::memcpy(&bits, &v, 4);
  return bits;
}
std::uint32_t bitsOf(std::int32_t v) {
  std::uint32_t bits;
  std::memcpy(&bits, &v, 4);
  return bits;
}

// The shortest text that reads back as the same double, for messages. A float widened on the way
// in shows its exact neighbourhood: 0.1f prints as 0.10000000149011612.
std::string number(double v) {
  char text[32];
  return std::string(text, std::to_chars(text, text + sizeof text, v).ptr);
}

// Decodes `count` floats from `p`, refusing any that is not finite; `where`
// names the float at an index for the message.
template <typename Load, typename Where>
bool decodeFloats(const char* p, std::size_t count, float* out, Load load, Where where,
                  std::string* error) {
  // A refusal at index i leaves the floats before it already in `out`, so callers here decode into
  // a local object and drop it on failure.
  for (std::size_t i = 0; i < count; ++i) {
    const float v = asFloat(load(p + 4 * i));
    if (!std::isfinite(v)) {
      *error = where(i) + " is not finite";
      return false;
    }
    out[i] = v;
  }
  return true;
}

// Turns a flat float index into words. With 3 points per sample, index 22 is point 7 overall, so
// sample 2 (7 / 3), point 1 (7 % 3), axis y (22 % 3 = 1). `pointCount` must not be zero, which the
// header checks ensure.
std::string pointName(std::size_t index, std::size_t pointCount, const char* sampleWord) {
  const std::size_t point = index / 3;
  static const char* const kAxis[] = {"x", "y", "z"};
  return std::string(sampleWord) + " " + std::to_string(point / pointCount) + ", point " +
         std::to_string(point % pointCount) + ": " + kAxis[index % 3];
}

// Whether a file of `have` bytes is exactly the header and the `samples`
// blocks of `perSample` bytes after it; `counts` names them for the message.
bool sizeFits(std::size_t have, std::size_t headerBytes, std::uint64_t samples,
              std::uint64_t perSample, const std::string& counts, std::string* error) {
  // Beyond what 64 bits count is beyond any file.
  if (perSample != 0 && samples > (UINT64_MAX - 64) / perSample) {
    *error = "truncated: " + counts + " need more bytes than a file can hold, the file has " +
             std::to_string(have);
    return false;
  }
  // Cannot wrap: the test above leaves 64 bytes to spare, more than the 32 or 8 header bytes the
  // callers pass.
  const std::uint64_t needed = headerBytes + samples * perSample;
  if (have == needed) return true;
  if (have < needed)
    *error = "truncated: " + counts + " need " + std::to_string(needed) + " bytes, the file has " +
             std::to_string(have);
  else
    *error = plural(have - needed, "byte", "bytes") + " beyond the " + counts + " the header gives";
  return false;
}

// The header of a PC2 file whose first bytes are `head` and whose size is
// `size`: its counts must account for every byte.
bool readPc2Header(std::string_view head, std::uint64_t size, CacheHeader* header,
                   std::string* error) {
  // Only the bytes that are there are compared, so a file cut off after "POINT" passes this test
  // and is reported as truncated below, not as a foreign file.
  const std::size_t signatureBytes = head.size() < 12 ? head.size() : 12;
  if (std::memcmp(head.data(), kPc2Signature, signatureBytes) != 0) {
    *error = "not a PC2 file: it does not start with POINTCACHE2";
    return false;
  }
  if (head.size() < kPc2HeaderBytes) {
    *error = "truncated: the PC2 header needs 32 bytes, the file has " + std::to_string(size);
    return false;
  }
  const char* p = head.data();
  const std::int32_t version = asInt(loadLittle(p + 12));
  const std::int32_t points = asInt(loadLittle(p + 16));
  const float start = asFloat(loadLittle(p + 20));
  const float rate = asFloat(loadLittle(p + 24));
  const std::int32_t samples = asInt(loadLittle(p + 28));
  if (version != 1) {
    *error = "PC2 version " + std::to_string(version) + " is not known (only 1 is)";
    return false;
  }
  if (points <= 0) {
    *error = "the point count is " + std::to_string(points);
    return false;
  }
  if (samples < 0) {
    *error = "the sample count is " + std::to_string(samples);
    return false;
  }
  if (!std::isfinite(start)) {
    *error = "the start frame is not finite";
    return false;
  }
  // The rate spaces the samples, so it matters only from the second one on: with one sample or
  // none, a zero or negative rate is accepted.
  if (!std::isfinite(rate) || (samples > 1 && rate <= 0.0f)) {
    *error = "the sample rate " + number(rate) + " is not a positive number";
    return false;
  }
  // Filled apart from `*header`, which stays as it was when the size check below fails.
  CacheHeader read;
  read.format = CacheFormat::Pc2;
  read.pointCount = static_cast<std::size_t>(points);
  read.sampleCount = static_cast<std::size_t>(samples);
  read.start = start;
  read.rate = rate;
  const std::string counts = plural(read.sampleCount, "sample", "samples") + " of " +
                             plural(read.pointCount, "point", "points");
  // Each point takes three 4-byte floats. Two samples of 3 points need 32 + 2 * 36 = 104 bytes,
  // and a file with more or fewer is refused.
  if (!sizeFits(size, kPc2HeaderBytes, read.sampleCount, std::uint64_t(read.pointCount) * 12,
                counts, error))
    return false;
  *header = std::move(read);
  return true;
}

// The same for MDD, whose header holds a time per frame.
bool readMddHeader(std::string_view head, std::uint64_t size, CacheHeader* header,
                   std::string* error) {
  if (head.size() < kMddHeaderBytes) {
    *error = "truncated: the MDD header needs 8 bytes, the file has " + std::to_string(size);
    return false;
  }
  const char* p = head.data();
  const std::int32_t frames = asInt(loadBig(p));
  const std::int32_t points = asInt(loadBig(p + 4));
  if (frames < 0) {
    *error = "the frame count is " + std::to_string(frames);
    return false;
  }
  if (points <= 0) {
    *error = "the point count is " + std::to_string(points);
    return false;
  }
  CacheHeader read;
  read.format = CacheFormat::Mdd;
  read.pointCount = static_cast<std::size_t>(points);
  read.sampleCount = static_cast<std::size_t>(frames);
  const std::string counts = plural(read.sampleCount, "frame", "frames") + " of " +
                             plural(read.pointCount, "point", "points");
  // A frame costs its 4-byte time as well as its points, though the times all sit together in
  // front. Two frames of 3 points need 8 + 2 * (4 + 36) = 88 bytes.
  if (!sizeFits(size, kMddHeaderBytes, read.sampleCount, 4 + std::uint64_t(read.pointCount) * 12,
                counts, error))
    return false;
  // `size` counts the whole file but `head` may be just its beginning, so a file of the right size
  // can still come with too few bytes here to read the times from.
  if (head.size() < mddHeaderBytes(read.sampleCount)) {
    *error = "the MDD header's times are not all there";
    return false;
  }
  read.times.resize(read.sampleCount);
  if (!decodeFloats(
          p + kMddHeaderBytes, read.sampleCount, read.times.data(), loadBig,
          [](std::size_t i) { return "the time of frame " + std::to_string(i); }, error))
    return false;
  *header = std::move(read);
  return true;
}

// How far a PC2 sample's frame may sit from a whole frame and still be it:
// start + k * rate is sums of floats, so not always exact.
double wholeFrameTolerance(float rate) {
  // A quarter of the spacing keeps two neighbouring samples from both matching the same whole
  // frame: at a rate of 0.002 the tolerance is 0.0005 to either side. From a rate of about 0.004
  // up, and for a rate of zero, it is 0.001.
  const double quarter = std::fabs(static_cast<double>(rate)) / 4;
  return quarter > 0 && quarter < 1e-3 ? quarter : 1e-3;
}

// The test is written so that NaN fails it too. It must come before the cast, since converting a
// double outside int's range is undefined. The cast drops any fraction, so callers round first.
bool toFrame(double f, int* frame) {
  if (!(f >= INT_MIN && f <= INT_MAX)) return false;
  *frame = static_cast<int>(f);
  return true;
}

// The largest whole number below which every whole number is a float.
constexpr double kExactFloatLimit = 16777216.0;

}  // namespace

// Goes by the last four characters, with ASCII letters in either case, so "a.PC2" counts as PC2.
// `*format` is left alone when neither extension matches.
bool cacheFormatOf(std::string_view path, CacheFormat* format) {
  if (path.size() < 4) return false;
  std::string ext(path.substr(path.size() - 4));
  for (char& c : ext)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  if (ext == ".pc2") {
    *format = CacheFormat::Pc2;
    return true;
  }
  if (ext == ".mdd") {
    *format = CacheFormat::Mdd;
    return true;
  }
  return false;
}

// `head` is the start of the file and `size` the length of all of it, so a header can be checked
// without loading the points. PC2 needs the first 32 bytes in `head`, MDD the first 8 plus 4 per
// frame.
bool readCacheHeader(std::string_view head, std::uint64_t size, CacheFormat format,
                     CacheHeader* header, std::string* error) {
  if (size == 0) {
    *error = "the file is empty";
    return false;
  }
  return format == CacheFormat::Pc2 ? readPc2Header(head, size, header, error)
                                    : readMddHeader(head, size, header, error);
}

bool readPointCache(std::string_view bytes, CacheFormat format, PointCache* cache,
                    std::string* error) {
  CacheHeader header;
  if (!readCacheHeader(bytes, bytes.size(), format, &header, error)) return false;
  const bool pc2 = format == CacheFormat::Pc2;
  PointCache read;
  read.format = format;
  read.pointCount = header.pointCount;
  read.sampleCount = header.sampleCount;
  // MDD has neither field, so they get fixed values; its frames come from `times`.
  read.start = pc2 ? header.start : 0.0f;
  read.rate = pc2 ? header.rate : 1.0f;
  read.times = std::move(header.times);
  // The header check has matched the counts to the file's size, so this allocation is no larger
  // than the file and the decoding below stays within `bytes`.
  read.points.resize(read.sampleCount * read.pointCount * 3);
  const std::size_t headerBytes = pc2 ? kPc2HeaderBytes : mddHeaderBytes(read.sampleCount);
  const char* const sampleWord = pc2 ? "sample" : "frame";
  if (!decodeFloats(
          bytes.data() + headerBytes, read.points.size(), read.points.data(),
          pc2 ? loadLittle : loadBig,
          [&](std::size_t i) { return pointName(i, read.pointCount, sampleWord); }, error))
    return false;
  *cache = std::move(read);
  return true;
}

// The counts are narrowed to 32 bits without a check, so they must already fit, as those from
// makeCacheHeader do.
std::string encodeCacheHeader(const CacheHeader& header) {
  const auto points = static_cast<std::int32_t>(header.pointCount);
  const auto samples = static_cast<std::int32_t>(header.sampleCount);
  if (header.format == CacheFormat::Pc2) {
    std::string out(kPc2HeaderBytes, '\0');
    std::memcpy(&out[0], kPc2Signature, 12);
    // The version, the one readPc2Header accepts.
    storeLittle(bitsOf(std::int32_t{1}), &out[12]);
    storeLittle(bitsOf(points), &out[16]);
    storeLittle(bitsOf(header.start), &out[20]);
    storeLittle(bitsOf(header.rate), &out[24]);
    storeLittle(bitsOf(samples), &out[28]);
    return out;
  }
  // The length follows `times` while the frame count written below comes from `sampleCount`; the
  // two must agree for the file to read back.
  std::string out(kMddHeaderBytes + 4 * header.times.size(), '\0');
  storeBig(bitsOf(samples), &out[0]);
  storeBig(bitsOf(points), &out[4]);
  for (std::size_t i = 0; i < header.times.size(); ++i)
    storeBig(bitsOf(header.times[i]), &out[kMddHeaderBytes + 4 * i]);
  return out;
}

// Writes whatever `points` holds after the header, without comparing its length with the counts or
// looking for values that are not finite, both of which readPointCache would refuse.
std::string encodePointCache(const PointCache& cache) {
  CacheHeader header;
  header.format = cache.format;
  header.pointCount = cache.pointCount;
  header.sampleCount = cache.sampleCount;
  header.start = cache.start;
  header.rate = cache.rate;
  header.times = cache.times;
  std::string out = encodeCacheHeader(header);
  const std::size_t at = out.size();
  out.resize(at + 4 * cache.points.size());
  auto store = cache.format == CacheFormat::Pc2 ? storeLittle : storeBig;
  for (std::size_t i = 0; i < cache.points.size(); ++i)
    store(bitsOf(cache.points[i]), &out[at + 4 * i]);
  return out;
}

// Gives the frame of each sample, in strictly rising order. On failure `frames` keeps those found
// before the bad sample.
bool cacheFrames(const PointCache& cache, double fps, std::vector<int>* frames,
                 std::string* error) {
  frames->clear();
  frames->reserve(cache.sampleCount);
  for (std::size_t k = 0; k < cache.sampleCount; ++k) {
    double at = 0.0;
    int frame = 0;
    if (cache.format == CacheFormat::Pc2) {
      // Computed afresh from `start` in double for each sample, so rounding errors don't add up
      // along the cache. With start 1 and rate 0.5, sample 1 lands on 1.5 and is refused.
      at = double(cache.start) + double(k) * double(cache.rate);
      const double whole = std::nearbyint(at);
      if (std::fabs(at - whole) > wholeFrameTolerance(cache.rate)) {
        *error =
            "sample " + std::to_string(k) + " falls on frame " + number(at) + ", not a whole frame";
        return false;
      }
      at = whole;
    } else {
      // Unlike PC2, any time is rounded to the nearest frame, with no tolerance: 0.05 at 24 fps is
      // 1.2 and becomes frame 1. Two times that round to the same frame are caught by the order
      // check below.
      at = std::nearbyint(double(cache.times[k]) * fps);
    }
    if (!toFrame(at, &frame)) {
      *error = "sample " + std::to_string(k) + " falls on frame " + number(at) +
               ", beyond the frame numbers a run takes";
      return false;
    }
    if (!frames->empty() && frame <= frames->back()) {
      *error = "sample " + std::to_string(k) + " falls on frame " + std::to_string(frame) +
               ", not after frame " + std::to_string(frames->back()) + " of the sample before" +
               (cache.format == CacheFormat::Mdd ? " (at " + number(fps) + " fps)" : "");
      return false;
    }
    frames->push_back(frame);
  }
  return true;
}

// The reverse of cacheFrames for one frame; `*sample` is set only when a sample is found.
bool findCacheSample(const PointCache& cache, double fps, int frame, std::size_t* sample) {
  if (cache.format == CacheFormat::Pc2) {
    if (cache.sampleCount == 0) return false;
    const double start = cache.start;
    const double rate = cache.rate;
    // A lone sample can only be sample 0, so its rate, which may be zero, is never divided by.
    double k = 0.0;
    if (cache.sampleCount > 1) {
      if (!(rate > 0)) return false;
      // Gives the nearest candidate, which the tests below confirm. With start 10 and rate 2,
      // frame 14 gives k = 2 and matches; frame 15 gives 2.5, rounds to 2, and fails because
      // sample 2 sits on 14.
      k = std::nearbyint((frame - start) / rate);
    }
    // Checked while k is still a double, before it is cast to an index.
    if (!(k >= 0 && k < double(cache.sampleCount))) return false;
    if (std::fabs(start + k * rate - frame) > wholeFrameTolerance(cache.rate)) return false;
    *sample = static_cast<std::size_t>(k);
    return true;
  }
  // The times need not be evenly spaced, so each is tried in turn, and the first that rounds to
  // `frame` wins.
  for (std::size_t k = 0; k < cache.sampleCount; ++k) {
    if (std::nearbyint(double(cache.times[k]) * fps) == double(frame)) {
      *sample = k;
      return true;
    }
  }
  return false;
}

// Whether a start and one rate can describe `frames`: they must be evenly spaced and rising, and
// small enough to be exact as floats.
bool framesFitPc2(const std::vector<int>& frames, std::string* why) {
  if (frames.empty()) {
    *why = "a PC2 cache needs at least one frame";
    return false;
  }
  for (int f : frames) {
    // Past this limit floats skip whole numbers: 16777217 would be stored as 16777216 and name
    // another frame.
    if (std::fabs(double(f)) > kExactFloatLimit) {
      *why = "frame " + std::to_string(f) + " is too large for a PC2 start frame (a float)";
      return false;
    }
  }
  if (frames.size() < 2) return true;
  const long long step = static_cast<long long>(frames[1]) - frames[0];
  if (step <= 0) {
    *why = "frames " + std::to_string(frames[0]) + " and " + std::to_string(frames[1]) +
           " are not in rising order, as a PC2 cache needs";
    return false;
  }
  for (std::size_t i = 2; i < frames.size(); ++i) {
    const long long gap = static_cast<long long>(frames[i]) - frames[i - 1];
    if (gap != step) {
      *why = "frames " + std::to_string(frames[i - 1]) + " and " + std::to_string(frames[i]) +
             " are " + std::to_string(gap) + " apart, not " + std::to_string(step) +
             " as the first two: a PC2 cache needs evenly spaced frames";
      return false;
    }
  }
  return true;
}

bool makeCacheHeader(CacheFormat format, std::size_t pointCount, const std::vector<int>& frames,
                     double fps, CacheHeader* header, std::string* error) {
  // Keeps a sample's 12 bytes per point within a signed 32-bit number, a tighter limit than the
  // header's count field alone would set.
  if (pointCount == 0 || pointCount > std::size_t(INT32_MAX) / 12) {
    *error = std::to_string(pointCount) + " points do not fit a point cache";
    return false;
  }
  if (frames.empty() || frames.size() > std::size_t(INT32_MAX)) {
    *error = "a point cache needs at least one frame";
    return false;
  }
  CacheHeader made;
  made.format = format;
  made.pointCount = pointCount;
  made.sampleCount = frames.size();
  if (format == CacheFormat::Pc2) {
    if (!framesFitPc2(frames, error)) return false;
    made.start = static_cast<float>(frames[0]);
    // A single frame has no spacing to take, so it gets a rate of 1.
    made.rate = frames.size() > 1 ? static_cast<float>(double(frames[1]) - frames[0]) : 1.0f;
  } else {
    if (!(std::isfinite(fps) && fps > 0)) {
      *error = "the frame rate " + number(fps) + " is not a positive number";
      return false;
    }
    made.times.reserve(frames.size());
    for (std::size_t i = 0; i < frames.size(); ++i) {
      if (i > 0 && frames[i] <= frames[i - 1]) {
        *error = "frames " + std::to_string(frames[i - 1]) + " and " + std::to_string(frames[i]) +
                 " are not in rising order, as a point cache needs";
        return false;
      }
      // Floats grow coarser as times grow. At 24 fps, frame 1 becomes about 0.0416667 and reads
      // back as 1, but frame 16777217 is stored as 699050.6875, which gives 16777216.5 and rounds
      // to 16777216, so it is refused.
      const float time = static_cast<float>(frames[i] / fps);
      // The time must lead back to its frame, or the cache names another.
      if (!std::isfinite(time) || std::nearbyint(double(time) * fps) != double(frames[i])) {
        *error = "frame " + std::to_string(frames[i]) + " at " + number(fps) +
                 " fps cannot be stored as an MDD time (a float) that reads back as that frame";
        return false;
      }
      made.times.push_back(time);
    }
  }
  *header = std::move(made);
  return true;
}

// Writes 12 bytes per point into `out`, which the caller must have made large enough. A value with
// no finite float doesn't stop the loop: everything is written, and the result is false.
bool encodeCachePoints(CacheFormat format, const double* xyz, std::size_t pointCount, char* out) {
  bool finite = true;
  const std::size_t n = pointCount * 3;
  const bool little = format == CacheFormat::Pc2;
  for (std::size_t i = 0; i < n; ++i) {
    const double v = xyz[i];
    float f;
    // A double beyond float's range has no float to round to.
    if (std::fabs(v) <= double(FLT_MAX)) {
      f = static_cast<float>(v);
    } else {
      finite = false;
      // Reached by NaN, by infinities and by finite doubles too large for a float: 1e39 is written
      // as infinity. decodeFloats would refuse any of these on reading.
      f = std::isnan(v) ? NAN : v > 0 ? INFINITY : -INFINITY;
    }
    if (little)
      storeLittle(bitsOf(f), out + 4 * i);
    else
      storeBig(bitsOf(f), out + 4 * i);
  }
  return finite;
}

}  // namespace skerrow::meshio

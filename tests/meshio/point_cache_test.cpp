/*
 * Checks encoding, reading and frame lookup of PC2 and MDD point caches with googletest. Most
 * tests build a cache as a byte string through writeCache, which makes a header from a frame list
 * and appends one encoded block per frame; the refusal tests then patch or cut such a string
 * before reading it. The lookup tests skip the bytes and fill a PointCache directly. Errors are
 * compared as full text, so rewording a message in the library means changing it here too. The
 * tests share no mutable state, so their order does not matter.
 */
#include "meshio/point_cache.h"

#include <gtest/gtest.h>

#include <cfloat>
#include <climits>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

namespace skerrow::meshio {
namespace {

// Bytes written out by hand, in the order the formats lay them down.
std::string bytes(std::initializer_list<int> values) {
  std::string out;
  // The values arrive as int because a literal such as 0x80 would be a narrowing error in a list
  // of signed char; the cast keeps the low eight bits.
  for (int v : values) out += static_cast<char>(v);
  return out;
}

// Overwrites four bytes in place, lowest byte first, so 2 becomes 02 00 00 00. The string must
// already reach at + 4, because nothing here grows it.
void putLittle(std::string* s, std::size_t at, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) (*s)[at + i] = static_cast<char>(v >> (8 * i));
}
// The same overwrite with the highest byte first: the shifts run 24, 16, 8, 0, so 2 becomes 00 00
// 00 02.
void putBig(std::string* s, std::size_t at, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) (*s)[at + i] = static_cast<char>(v >> (24 - 8 * i));
}
// Gives the bit pattern of a float, so that putLittle and putBig can plant NaN or infinity in a
// file. The copy through memcpy avoids the undefined behaviour of reading a float through an
// integer pointer.
std::uint32_t floatBits(float f) {
  std::uint32_t b;
  std::memcpy(&b, &f, 4);
  return b;
}

// One frame's block, as the streaming writer encodes it.
bool encodeCacheFrame(CacheFormat format, const double* xyz, std::size_t pointCount,
                      std::string* block) {
  // The block must have its full size before encoding, since encodeCachePoints gets a bare pointer
  // and cannot grow the string. With no points the pointer is null.
  block->resize(cacheFrameBytes(pointCount));
  return encodeCachePoints(format, xyz, pointCount, pointCount ? &(*block)[0] : nullptr);
}

// A whole cache written through the streaming pieces, frame by frame.
std::string writeCache(CacheFormat format, const std::vector<int>& frames,
                       const std::vector<std::vector<double>>& framePoints, double fps) {
  // The header takes its point count from the first frame, so framePoints must not be empty and
  // its frames should be equally long. EXPECT rather than ASSERT is used because ASSERT cannot
  // return from a function that yields a value.
  CacheHeader header;
  std::string error;
  EXPECT_TRUE(makeCacheHeader(format, framePoints[0].size() / 3, frames, fps, &header, &error))
      << error;
  std::string out = encodeCacheHeader(header);
  for (const std::vector<double>& xyz : framePoints) {
    std::string block;
    EXPECT_TRUE(encodeCacheFrame(format, xyz.data(), xyz.size() / 3, &block));
    EXPECT_EQ(block.size(), cacheFrameBytes(xyz.size() / 3));
    out += block;
  }
  return out;
}

TEST(PointCacheTest, LaysOutTheBytesOfEachFormat) {
  // All three values are exact floats with distinct patterns: 1.0 is 0x3f800000, -2.0 is
  // 0xc0000000 and 0.5 is 0x3f000000. A swapped byte order or swapped coordinate therefore shows.
  // The explicit length 12 in the expected PC2 string keeps the NUL that ends the signature.
  const std::vector<double> point = {1.0, -2.0, 0.5};
  // PC2: little-endian, start 3 (0x40400000), rate 1, one sample.
  EXPECT_EQ(writeCache(CacheFormat::Pc2, {3}, {point}, kDefaultFps),
            std::string("POINTCACHE2\0", 12) +
                bytes({1, 0, 0,    0,    1, 0, 0, 0,    0, 0, 0x40, 0x40,
                       0, 0, 0x80, 0x3f, 1, 0, 0, 0,  //
                       0, 0, 0x80, 0x3f, 0, 0, 0, 0xc0, 0, 0, 0,    0x3f}));
  // MDD: big-endian, frame 2 at 1 fps is 2 seconds (0x40000000).
  EXPECT_EQ(writeCache(CacheFormat::Mdd, {2}, {point}, 1.0),
            bytes({0,    0,    0, 1, 0,    0, 0, 1, 0x40, 0, 0, 0,  //
                   0x3f, 0x80, 0, 0, 0xc0, 0, 0, 0, 0x3f, 0, 0, 0}));
}

// Takes each cache from frame numbers to bytes, back to samples and frame numbers, and to bytes
// again. The hardest MDD case is frame 100000 at 30000/1001 fps: its time, about 3336.67 seconds,
// is off by up to 0.00013 as a float, under 0.004 of a frame, so rounding still recovers the
// frame.
TEST(PointCacheTest, RoundTripsFramesAndPoints) {
  const struct {
    const char* name;
    CacheFormat format;
    std::vector<int> frames;
    double fps;
  } cases[] = {
      {"pc2 unit steps", CacheFormat::Pc2, {1, 2, 3, 4}, kDefaultFps},
      {"pc2 negative, step 5", CacheFormat::Pc2, {-10, -5, 0, 5}, kDefaultFps},
      {"pc2 one frame", CacheFormat::Pc2, {7}, kDefaultFps},
      {"mdd uneven frames", CacheFormat::Mdd, {-3, 0, 10, 11}, kDefaultFps},
      {"mdd at 25 fps", CacheFormat::Mdd, {1, 2, 3}, 25.0},
      {"mdd at 30000/1001 fps", CacheFormat::Mdd, {0, 1, 1000, 100000}, 30000.0 / 1001.0},
  };
  // Values that are not floats, a subnormal, a negative zero, a large one.
  const double base[] = {0.1, -1.0 / 3.0, 1e-40, -0.0, 1e30, 2.5};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<std::vector<double>> framePoints;
    for (std::size_t f = 0; f < c.frames.size(); ++f) {
      std::vector<double> xyz;
      // Scaling by the frame's position gives each sample its own values, so a sample read from
      // the wrong offset does not match. The largest, 4e30, still fits a float.
      for (double v : base) xyz.push_back(v * static_cast<double>(f + 1));
      framePoints.push_back(xyz);
    }
    const std::string file = writeCache(c.format, c.frames, framePoints, c.fps);

    PointCache cache;
    std::string error;
    ASSERT_TRUE(readPointCache(file, c.format, &cache, &error)) << error;
    EXPECT_EQ(cache.format, c.format);
    // Six coordinates in base make two points.
    EXPECT_EQ(cache.pointCount, 2u);
    // This has to stop the test on failure, because the loops below index the cache by the
    // expected number of samples.
    ASSERT_EQ(cache.sampleCount, c.frames.size());
    for (std::size_t k = 0; k < c.frames.size(); ++k)
      for (std::size_t i = 0; i < 6; ++i)
        EXPECT_EQ(cache.sample(k)[i], static_cast<float>(framePoints[k][i])) << k << " " << i;

    std::vector<int> frames;
    // The rate must be the one the file was written with: MDD stores seconds, and frame numbers
    // come back only by multiplying with the same fps.
    ASSERT_TRUE(cacheFrames(cache, c.fps, &frames, &error)) << error;
    EXPECT_EQ(frames, c.frames);
    for (std::size_t k = 0; k < c.frames.size(); ++k) {
      // 99 is no valid index in these short caches, so a lookup that reports success without
      // setting its result is caught.
      std::size_t sample = 99;
      EXPECT_TRUE(findCacheSample(cache, c.fps, c.frames[k], &sample)) << c.frames[k];
      EXPECT_EQ(sample, k);
    }
    // Comparing bytes is stricter than the float checks above, where -0.0 equals 0.0: a sign lost
    // between reading and encoding shows up only here.
    EXPECT_EQ(encodePointCache(cache), file);
  }
}

// A frame may be encoded in several calls, as long as each one writes at its own offset. The
// result must match a single call byte for byte, so a call may add nothing of its own around its
// points.
TEST(PointCacheTest, FrameChunksEncodeAsTheWholeFrame) {
  std::vector<double> xyz;
  for (int i = 0; i < 7 * 3; ++i) xyz.push_back(i * 0.37 - 3.0);
  for (CacheFormat format : {CacheFormat::Pc2, CacheFormat::Mdd}) {
    std::string whole, chunked(cacheFrameBytes(7), '\0');
    ASSERT_TRUE(encodeCacheFrame(format, xyz.data(), 7, &whole));
    ASSERT_TRUE(encodeCachePoints(format, xyz.data(), 3, &chunked[0]));
    // Three points are already written: 9 doubles on the input side and 36 bytes, at 12 per point,
    // on the output side. The remaining 4 complete the 7.
    ASSERT_TRUE(encodeCachePoints(format, xyz.data() + 9, 4, &chunked[12 * 3]));
    EXPECT_EQ(chunked, whole);
  }
}

// The test is whether the value is finite after narrowing to float: 1e39 is a fine double but lies
// beyond FLT_MAX, about 3.4e38, so it is flagged, while FLT_MAX itself passes.
TEST(PointCacheTest, EncoderFlagsValuesThatAreNotFiniteFloats) {
  const struct {
    double value;
    bool finite;
  } cases[] = {{0.0, true},
               {static_cast<double>(FLT_MAX), true},
               {-static_cast<double>(FLT_MAX), true},
               {1e39, false},
               {-1e300, false},
               {std::numeric_limits<double>::infinity(), false},
               {std::nan(""), false}};
  for (const auto& c : cases) {
    // The value under test sits between two good ones, so checking just the first or last
    // coordinate would not be enough.
    const double xyz[3] = {1.0, c.value, 2.0};
    std::string block;
    EXPECT_EQ(encodeCacheFrame(CacheFormat::Pc2, xyz, 1, &block), c.finite) << c.value;
    EXPECT_EQ(encodeCacheFrame(CacheFormat::Mdd, xyz, 1, &block), c.finite) << c.value;
  }
}

// A valid 2-sample, 3-point PC2 file and a 2-frame, 3-point MDD file to spoil.
std::string goodPc2() {
  // Nine coordinates make 3 points, or 36 bytes a frame. The two frames differ, and all values are
  // finite, so a refusal must come from what a test changes.
  const std::vector<double> a = {0, 1, 2, 3, 4, 5, 6, 7, 8}, b = {1, 2, 3, 4, 5, 6, 7, 8, 9};
  return writeCache(CacheFormat::Pc2, {1, 2}, {a, b}, kDefaultFps);
}
std::string goodMdd() {
  const std::vector<double> a = {0, 1, 2, 3, 4, 5, 6, 7, 8}, b = {1, 2, 3, 4, 5, 6, 7, 8, 9};
  return writeCache(CacheFormat::Mdd, {1, 2}, {a, b}, kDefaultFps);
}
// Works on its own copy, so one good file can serve many cases, and calls can be nested to patch
// two fields. The caller picks putLittle for PC2 and putBig for MDD; the opposite choice imitates
// a file in the wrong byte order.
std::string with(std::string s, void (*put)(std::string*, std::size_t, std::uint32_t),
                 std::size_t at, std::uint32_t v) {
  put(&s, at, v);
  return s;
}

// Each case spoils a good file in one respect and expects the exact message. Wrong byte order
// gives huge counts: 2 and 3 written little-endian in an MDD header read as 33554432 and 50331648.
// Two counts of 2147483647 need about 5.5e19 bytes, more than 64 bits can count, so that message
// gives no number.
TEST(PointCacheTest, RefusesBadCachesWithOneMessage) {
  const float nan = std::numeric_limits<float>::quiet_NaN();
  const float inf = std::numeric_limits<float>::infinity();
  // Field offsets patched below: version 12, point count 16, start 20, rate 24, sample count 28,
  // points from 32. Offset 32 + 36 + 32 skips the header, sample 0, two points of 12 bytes and
  // then x and y, which lands on z of point 2 in sample 1.
  const std::string pc2 = goodPc2();  // 32 + 2 * 36 = 104 bytes
  // Field offsets patched below: frame count 0, point count 4, one time per frame from 8, points
  // from 16. Offset 16 + 36 + 16 skips frame 0, then point 0 and x, which lands on y of point 1 in
  // frame 1.
  const std::string mdd = goodMdd();  // 8 + 2 * 4 + 2 * 36 = 88 bytes
  const struct {
    const char* name;
    CacheFormat format;
    std::string file;
    std::string message;
  } cases[] = {
      {"empty pc2", CacheFormat::Pc2, "", "the file is empty"},
      {"empty mdd", CacheFormat::Mdd, "", "the file is empty"},
      {"pc2 signature cut", CacheFormat::Pc2, "POINTCACHE",
       "truncated: the PC2 header needs 32 bytes, the file has 10"},
      {"pc2 header cut", CacheFormat::Pc2, pc2.substr(0, 31),
       "truncated: the PC2 header needs 32 bytes, the file has 31"},
      {"pc2 wrong signature", CacheFormat::Pc2, "POINTCACHE3" + pc2.substr(11),
       "not a PC2 file: it does not start with POINTCACHE2"},
      {"pc2 signature without its NUL", CacheFormat::Pc2, "POINTCACHE2 " + pc2.substr(12),
       "not a PC2 file: it does not start with POINTCACHE2"},
      {"mdd read as pc2", CacheFormat::Pc2, mdd,
       "not a PC2 file: it does not start with POINTCACHE2"},
      {"pc2 version 2", CacheFormat::Pc2, with(pc2, putLittle, 12, 2),
       "PC2 version 2 is not known (only 1 is)"},
      {"pc2 big-endian version", CacheFormat::Pc2, with(pc2, putBig, 12, 1),
       "PC2 version 16777216 is not known (only 1 is)"},
      {"pc2 no points", CacheFormat::Pc2, with(pc2, putLittle, 16, 0), "the point count is 0"},
      {"pc2 negative points", CacheFormat::Pc2, with(pc2, putLittle, 16, 0xffffffffu),
       "the point count is -1"},
      {"pc2 negative samples", CacheFormat::Pc2, with(pc2, putLittle, 28, 0xfffffffeu),
       "the sample count is -2"},
      {"pc2 start nan", CacheFormat::Pc2, with(pc2, putLittle, 20, floatBits(nan)),
       "the start frame is not finite"},
      {"pc2 rate zero", CacheFormat::Pc2, with(pc2, putLittle, 24, 0),
       "the sample rate 0 is not a positive number"},
      {"pc2 rate negative", CacheFormat::Pc2, with(pc2, putLittle, 24, floatBits(-2.0f)),
       "the sample rate -2 is not a positive number"},
      {"pc2 rate inf", CacheFormat::Pc2, with(pc2, putLittle, 24, floatBits(inf)),
       "the sample rate inf is not a positive number"},
      {"pc2 last byte cut", CacheFormat::Pc2, pc2.substr(0, 103),
       "truncated: 2 samples of 3 points need 104 bytes, the file has 103"},
      {"pc2 one sample more than the file", CacheFormat::Pc2, with(pc2, putLittle, 28, 3),
       "truncated: 3 samples of 3 points need 140 bytes, the file has 104"},
      {"pc2 byte to spare", CacheFormat::Pc2, pc2 + "x",
       "1 byte beyond the 2 samples of 3 points the header gives"},
      {"pc2 fewer samples than the file", CacheFormat::Pc2, with(pc2, putLittle, 28, 1),
       "36 bytes beyond the 1 sample of 3 points the header gives"},
      {"pc2 huge counts", CacheFormat::Pc2,
       with(with(pc2, putLittle, 16, 0x7fffffff), putLittle, 28, 0x7fffffff),
       "truncated: 2147483647 samples of 2147483647 points need more bytes than a file can hold, "
       "the file has 104"},
      {"pc2 nan point", CacheFormat::Pc2, with(pc2, putLittle, 32 + 36 + 32, floatBits(nan)),
       "sample 1, point 2: z is not finite"},
      {"pc2 inf point", CacheFormat::Pc2, with(pc2, putLittle, 32 + 4, floatBits(-inf)),
       "sample 0, point 0: y is not finite"},
      {"mdd header cut", CacheFormat::Mdd, mdd.substr(0, 7),
       "truncated: the MDD header needs 8 bytes, the file has 7"},
      {"mdd negative frames", CacheFormat::Mdd, with(mdd, putBig, 0, 0x80000000u),
       "the frame count is -2147483648"},
      {"mdd no points", CacheFormat::Mdd, with(mdd, putBig, 4, 0), "the point count is 0"},
      {"mdd little-endian counts", CacheFormat::Mdd,
       with(with(mdd, putLittle, 0, 2), putLittle, 4, 3),
       "truncated: 33554432 frames of 50331648 points need 20266198457384968 bytes, the file has "
       "88"},
      {"mdd last byte cut", CacheFormat::Mdd, mdd.substr(0, 87),
       "truncated: 2 frames of 3 points need 88 bytes, the file has 87"},
      {"mdd times only", CacheFormat::Mdd, mdd.substr(0, 16),
       "truncated: 2 frames of 3 points need 88 bytes, the file has 16"},
      {"mdd bytes to spare", CacheFormat::Mdd, mdd + "abc",
       "3 bytes beyond the 2 frames of 3 points the header gives"},
      {"mdd one frame more than the file", CacheFormat::Mdd, with(mdd, putBig, 0, 3),
       "truncated: 3 frames of 3 points need 128 bytes, the file has 88"},
      {"mdd huge counts", CacheFormat::Mdd,
       with(with(mdd, putBig, 0, 0x7fffffff), putBig, 4, 0x7fffffff),
       "truncated: 2147483647 frames of 2147483647 points need more bytes than a file can hold, "
       "the file has 88"},
      {"mdd nan time", CacheFormat::Mdd, with(mdd, putBig, 12, floatBits(nan)),
       "the time of frame 1 is not finite"},
      {"mdd inf point", CacheFormat::Mdd, with(mdd, putBig, 16 + 36 + 16, floatBits(inf)),
       "frame 1, point 1: y is not finite"},
  };
  for (const auto& c : cases) {
    PointCache cache;
    // A marker that no case would produce: readPointCache must leave the caller's cache as it was
    // when it refuses a file, and this field stands in for the rest.
    cache.pointCount = 12345;
    std::string error;
    EXPECT_FALSE(readPointCache(c.file, c.format, &cache, &error)) << c.name;
    EXPECT_EQ(error, c.message) << c.name;
    EXPECT_EQ(cache.pointCount, 12345u) << c.name << ": a failed read changed the cache";
  }
  // The unspoilt files read, so each case above fails by its own fault.
  PointCache cache;
  std::string error;
  EXPECT_TRUE(readPointCache(pc2, CacheFormat::Pc2, &cache, &error)) << error;
  EXPECT_TRUE(readPointCache(mdd, CacheFormat::Mdd, &cache, &error)) << error;
}

TEST(PointCacheTest, AcceptsCachesThatAreOddButWhole) {
  // No samples at all, and a single sample whose rate is meaningless.
  std::string empty = goodPc2().substr(0, 32);
  // The file was cut to its 32-byte header, so the count has to drop to 0 as well, or the read
  // would fail as truncated.
  putLittle(&empty, 28, 0);
  std::string single = goodPc2().substr(0, 32 + 36);
  putLittle(&single, 28, 1);
  // Rate 0 is refused for two samples in the test above, but with one sample there is no step to
  // take, so the reader lets it pass.
  putLittle(&single, 24, 0);
  const struct {
    const char* name;
    std::string file;
    std::size_t samples;
  } cases[] = {{"no samples", empty, 0}, {"one sample, rate 0", single, 1}};
  for (const auto& c : cases) {
    PointCache cache;
    std::string error;
    ASSERT_TRUE(readPointCache(c.file, CacheFormat::Pc2, &cache, &error)) << c.name << error;
    EXPECT_EQ(cache.sampleCount, c.samples) << c.name;
    // The odd rate must be written back as it was read, not replaced by a default.
    EXPECT_EQ(encodePointCache(cache), c.file) << c.name;
  }
}

// Builds a one-point cache in memory, without the writer, so it can hold layouts that
// makeCacheHeader has no way to express, such as half-frame steps. Sample k falls on frame start +
// k * rate.
PointCache pc2Cache(float start, float rate, std::size_t samples) {
  PointCache c;
  c.format = CacheFormat::Pc2;
  c.pointCount = 1;
  c.sampleCount = samples;
  c.start = start;
  c.rate = rate;
  c.points.assign(samples * 3, 0.0f);
  return c;
}
PointCache mddCache(std::vector<float> times) {
  PointCache c;
  c.format = CacheFormat::Mdd;
  c.pointCount = 1;
  // The count must be taken before the next line moves times away; the points are then sized from
  // c.sampleCount for the same reason.
  c.sampleCount = times.size();
  c.times = std::move(times);
  c.points.assign(c.sampleCount * 3, 0.0f);
  return c;
}

// cacheFrames needs the whole cache to map to rising whole frames, while findCacheSample answers
// for one frame, so a lookup can succeed where the list fails. PC2 samples must lie on a frame but
// for float error, whereas MDD times round to the nearest: 0.01 s at 24 fps is 0.24, so frame 0
// again. In "pc2 past int", 2147483520 still fits an int, but adding 256 passes 2147483647.
TEST(PointCacheTest, MapsSamplesToFrames) {
  const struct {
    const char* name;
    PointCache cache;
    // Matters for MDD, where the frame is time * fps: 1/24 s is frame 1 at 24 fps and frame 2 at
    // 48. The PC2 cases already count in frames.
    double fps;
    std::vector<int> frames;  // from cacheFrames, when it succeeds
    std::string error;        // from cacheFrames, when it fails
    // frame -> sample (-1: none)
    std::vector<std::pair<int, int>> lookups;
  } cases[] = {
      {"pc2 from 1", pc2Cache(1, 1, 3), 24, {1, 2, 3}, "", {{1, 0}, {3, 2}, {0, -1}, {4, -1}}},
      {"pc2 from -10 by 5",
       pc2Cache(-10, 5, 4),
       24,
       {-10, -5, 0, 5},
       "",
       {{-5, 1}, {5, 3}, {-7, -1}, {10, -1}, {-15, -1}}},
      {"pc2 half frames",
       pc2Cache(1, 0.5f, 3),
       24,
       {},
       "sample 1 falls on frame 1.5, not a whole frame",
       {{1, 0}, {2, 2}, {3, -1}}},
      // 30 * 0.1f is not exactly 3, and still frame 3.
      {"pc2 tenths",
       pc2Cache(0, 0.1f, 31),
       24,
       {},
       "sample 1 falls on frame 0.10000000149011612, not a whole frame",
       {{0, 0}, {1, 10}, {3, 30}, {4, -1}}},
      {"pc2 half-frame start",
       pc2Cache(1.5f, 1, 2),
       24,
       {},
       "sample 0 falls on frame 1.5, not a whole frame",
       {{1, -1}, {2, -1}}},
      {"pc2 past int",
       pc2Cache(2147483520.0f, 256, 2),
       24,
       {},
       "sample 1 falls on frame 2147483776, beyond the frame numbers a run takes",
       {{2147483520, 0}}},
      {"pc2 empty", pc2Cache(1, 1, 0), 24, {}, "", {{1, -1}}},
      {"mdd at its rate",
       mddCache({0.0f, 1 / 24.0f, 2 / 24.0f}),
       24,
       {0, 1, 2},
       "",
       {{0, 0}, {2, 2}, {3, -1}}},
      {"mdd at twice its rate",
       mddCache({0.0f, 1 / 24.0f, 2 / 24.0f}),
       48,
       {0, 2, 4},
       "",
       {{4, 2}, {1, -1}}},
      {"mdd negative times", mddCache({-0.5f, 0.0f}), 24, {-12, 0}, "", {{-12, 0}}},
      {"mdd times rounding together",
       mddCache({0.0f, 0.01f}),
       24,
       {},
       "sample 1 falls on frame 0, not after frame 0 of the sample before (at 24 fps)",
       {{0, 0}}},
      {"mdd times falling",
       mddCache({1.0f, 0.0f}),
       24,
       {},
       "sample 1 falls on frame 0, not after frame 24 of the sample before (at 24 fps)",
       {{0, 1}, {24, 0}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<int> frames;
    std::string error;
    // An empty expected error stands for success, so this line checks the return value and the
    // next one checks that a success leaves the message empty.
    EXPECT_EQ(cacheFrames(c.cache, c.fps, &frames, &error), c.error.empty());
    EXPECT_EQ(error, c.error);
    if (c.error.empty()) {
      EXPECT_EQ(frames, c.frames);
    }
    for (const auto& lookup : c.lookups) {
      std::size_t sample = 99;
      const bool found = findCacheSample(c.cache, c.fps, lookup.first, &sample);
      // Sample -1 in the table means the frame must not be found; the index is compared only after
      // a successful lookup.
      EXPECT_EQ(found, lookup.second >= 0) << "frame " << lookup.first;
      if (found) {
        EXPECT_EQ(sample, static_cast<std::size_t>(lookup.second));
      }
    }
  }
}

// A PC2 header holds just a start and a step, so the gaps must all equal the first one: 1, 11, 21,
// 30 fails at the last gap, 9 against 10. A single frame has no gap and fits. 16777217 is 2^24 +
// 1, the first whole number a float cannot hold, and it is refused even as the second frame.
TEST(PointCacheTest, Pc2TakesOnlyEvenlySpacedFrames) {
  const struct {
    std::vector<int> frames;
    std::string why;  // empty: fits
  } cases[] = {
      {{5}, ""},
      {{1, 2, 3}, ""},
      {{-9, -6, -3, 0}, ""},
      {{}, "a PC2 cache needs at least one frame"},
      {{1, 2, 4},
       "frames 2 and 4 are 2 apart, not 1 as the first two: a PC2 cache needs evenly "
       "spaced frames"},
      {{1, 11, 21, 30},
       "frames 21 and 30 are 9 apart, not 10 as the first two: a PC2 cache needs evenly spaced "
       "frames"},
      {{3, 1}, "frames 3 and 1 are not in rising order, as a PC2 cache needs"},
      {{1, 16777217}, "frame 16777217 is too large for a PC2 start frame (a float)"},
  };
  for (const auto& c : cases) {
    std::string why;
    EXPECT_EQ(framesFitPc2(c.frames, &why), c.why.empty()) << c.why;
    EXPECT_EQ(why, c.why);
  }
}

TEST(PointCacheTest, MakesHeadersFromFrameLists) {
  CacheHeader header;
  std::string error;
  // The rate is the gap between frames, 6 - 1 = 5, and not the fps argument.
  ASSERT_TRUE(makeCacheHeader(CacheFormat::Pc2, 5, {1, 6, 11}, 24, &header, &error)) << error;
  EXPECT_EQ(header.start, 1.0f);
  EXPECT_EQ(header.rate, 5.0f);
  EXPECT_EQ(header.sampleCount, 3u);
  // The header is reused on purpose or not, but a lone frame must still end with rate 1, so the 5
  // from the call before may not linger.
  ASSERT_TRUE(makeCacheHeader(CacheFormat::Pc2, 5, {-7}, 24, &header, &error)) << error;
  EXPECT_EQ(header.start, -7.0f);
  EXPECT_EQ(header.rate, 1.0f);
  // Times are frame / fps, so -24 gives -1 second. The division is done in double and narrowed
  // once, and the expected values are computed the same way to match exactly.
  ASSERT_TRUE(makeCacheHeader(CacheFormat::Mdd, 5, {-24, 2, 5}, 24, &header, &error)) << error;
  EXPECT_EQ(header.times, (std::vector<float>{-1.0f, static_cast<float>(2 / 24.0),
                                              static_cast<float>(5 / 24.0)}));

  // The last case shows why MDD frames are checked by reading them back: 2000000001 / 24 is
  // 83333333.375 s, but floats of that size are 8 apart, so 83333336 would be stored, which is
  // frame 2000000064.
  const struct {
    const char* name;
    CacheFormat format;
    std::size_t points;
    std::vector<int> frames;
    double fps;
    std::string error;
  } bad[] = {
      {"no points", CacheFormat::Mdd, 0, {1}, 24, "0 points do not fit a point cache"},
      {"too many points",
       CacheFormat::Pc2,
       200000000,
       {1},
       24,
       "200000000 points do not fit a point cache"},
      {"no frames", CacheFormat::Mdd, 1, {}, 24, "a point cache needs at least one frame"},
      {"uneven pc2",
       CacheFormat::Pc2,
       1,
       {1, 2, 4},
       24,
       "frames 2 and 4 are 2 apart, not 1 as the first two: a PC2 cache needs evenly spaced "
       "frames"},
      {"falling mdd",
       CacheFormat::Mdd,
       1,
       {2, 1},
       24,
       "frames 2 and 1 are not in rising order, as a point cache needs"},
      {"zero fps", CacheFormat::Mdd, 1, {1}, 0, "the frame rate 0 is not a positive number"},
      {"nan fps",
       CacheFormat::Mdd,
       1,
       {1},
       std::nan(""),
       "the frame rate nan is not a positive number"},
      {"frame lost in a float time",
       CacheFormat::Mdd,
       1,
       {2000000001},
       24,
       "frame 2000000001 at 24 fps cannot be stored as an MDD time (a float) that reads back as "
       "that frame"},
  };
  for (const auto& c : bad) {
    std::string why;
    EXPECT_FALSE(makeCacheHeader(c.format, c.points, c.frames, c.fps, &header, &why)) << c.name;
    EXPECT_EQ(why, c.error) << c.name;
  }
}

// The extension is what follows the last dot, whatever its case: "a.pc2.obj" is unknown, and so is
// a bare "pc2" with no dot. It must match in full, so "pc22" fails.
TEST(PointCacheTest, TellsTheFormatByExtension) {
  const struct {
    const char* path;
    bool known;
    CacheFormat format;
  } cases[] = {
      {"out/body.pc2", true, CacheFormat::Pc2}, {"BODY.PC2", true, CacheFormat::Pc2},
      {"a.Mdd", true, CacheFormat::Mdd},        {"dir.mdd/x.mdd", true, CacheFormat::Mdd},
      {"a.obj", false, CacheFormat::Pc2},       {"pc2", false, CacheFormat::Pc2},
      {"a.pc2.obj", false, CacheFormat::Pc2},   {"a.pc22", false, CacheFormat::Pc2},
      {"a_pc2", false, CacheFormat::Pc2},       {"", false, CacheFormat::Pc2},
  };
  for (const auto& c : cases) {
    // Starts from the opposite format, so a call that returns true without setting its result
    // fails the check below. For unknown paths the result is not looked at.
    CacheFormat format = c.format == CacheFormat::Pc2 ? CacheFormat::Mdd : CacheFormat::Pc2;
    EXPECT_EQ(cacheFormatOf(c.path, &format), c.known) << c.path;
    if (c.known) {
      EXPECT_EQ(format, c.format) << c.path;
    }
  }
}

}  // namespace
}  // namespace skerrow::meshio

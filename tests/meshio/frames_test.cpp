/*
 * Pins down how frame lists such as 1-100x5,120 and file name patterns such as drv.####.obj are
 * parsed, and how frames are turned back into list text. Both parsers return a bool and fill
 * either a result or an error, so the tables pair each input with the frames or names it must
 * give, or with the exact message. Pattern rows go one step further and expand the parsed pattern
 * for several frames. The printf-style fields are also compared with what snprintf writes. Error
 * wording is part of what is tested, so rewording a message means changing these tables.
 */
#include "meshio/frames.h"

#include <gtest/gtest.h>

#include <climits>
#include <string>
#include <vector>

#include "meshio/text.h"

namespace skerrow::meshio {
namespace {

// Both ends are inclusive, but the last is listed only when a step lands on it: span(1, 100, 5)
// ends at 96. The counter is a long long so that stepping past a last frame of INT_MAX ends the
// loop instead of overflowing. The step must be positive.
std::vector<int> span(int first, int last, int step = 1) {
  std::vector<int> frames;
  for (long long f = first; f <= last; f += step) frames.push_back(static_cast<int>(f));
  return frames;
}

// Appends the parts as given, without sorting or removing duplicates, so callers must pass them in
// the ascending order the parser is expected to return.
std::vector<int> joined(std::vector<std::vector<int>> parts) {
  std::vector<int> all;
  for (const auto& p : parts) all.insert(all.end(), p.begin(), p.end());
  return all;
}

// An empty error marks a row that must parse. A minus sign is either a sign or the range
// separator: "-10--5" runs from -10 to -5. The limit of 1000000 counts frames before duplicates
// merge, so "1-600000,1-600000" is refused although it names 600000 distinct frames. Range errors
// quote the item at fault, while the empty-item and limit errors quote the whole list. The step
// 4294967297 would wrap to 1 in 32 bits, so it must be reported as out of range.
TEST(ParseFrameListTest, ReadsTheGrammarAndRefusesTheRest) {
  const struct {
    const char* text;
    std::vector<int> frames;  // when it reads
    std::string error;        // when it fails
  } cases[] = {
      {"7", {7}, ""},
      {"0", {0}, ""},
      {"-3", {-3}, ""},
      {"1-5", span(1, 5), ""},
      {"0010-0012", {10, 11, 12}, ""},
      {"1-10x3", {1, 4, 7, 10}, ""},
      {"1-11x3", {1, 4, 7, 10}, ""},
      {"1-10x1", span(1, 10), ""},
      {"5-5x100", {5}, ""},
      {"-10-20", span(-10, 20), ""},
      {"-10--5", span(-10, -5), ""},
      {"-10--5x2", {-10, -8, -6}, ""},
      {"1-100x5,120,200-210", joined({span(1, 100, 5), {120}, span(200, 210)}), ""},
      {"5,3,5,1-3", {1, 2, 3, 5}, ""},
      {"1-10x2,2-10x2", span(1, 10), ""},
      {" 1 ,\t3 ", {1, 3}, ""},
      {"-2147483648", {INT_MIN}, ""},
      {"2147483640-2147483647x7", {2147483640, 2147483647}, ""},
      {"-2147483648--2147483647", {INT_MIN, INT_MIN + 1}, ""},
      {"1-1000000", span(1, 1000000), ""},
      {"", {}, "the frame list is empty"},
      {" ", {}, "the frame list is empty"},
      {"1,,2", {}, "'1,,2' has an empty item"},
      {",1", {}, "',1' has an empty item"},
      {"1,", {}, "'1,' has an empty item"},
      {"1, ,2", {}, "'1, ,2' has an empty item"},
      {"10-1", {}, "'10-1': the last frame comes before the first"},
      {"1,-5--10", {}, "'-5--10': the last frame comes before the first"},
      {"1-10x0", {}, "'1-10x0': the step must be positive"},
      {"1-10x-2", {}, "'1-10x-2': the step must be positive"},
      {"2147483648", {}, "'2147483648': a number is out of range"},
      {"-2147483649-0", {}, "'-2147483649-0': a number is out of range"},
      {"1-99999999999999999999999", {}, "'1-99999999999999999999999': a number is out of range"},
      {"1-10x4294967297", {}, "'1-10x4294967297': a number is out of range"},
      {"1-1000001", {}, "'1-1000001' lists more than 1000000 frames, the most one run takes"},
      {"-500000-500000",
       {},
       "'-500000-500000' lists more than 1000000 frames, the most one run takes"},
      {"1-600000,1-600000",
       {},
       "'1-600000,1-600000' lists more than 1000000 frames, the most one run takes"},
      {"-2147483648-2147483647",
       {},
       "'-2147483648-2147483647' lists more than 1000000 frames, the most one run takes"},
  };
  // Blanks are accepted around an item but not inside it, hence "1 -5" and "1- 5". A step needs a
  // range before it, so "1x5" fails too.
  const char* const junk[] = {"a",      "1-b", "1..5", "1-5x2x3", "1 -5",    "1- 5", "+5",
                              "1x5",    "--5", "5-",   "1-10x",   "1-10x+2", "0x10", "1;2",
                              "1-10X2", "1e3", "-",    "x",       "1-2-3",   "\xff"};
  for (const auto& c : cases) {
    // Starts with a stray frame so that a parser that appends to the output instead of replacing
    // it is caught.
    std::vector<int> frames = {42};
    std::string error;
    EXPECT_EQ(parseFrameList(c.text, &frames, &error), c.error.empty()) << quote(c.text);
    EXPECT_EQ(error, c.error) << quote(c.text);
    // After a failure the contents of frames are left unchecked, so callers can't rely on them
    // from this test.
    if (c.error.empty()) {
      EXPECT_EQ(frames, c.frames) << quote(c.text);
    }
  }
  for (const char* text : junk) {
    std::vector<int> frames;
    std::string error;
    EXPECT_FALSE(parseFrameList(text, &frames, &error)) << quote(text);
    // None of the junk texts holds a comma, so the item the message quotes is the whole text.
    EXPECT_EQ(error, quote(text) + " is not a frame, range or stepped range such as 1-100x5");
  }
}

// The two kinds of field count the sign differently. A run of # pads the digits alone, so -3 in
// #### gives -0003, while %04d counts the sign in its width and gives -003. In both, a number
// wider than the field is written in full, never cut. The widest field accepted is 32.
TEST(ParseFramePatternTest, ExpandsEachKindOfFieldAndRefusesStrayPercents) {
  const struct {
    const char* text;
    bool framed;
    std::vector<std::pair<int, std::string>> names;  // frame -> name, when it reads
    std::string error;                               // when it fails
  } cases[] = {
      {"out/drv.####.obj",
       true,
       {{7, "out/drv.0007.obj"},
        {0, "out/drv.0000.obj"},
        {-3, "out/drv.-0003.obj"},
        {12345, "out/drv.12345.obj"},
        {-12345, "out/drv.-12345.obj"}},
       ""},
      {"#", true, {{42, "42"}, {-1, "-1"}, {INT_MIN, "-2147483648"}}, ""},
      {"###", true, {{-3, "-003"}, {3, "003"}, {-1234, "-1234"}}, ""},
      {"####.obj", true, {{INT_MAX, "2147483647.obj"}}, ""},
      {"f.%d.obj", true, {{12, "f.12.obj"}, {-3, "f.-3.obj"}, {0, "f.0.obj"}}, ""},
      {"f.%04d.obj",
       true,
       {{7, "f.0007.obj"},
        {-3, "f.-003.obj"},
        {123456, "f.123456.obj"},
        {INT_MIN, "f.-2147483648.obj"}},
       ""},
      {"f.%0d.obj", true, {{5, "f.5.obj"}, {-5, "f.-5.obj"}}, ""},
      {"f.%01d.obj", true, {{-3, "f.-3.obj"}}, ""},
      {"%032d", true, {{1, std::string(31, '0') + "1"}}, ""},
      {"100%%/%03d.obj", true, {{4, "100%/004.obj"}}, ""},
      {"plain.obj", false, {{1, "plain.obj"}, {-9, "plain.obj"}}, ""},
      {"a%%b.obj", false, {{3, "a%b.obj"}}, ""},
      {"", false, {{1, ""}}, ""},
      {"a.#.b.#.obj", false, {}, "'a.#.b.#.obj' has more than one frame field"},
      {"a.%d.%d", false, {}, "'a.%d.%d' has more than one frame field"},
      {"a.##.%04d", false, {}, "'a.##.%04d' has more than one frame field"},
      {"f.%099d", false, {}, "'f.%099d' has a frame field wider than 32"},
      {"f.%033d", false, {}, "'f.%033d' has a frame field wider than 32"},
      {"f.%0999999999999999999999d",
       false,
       {},
       "'f.%0999999999999999999999d' has a frame field wider than 32"},
  };
  for (const auto& c : cases) {
    FramePattern pattern;
    std::string error;
    EXPECT_EQ(parseFramePattern(c.text, &pattern, &error), c.error.empty()) << c.text;
    EXPECT_EQ(error, c.error) << c.text;
    if (!c.error.empty()) continue;
    EXPECT_EQ(pattern.hasFrameField(), c.framed) << c.text;
    for (const auto& name : c.names) EXPECT_EQ(pattern.expand(name.first), name.second) << c.text;
  }
  // A width needs its leading zero, so %5d is refused. In "f.%%%" the first two signs make a
  // literal percent and the third is left stray.
  const char* const strayPercents[] = {"50%.obj", "f.%5d.obj", "f.%s",  "f.%",   "f.%0",
                                       "f.%-3d",  "f.%03x",    "f.%+d", "f.%ld", "f.%%%"};
  for (const char* text : strayPercents) {
    FramePattern pattern;
    std::string error;
    EXPECT_FALSE(parseFramePattern(text, &pattern, &error)) << text;
    EXPECT_EQ(error, quote(text) + " has a '%' that is not %d, %0Nd or %% (a literal '%')");
  }
}

TEST(ParseFramePatternTest, PrintfFieldsExpandAsPrintfWritesThem) {
  // Names made elsewhere with printf must be the names we look for.
  const char* const patterns[] = {"a.%d.obj", "a.%03d.obj", "%%%06d%%", "%0d", "%01d", "%010d"};
  // Covers zero, both signs, numbers shorter and longer than the fields, and the ends of int,
  // where INT_MIN has no positive counterpart to negate into.
  const int frames[] = {0, 1, -1, 7, -7, 99, -99, 1000, -1000, 123456789, INT_MIN, INT_MAX};
  for (const char* text : patterns) {
    FramePattern pattern;
    std::string error;
    ASSERT_TRUE(parseFramePattern(text, &pattern, &error)) << text << ": " << error;
    for (int frame : frames) {
      char expected[64];
      // The pattern itself serves as the format string, so any entry added above must hold exactly
      // one int conversion and still fit the 64-byte buffer.
      std::snprintf(expected, sizeof expected, text, frame);
      EXPECT_EQ(pattern.expand(frame), expected) << text << " " << frame;
    }
  }
}

TEST(FramePatternTest, PadsTheFrameNumberToTheRun) {
  FramePattern pattern;
  std::string error;
  ASSERT_TRUE(parseFramePattern("out/drv.####.obj", &pattern, &error)) << error;
  EXPECT_EQ(pattern.expand(7), "out/drv.0007.obj");
  EXPECT_EQ(pattern.expand(0), "out/drv.0000.obj");
  EXPECT_EQ(pattern.expand(12345), "out/drv.12345.obj");
  // Parses into the pattern used above, so nothing of the earlier prefix or width may remain.
  ASSERT_TRUE(parseFramePattern("#", &pattern, &error)) << error;
  EXPECT_EQ(pattern.expand(42), "42");
}

TEST(FramePatternTest, TakesAtMostOneRun) {
  FramePattern pattern;
  std::string error;
  EXPECT_TRUE(parseFramePattern("drv.obj", &pattern, &error)) << error;
  EXPECT_FALSE(pattern.hasFrameField());
  EXPECT_EQ(pattern.expand(3), "drv.obj");
  // The two runs sit in different path components and still count as two fields.
  EXPECT_FALSE(parseFramePattern("##/drv.##.obj", &pattern, &error));
  EXPECT_EQ(error, "'##/drv.##.obj' has more than one frame field");
}

// The input may be unsorted and hold duplicates: 7,1,2,2,3 becomes 1-3,7. Two frames with a gap
// stay separate, as in 1,3, while longer even spacing becomes a stepped range. Runs are taken from
// the left, so in 10,12,14,15 the 14 closes 10-14x2 and 15 stands alone.
TEST(FrameListTextTest, WrittenFramesReadAsACompactList) {
  const struct {
    std::vector<int> frames;
    const char* text;
  } cases[] = {{{}, ""},
               {{3}, "3"},
               {{1, 2, 3, 4, 5, 6, 7}, "1-7"},
               {{7, 1, 2, 2, 3}, "1-3,7"},
               {{1, 2}, "1-2"},
               {{1, 3}, "1,3"},
               {{1, 6, 11, 16}, "1-16x5"},
               {{-10, -9, -8, 0, 20, 40}, "-10--8,0-40x20"},
               {{1, 2, 3, 10, 12, 14, 15}, "1-3,10-14x2,15"}};
  for (const auto& c : cases) EXPECT_EQ(compactFrameList(c.frames), c.text) << c.text;
}

}  // namespace
}  // namespace skerrow::meshio

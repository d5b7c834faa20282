/*
 * Checks how text from files and options is turned into numbers, weights, matrices, frame lists
 * and per-frame file names, and how coordinates are turned back into text. Most tests walk a table
 * that pairs an input with its expected result or its expected error. Apart from parseNumber,
 * which returns a kind, the parsers return whether they succeeded, filling an output on success
 * and an error on failure. Error texts are compared whole, so rewording one means changing its
 * cases here too.
 */
#include "text_input.h"

#include <gtest/gtest.h>

#include <cfloat>
#include <charconv>
#include <climits>
#include <cmath>
#include <cstdio>
#include <limits>
#include <string>
#include <vector>

namespace skerrow::app {
namespace {

// The value is compared only when the kind is Finite; in the other rows its 0 is a filler.
struct NumberCase {
  const char* text;
  NumberKind kind;
  double value;
};

// Too small and too large are treated differently: 1e-400 underflows to a finite 0, while 1e400 is
// NotFinite. The whole text has to match, so "infinite" is not a number although it begins with
// "inf". Hexadecimal is refused, yet "nan(0x1)" still counts as a nan.
TEST(ParseNumberTest, ReadsDecimalNumbersOnly) {
  const NumberCase cases[] = {
      {"0", NumberKind::Finite, 0.0},          {"-2.5", NumberKind::Finite, -2.5},
      {"+3", NumberKind::Finite, 3.0},         {".25", NumberKind::Finite, 0.25},
      {"4.", NumberKind::Finite, 4.0},         {"1e3", NumberKind::Finite, 1000.0},
      {"-1.5E-2", NumberKind::Finite, -0.015}, {"0.1", NumberKind::Finite, 0.1},
      {"1e-400", NumberKind::Finite, 0.0},     {"1e400", NumberKind::NotFinite, 0},
      {"nan", NumberKind::NotFinite, 0},       {"-NaN", NumberKind::NotFinite, 0},
      {"nan(0x1)", NumberKind::NotFinite, 0},  {"inf", NumberKind::NotFinite, 0},
      {"+Infinity", NumberKind::NotFinite, 0}, {"", NumberKind::NotNumber, 0},
      {"-", NumberKind::NotNumber, 0},         {".", NumberKind::NotNumber, 0},
      {"1e", NumberKind::NotNumber, 0},        {"1e+", NumberKind::NotNumber, 0},
      {"0x10", NumberKind::NotNumber, 0},      {"1,5", NumberKind::NotNumber, 0},
      {"++1", NumberKind::NotNumber, 0},       {"1.2.3", NumberKind::NotNumber, 0},
      {"infinite", NumberKind::NotNumber, 0},
  };
  for (const NumberCase& c : cases) {
    // No case expects -99, so a parser that reports Finite without storing a value is caught, even
    // where the expected value is 0.
    double value = -99.0;
    EXPECT_EQ(parseNumber(c.text, &value), c.kind) << c.text;
    if (c.kind == NumberKind::Finite) {
      EXPECT_EQ(value, c.value) << c.text;
    }
  }
}

TEST(QuoteTest, EscapesAndShortens) {
  EXPECT_EQ(quote("abc"), "'abc'");
  // The length is given because a plain C string would end at the zero byte. Bytes that cannot be
  // printed come out as \x and two hex digits.
  EXPECT_EQ(quote(std::string("a\0\xff", 3)), "'a\\x00\\xff'");
  // Fifty characters are cut to the first 40, and the dots stand inside the closing quote.
  EXPECT_EQ(quote(std::string(50, 'x')), "'" + std::string(40, 'x') + "...'");
}

// Builds the string from what formatCoordinate returns, so the buffer needs no terminating zero.
std::string format(double value) {
  char buffer[32];
  return std::string(buffer, formatCoordinate(value, buffer));
}

// A double that is exactly a float gets the shortest text that gives back that float. 0.1f widened
// is about 0.10000000149, yet "0.1" is enough to recover it. A value such as 1.0 / 3.0 is no float
// and needs its 16 digits. The sign of negative zero is kept.
TEST(FormatCoordinateTest, WritesTheShortestTextThatReadsBack) {
  EXPECT_EQ(format(0.0), "0");
  EXPECT_EQ(format(-0.0), "-0");
  EXPECT_EQ(format(static_cast<double>(0.1f)), "0.1");  // a float result stays short
  EXPECT_EQ(format(0.1), "0.1");
  EXPECT_EQ(format(1.0 / 3.0), "0.3333333333333333");
  EXPECT_EQ(format(1e300), "1e+300");
  EXPECT_EQ(format(static_cast<double>(FLT_MAX)), "3.4028235e+38");

  // These have to come back bit for bit as doubles. 1e-310 is below the normal range, where digits
  // are easily lost, and -DBL_MAX is at its very end.
  const double doubles[] = {1.0 / 3.0, -2.0 / 7.0, 123456.789, 1e-310, 1e300, -DBL_MAX};
  for (double d : doubles) {
    double back = 0.0;
    const std::string text = format(d);
    std::from_chars(text.data(), text.data() + text.size(), back);
    EXPECT_EQ(back, d) << text;
  }
  // 1e-40f is a subnormal float, and 16777217 is 2^24 + 1, which a float cannot hold, so the
  // literal is already rounded to 16777216.
  const float floats[] = {1.0f / 3.0f, -2.0f / 7.0f, 1e-40f, FLT_MAX, 16777217.0f};
  for (float f : floats) {
    double back = 0.0;
    const std::string text = format(f);
    std::from_chars(text.data(), text.data() + text.size(), back);
    // Compared after narrowing, because the short text of a float may read back as a slightly
    // different double.
    EXPECT_EQ(static_cast<float>(back), f) << text;
  }
}

TEST(ReadWeightsTest, ReadsWhitespaceSeparatedNumbers) {
  std::vector<float> weights;
  ReadError error;
  ASSERT_TRUE(readWeights("1 0.5\n\t0.25\r\n  -1\n2e-1", &weights, &error));
  EXPECT_EQ(weights, (std::vector<float>{1.0f, 0.5f, 0.25f, -1.0f, 0.2f}));
  // The same vector is used again on purpose: empty text is a success with no weights, and the
  // five values read before must be gone.
  ASSERT_TRUE(readWeights("", &weights, &error));
  EXPECT_TRUE(weights.empty());
}

// Lines count from 1, and a carriage return with its newline ends one line, not two. 1e39 is a
// fine double but above the largest float, about 3.4e38, so it gets its own message. Commas do not
// separate weights, though they do separate matrix entries.
TEST(ReadWeightsTest, RefusesWhatIsNotAFiniteNumber) {
  const struct {
    const char* text;
    std::size_t line;
    const char* message;
  } cases[] = {
      {"1\n1\nhalf\n", 3, "'half' is not a number"},
      {"1 nan", 1, "'nan' is not a finite number"},
      {"1\r\n-inf", 2, "'-inf' is not a finite number"},
      {"1e39", 1, "'1e39' is too large for a weight"},
      {"0.5,0.5", 1, "'0.5,0.5' is not a number"},
  };
  for (const auto& c : cases) {
    std::vector<float> weights;
    ReadError error;
    ASSERT_FALSE(readWeights(c.text, &weights, &error)) << c.text;
    EXPECT_EQ(error.line, c.line) << c.text;
    EXPECT_EQ(error.message, c.message) << c.text;
  }
}

TEST(ReadErrorTest, NamesTheInputAndTheLine) {
  EXPECT_EQ((ReadError{3, "bad"}).format("a.obj"), "a.obj:3: bad");
  EXPECT_EQ((ReadError{0, "empty file"}).format("a.obj"), "a.obj: empty file");
}

TEST(ParseMatrixTest, ReadsRowByRow) {
  double m[4][4] = {};
  std::string error;
  ASSERT_TRUE(parseMatrix("1 2 3 4, 5 6 7 8,\n9 10 11 12   13,14,15,16", m, &error)) << error;
  // Entry r, c must be the number at position r * 4 + c in the text: m[2][1] is the tenth, 10. A
  // comma followed by blanks or a newline is a single separator, or the count would not come to
  // 16.
  for (int r = 0; r < 4; ++r)
    for (int c = 0; c < 4; ++c) EXPECT_EQ(m[r][c], r * 4 + c + 1);
}

// Surplus numbers are counted and reported, not ignored. An entry that cannot be read is named
// itself instead of being reported as a wrong count.
TEST(ParseMatrixTest, RefusesAnythingButSixteenFiniteNumbers) {
  const struct {
    const char* text;
    const char* message;
  } cases[] = {
      {"1 0 0 0 0 1 0 0 0 0 1 0 0 0 0", "expected 16 numbers, found 15"},
      {"1 0 0 0 0 1 0 0 0 0 1 0 0 0 0 1 0", "expected 16 numbers, found 17"},
      {"", "expected 16 numbers, found 0"},
      {"1 0 0 0 0 1 0 0 0 0 one 0 0 0 0 1", "'one' is not a number"},
      {"1 0 0 0 0 1 0 0 0 0 1 0 0 0 0 inf", "'inf' is not a finite number"},
  };
  for (const auto& c : cases) {
    double m[4][4];
    std::string error;
    EXPECT_FALSE(parseMatrix(c.text, m, &error)) << c.text;
    EXPECT_EQ(error, c.message) << c.text;
  }
}

// Both ends are included. The counter is wider than int, so stepping past a last frame near
// INT_MAX ends the loop instead of overflowing.
std::vector<int> span(int first, int last, int step = 1) {
  std::vector<int> frames;
  for (long long f = first; f <= last; f += step) frames.push_back(static_cast<int>(f));
  return frames;
}
// Only appends, without sorting or removing duplicates, so the parts must be given in the order
// the parser is expected to return.
std::vector<int> joined(std::vector<std::vector<int>> parts) {
  std::vector<int> all;
  for (const auto& p : parts) all.insert(all.end(), p.begin(), p.end());
  return all;
}

// Frames come back ascending and without duplicates: "5,3,5,1-3" gives 1, 2, 3, 5. A range stops
// at the last step that fits, so 1-11x3 ends at 10. In "-10--5" the first and third minus are
// signs and the second is the range mark. The limit of 1000000 applies before duplicates are
// dropped, which is why "1-600000,1-600000" is refused. The step 4294967297 is 2^32 + 1, which
// would become 1 if cut to 32 bits.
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
  // Near misses of the grammar. Blanks are allowed around an item but not inside it, so "1 -5"
  // fails, and a plus sign is refused here although parseNumber accepts one.
  const char* const junk[] = {"a",      "1-b", "1..5", "1-5x2x3", "1 -5",    "1- 5", "+5",
                              "1x5",    "--5", "5-",   "1-10x",   "1-10x+2", "0x10", "1;2",
                              "1-10X2", "1e3", "-",    "x",       "1-2-3",   "\xff"};
  for (const auto& c : cases) {
    // Starts with a frame that no case expects, so a parser that appends to the list instead of
    // replacing it is caught.
    std::vector<int> frames = {42};
    std::string error;
    // An empty expected error also means that the text must parse.
    EXPECT_EQ(parseFrameList(c.text, &frames, &error), c.error.empty()) << quote(c.text);
    EXPECT_EQ(error, c.error) << quote(c.text);
    if (c.error.empty()) {
      EXPECT_EQ(frames, c.frames) << quote(c.text);
    }
  }
  for (const char* text : junk) {
    std::vector<int> frames;
    std::string error;
    EXPECT_FALSE(parseFrameList(text, &frames, &error)) << quote(text);
    EXPECT_EQ(error, quote(text) + " is not a frame, range or stepped range such as 1-100x5");
  }
}

// The two styles pad negative frames differently. In #### the sign comes on top of the four
// digits, so -3 gives -0003; in %04d the width includes it, giving -003. Numbers longer than the
// field are written in full, not cut. INT_MIN is included because its magnitude does not fit an
// int. Width 32 is the widest accepted.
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
    // After a refusal the pattern is not looked at, so these cases promise nothing about its
    // contents.
    if (!c.error.empty()) continue;
    EXPECT_EQ(pattern.hasFrameField(), c.framed) << c.text;
    for (const auto& name : c.names) EXPECT_EQ(pattern.expand(name.first), name.second) << c.text;
  }
  // %5d is refused because only zero padding is allowed. In "f.%%%" the first two make a literal
  // percent and the third is left alone.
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
  const int frames[] = {0, 1, -1, 7, -7, 99, -99, 1000, -1000, 123456789, INT_MIN, INT_MAX};
  for (const char* text : patterns) {
    FramePattern pattern;
    std::string error;
    ASSERT_TRUE(parseFramePattern(text, &pattern, &error)) << text << ": " << error;
    for (int frame : frames) {
      char expected[64];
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
  // Parses into the pattern already in use, so nothing of the earlier text may remain: 42 must
  // give just "42".
  ASSERT_TRUE(parseFramePattern("#", &pattern, &error)) << error;
  EXPECT_EQ(pattern.expand(42), "42");
}

TEST(FramePatternTest, TakesAtMostOneRun) {
  FramePattern pattern;
  std::string error;
  EXPECT_TRUE(parseFramePattern("drv.obj", &pattern, &error)) << error;
  EXPECT_FALSE(pattern.hasFrameField());
  EXPECT_EQ(pattern.expand(3), "drv.obj");
  // Adjacent # signs form one field, but the slash splits these into two, and a field in the
  // directory part counts like one in the file name.
  EXPECT_FALSE(parseFramePattern("##/drv.##.obj", &pattern, &error));
  EXPECT_EQ(error, "'##/drv.##.obj' has more than one frame field");
}

}  // namespace
}  // namespace skerrow::app

/*
 * Checks the text helpers for numbers, quoted words, coordinates, weight lists, error messages and
 * 4x4 matrices. Tables of input and expected result drive the parsing tests, and the offending
 * text is streamed into a failure so the row can be found. Formatting is checked both against
 * fixed strings and by reading the text back with std::from_chars, independently of parseNumber.
 * The error tests compare whole messages, so a change of wording in the parsers must be made here
 * too.
 */
#include "meshio/text.h"

#include <gtest/gtest.h>

#include <cfloat>
#include <charconv>
#include <climits>
#include <cmath>
#include <cstdio>
#include <limits>
#include <string>
#include <vector>

namespace skerrow::meshio {
namespace {

// The value is compared just for Finite rows; in the others its 0 is a filler.
struct NumberCase {
  const char* text;
  NumberKind kind;
  double value;
};

// The whole text has to be a number: "infinite" fails although it starts with "inf". Underflow and
// overflow differ, as 1e-400 is a finite 0 while 1e400 is NotFinite.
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
    // No row expects -99, so a parser that reports Finite without writing the value fails.
    double value = -99.0;
    EXPECT_EQ(parseNumber(c.text, &value), c.kind) << c.text;
    if (c.kind == NumberKind::Finite) {
      EXPECT_EQ(value, c.value) << c.text;
    }
  }
}

TEST(QuoteTest, EscapesAndShortens) {
  EXPECT_EQ(quote("abc"), "'abc'");
  // The explicit length 3 keeps the embedded null byte, which would otherwise end the string after
  // "a".
  EXPECT_EQ(quote(std::string("a\0\xff", 3)), "'a\\x00\\xff'");
  EXPECT_EQ(quote(std::string(50, 'x')), "'" + std::string(40, 'x') + "...'");
}

std::string format(double value) {
  char buffer[32];
  // The result of formatCoordinate marks the end of the text, so the buffer needs no terminating
  // null.
  return std::string(buffer, formatCoordinate(value, buffer));
}

TEST(FormatCoordinateTest, WritesTheShortestTextThatReadsBack) {
  EXPECT_EQ(format(0.0), "0");
  EXPECT_EQ(format(-0.0), "-0");
  EXPECT_EQ(format(static_cast<double>(0.1f)), "0.1");  // a float result stays short
  // 0.1 and the widened 0.1f are different doubles with the same text, so a float's text need not
  // read back as the same double.
  EXPECT_EQ(format(0.1), "0.1");
  EXPECT_EQ(format(1.0 / 3.0), "0.3333333333333333");
  EXPECT_EQ(format(1e300), "1e+300");
  EXPECT_EQ(format(static_cast<double>(FLT_MAX)), "3.4028235e+38");

  const double doubles[] = {1.0 / 3.0, -2.0 / 7.0, 123456.789, 1e-310, 1e300, -DBL_MAX};
  for (double d : doubles) {
    double back = 0.0;
    const std::string text = format(d);
    std::from_chars(text.data(), text.data() + text.size(), back);
    EXPECT_EQ(back, d) << text;
  }
  // 1e-40f is subnormal, and 16777217 (2^24 + 1) has already been rounded to 16777216 by the time
  // it is formatted.
  const float floats[] = {1.0f / 3.0f, -2.0f / 7.0f, 1e-40f, FLT_MAX, 16777217.0f};
  for (float f : floats) {
    double back = 0.0;
    const std::string text = format(f);
    std::from_chars(text.data(), text.data() + text.size(), back);
    // Equality holds after narrowing: "3.4028235e+38" reads back slightly above FLT_MAX as a
    // double and rounds to it as a float.
    EXPECT_EQ(static_cast<float>(back), f) << text;
  }
}

TEST(ReadWeightsTest, ReadsWhitespaceSeparatedNumbers) {
  std::vector<float> weights;
  ReadError error;
  ASSERT_TRUE(readWeights("1 0.5\n\t0.25\r\n  -1\n2e-1", &weights, &error));
  EXPECT_EQ(weights, (std::vector<float>{1.0f, 0.5f, 0.25f, -1.0f, 0.2f}));
  // The vector still holds five weights here, so an empty text must succeed and also clear old
  // contents.
  ASSERT_TRUE(readWeights("", &weights, &error));
  EXPECT_TRUE(weights.empty());
}

// Lines count from 1 and "\r\n" ends one line. 1e39 is a finite double but exceeds the float range
// of about 3.4e38, hence its own message.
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
  // Element (r, c) is the running count, for example m[1][2] = 1 * 4 + 2 + 1 = 7, so a transposed
  // read fails.
  for (int r = 0; r < 4; ++r)
    for (int c = 0; c < 4; ++c) EXPECT_EQ(m[r][c], r * 4 + c + 1);
}

// The rows with a bad word hold sixteen words, so their message is about the word and not the
// count.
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

}  // namespace
}  // namespace skerrow::meshio

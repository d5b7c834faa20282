#pragma once
// The small texts of the program's inputs and messages: numbers read and
// written, weights files, matrices given on the command line, names quoted
// for messages and counted nouns. Pure functions of their text, so they can
// be fuzzed.

#include <cfloat>
#include <cmath>
#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace skerrow::meshio {

// A problem found in a text input. `line` is 1-based; 0 means the input as a
// whole.
struct ReadError {
  std::size_t line = 0;
  std::string message;

  // "<name>:<line>: <message>", or "<name>: <message>" without a line.
  std::string format(std::string_view name) const;
};

enum class NumberKind { Finite, NotFinite, NotNumber };

// Reads one decimal number: an optional sign, digits with an optional point,
// an optional exponent, and nothing else. "nan", "inf" and numbers too large
// for a double are NotFinite; anything else that isn't such a number is
// NotNumber. Underflow reads as the nearest representable value.
NumberKind parseNumber(std::string_view token, double* value);

// The deformation runs in 32-bit floats: a position or an envelope that no
// float holds is refused where it is read, as NaN is, with the words below
// after the value ("'1e39' is too large for a float").
inline bool fitsFloat(double value) { return std::fabs(value) <= FLT_MAX; }
inline constexpr const char* kTooLargeForFloat = "is too large for a float";

// The token quoted for a message: single quotes, non-printable bytes as \xNN,
// long tokens cut short.
std::string quote(std::string_view token);

// The text with every byte a terminal would act on written as \xNN: the
// control bytes (line breaks and escapes among them), DEL, and the C1
// controls in UTF-8. Everything else, UTF-8 included, stays as it is; what
// a program prints goes through this, so that a file name can neither
// forge a line nor drive the terminal.
std::string printable(std::string_view text);

// "1 frame", "2 frames": a count and its noun.
std::string plural(std::size_t count, const char* one, const char* many);

// Writes the shortest text that reads back as `value`. A value that is
// exactly a float is written as that float's shortest text, which is what
// the deformation produces and keeps files small. Returns the end of the
// text; `out` needs 32 bytes.
char* formatCoordinate(double value, char* out);

// Whitespace-separated numbers, one weight each.
bool readWeights(std::string_view text, std::vector<float>* weights, ReadError* error);

// 16 numbers separated by whitespace or commas, row by row.
bool parseMatrix(std::string_view text, double matrix[4][4], std::string* error);

}  // namespace skerrow::meshio

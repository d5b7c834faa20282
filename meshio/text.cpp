/*
 * Turns text into numbers and numbers into text, and words the messages for input that fails.
 * readWeights and parseMatrix cut their input into tokens and hand each to parseNumber; a token it
 * rejects is quoted in the error by numberProblem. Nothing is kept between calls.
 */
#include "meshio/text.h"

#include <cerrno>
#include <cfloat>
#include <charconv>
#include <cmath>
#include <cstdlib>
#include <string>

namespace skerrow::meshio {

namespace {

bool isDigit(char c) { return c >= '0' && c <= '9'; }

// Called once parseNumber has found no digits, so it only has to tell spelled-out values from
// other words. One sign is dropped and case is ignored: "-Inf" and "NaN(0x1)" match, while "nan("
// does not, as it lacks the closing bracket.
bool namesNonFinite(std::string_view t) {
  if (!t.empty() && (t[0] == '+' || t[0] == '-')) t.remove_prefix(1);
  std::string lower;
  for (char c : t) lower += static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
  return lower == "nan" || lower == "inf" || lower == "infinity" ||
         (lower.rfind("nan(", 0) == 0 && lower.back() == ')');
}

bool isWeightSpace(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v';
}

std::string numberProblem(NumberKind kind, std::string_view token) {
  return quote(token) +
         (kind == NumberKind::NotFinite ? " is not a finite number" : " is not a number");
}

}  // namespace

std::string ReadError::format(std::string_view name) const {
  std::string text(name);
  if (line > 0) text += ":" + std::to_string(line);
  return text + ": " + message;
}

// Checks the whole grammar by hand before converting, so from_chars only meets text already known
// to have the form of a number. *value is written only when the result is Finite.
NumberKind parseNumber(std::string_view t, double* value) {
  std::size_t i = 0;
  const std::size_t n = t.size();
  if (i < n && (t[i] == '+' || t[i] == '-')) ++i;
  // Digits on both sides of the point share one count, so "5." and ".5" pass while "." alone does
  // not.
  std::size_t digits = 0;
  while (i < n && isDigit(t[i])) ++i, ++digits;
  if (i < n && t[i] == '.') {
    ++i;
    while (i < n && isDigit(t[i])) ++i, ++digits;
  }
  if (digits == 0) return namesNonFinite(t) ? NumberKind::NotFinite : NumberKind::NotNumber;
  if (i < n && (t[i] == 'e' || t[i] == 'E')) {
    ++i;
    if (i < n && (t[i] == '+' || t[i] == '-')) ++i;
    std::size_t expDigits = 0;
    while (i < n && isDigit(t[i])) ++i, ++expDigits;
    if (expDigits == 0) return NumberKind::NotNumber;
  }
  if (i != n) return NumberKind::NotNumber;

  // from_chars takes no leading '+'.
  std::string_view body = t[0] == '+' ? t.substr(1) : t;
  double parsed = 0.0;
  const auto result = std::from_chars(body.data(), body.data() + body.size(), parsed);
  if (result.ec == std::errc::result_out_of_range) {
    // Overflow and underflow look alike here; strtod tells them apart.
    const std::string copy(body);
    // strtod needs a terminated string, hence the copy. It gives infinity for 1e999 and zero or a
    // tiny value for 1e-999, so only the first is refused.
    parsed = std::strtod(copy.c_str(), nullptr);
    if (!std::isfinite(parsed)) return NumberKind::NotFinite;
  } else if (result.ec != std::errc() || result.ptr != body.data() + body.size()) {
    return NumberKind::NotNumber;
  }
  *value = parsed;
  return NumberKind::Finite;
}

std::string quote(std::string_view token) {
  constexpr std::size_t kLongest = 40;
  std::string text = "'";
  for (std::size_t i = 0; i < token.size() && i < kLongest; ++i) {
    const auto c = static_cast<unsigned char>(token[i]);
    // Bytes from 0x80 up are escaped too, so UTF-8 text comes out as \xNN here, unlike in
    // printable.
    if (c < 0x20 || c >= 0x7f) {
      static const char kHex[] = "0123456789abcdef";
      text += "\\x";
      text += kHex[c >> 4];
      text += kHex[c & 15];
    } else {
      text += static_cast<char>(c);
    }
  }
  if (token.size() > kLongest) text += "...";
  return text + "'";
}

std::string printable(std::string_view text) {
  static const char kHex[] = "0123456789abcdef";
  std::string out;
  out.reserve(text.size());
  const auto escape = [&](unsigned char c) {
    out += "\\x";
    out += kHex[c >> 4];
    out += kHex[c & 15];
  };
  for (std::size_t i = 0; i < text.size(); ++i) {
    const auto c = static_cast<unsigned char>(text[i]);
    if (c < 0x20 || c == 0x7f) {
      escape(c);
    } else if (c == 0xc2 && i + 1 < text.size() &&
               static_cast<unsigned char>(text[i + 1]) >= 0x80 &&
               static_cast<unsigned char>(text[i + 1]) <= 0x9f) {
      // Both bytes of the pair are escaped, and the index steps past the second. 0xc2 0xa0, a
      // no-break space, falls outside the range and is copied as it is.
      escape(c);
      escape(static_cast<unsigned char>(text[++i]));
    } else {
      out += static_cast<char>(c);
    }
  }
  return out;
}

std::string plural(std::size_t count, const char* one, const char* many) {
  return std::to_string(count) + " " + (count == 1 ? one : many);
}

char* formatCoordinate(double value, char* out) {
  // The range test comes first because casting a double beyond a float's range is undefined; NaN
  // fails it too and takes the double path. A widened 0.1f is written as 0.1, not
  // 0.10000000149011612.
  if (std::fabs(value) <= FLT_MAX) {
    const float single = static_cast<float>(value);
    if (static_cast<double>(single) == value) return std::to_chars(out, out + 32, single).ptr;
  }
  return std::to_chars(out, out + 32, value).ptr;
}

// Stops at the first bad token, leaving the weights read before it in the vector. Empty or blank
// text succeeds with no weights.
bool readWeights(std::string_view text, std::vector<float>* weights, ReadError* error) {
  weights->clear();
  std::size_t line = 1;
  std::size_t i = 0;
  while (i < text.size()) {
    if (isWeightSpace(text[i])) {
      if (text[i] == '\n') ++line;
      ++i;
      continue;
    }
    const std::size_t start = i;
    while (i < text.size() && !isWeightSpace(text[i])) ++i;
    const std::string_view token = text.substr(start, i - start);
    double value = 0.0;
    const NumberKind kind = parseNumber(token, &value);
    if (kind != NumberKind::Finite) {
      *error = {line, numberProblem(kind, token)};
      return false;
    }
    // 1e39 is finite as a double, so parseNumber accepts it; it has to be caught before the cast
    // to float below.
    if (!fitsFloat(value)) {
      *error = {line, quote(token) + " is too large for a weight"};
      return false;
    }
    weights->push_back(static_cast<float>(value));
  }
  return true;
}

// The matrix is filled only once all 16 values are read, so a failure leaves it untouched.
bool parseMatrix(std::string_view text, double matrix[4][4], std::string* error) {
  std::vector<double> values;
  std::size_t i = 0;
  auto separator = [](char c) { return c == ',' || isWeightSpace(c); };
  while (i < text.size()) {
    if (separator(text[i])) {
      ++i;
      continue;
    }
    const std::size_t start = i;
    while (i < text.size() && !separator(text[i])) ++i;
    const std::string_view token = text.substr(start, i - start);
    double value = 0.0;
    const NumberKind kind = parseNumber(token, &value);
    if (kind != NumberKind::Finite) {
      *error = numberProblem(kind, token);
      return false;
    }
    values.push_back(value);
  }
  if (values.size() != 16) {
    *error = "expected 16 numbers, found " + std::to_string(values.size());
    return false;
  }
  for (int r = 0; r < 4; ++r)
    for (int c = 0; c < 4; ++c) matrix[r][c] = values[static_cast<std::size_t>(r * 4 + c)];
  return true;
}

}  // namespace skerrow::meshio

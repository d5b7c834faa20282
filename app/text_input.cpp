/*
 * Turns command-line and file text into numbers, weights, matrices, frame lists and frame-numbered
 * names, and formats values back into text. Decimal numbers go through parseNumber: readWeights
 * and parseMatrix cut their text into tokens, hand them to it, and word a refusal through
 * numberProblem and quote. Frame numbers take a separate path in whole numbers, from
 * parseFrameList through readFrameItem to readFrameNumber. parseFramePattern splits a name around
 * its frame field into a FramePattern, and expand later puts a frame back in. The parsers that
 * return bool give false on bad input and leave the message in the caller's error.
 */
#include "text_input.h"

#include <algorithm>
#include <cerrno>
#include <cfloat>
#include <charconv>
#include <climits>
#include <cmath>
#include <cstdlib>
#include <string>

namespace skerrow::app {

namespace {

bool isDigit(char c) { return c >= '0' && c <= '9'; }

// Asked once parseNumber has found no digits, to tell nan, inf and infinity, in any letter case
// and after one optional sign, from plain junk.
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

// Checks the whole spelling by hand before from_chars converts it: -1.5e3, 5. and .5 pass, while
// 1e, 2x and a lone sign do not. *value is written only for Finite; otherwise the caller's value
// stays as it was.
NumberKind parseNumber(std::string_view t, double* value) {
  std::size_t i = 0;
  const std::size_t n = t.size();
  if (i < n && (t[i] == '+' || t[i] == '-')) ++i;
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
    // 1e999 becomes infinity and is refused as not finite, while 1e-999 becomes zero or nearly so
    // and is accepted. strtod needs a terminated string, hence the copy.
    parsed = std::strtod(copy.c_str(), nullptr);
    if (!std::isfinite(parsed)) return NumberKind::NotFinite;
  } else if (result.ec != std::errc() || result.ptr != body.data() + body.size()) {
    return NumberKind::NotNumber;
  }
  *value = parsed;
  return NumberKind::Finite;
}

// Makes a token fit for a one-line message: bytes outside printable ASCII become \x and two hex
// digits, so a tab shows as \x09. At most 40 bytes of the token are shown, followed by three dots
// if it was longer.
std::string quote(std::string_view token) {
  constexpr std::size_t kLongest = 40;
  std::string text = "'";
  for (std::size_t i = 0; i < token.size() && i < kLongest; ++i) {
    const auto c = static_cast<unsigned char>(token[i]);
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

// Writes the fewest digits that read back as the same float if the value is exactly a float, such
// as 0.5, and as the same double otherwise. The caller provides 32 characters; the result points
// past the last one written, and no terminating zero is added.
char* formatCoordinate(double value, char* out) {
  if (std::fabs(value) <= FLT_MAX) {
    const float single = static_cast<float>(value);
    if (static_cast<double>(single) == value) return std::to_chars(out, out + 32, single).ptr;
  }
  return std::to_chars(out, out + 32, value).ptr;
}

// Splits on white space alone, so a comma stays in its token and spoils the number. Empty text
// gives an empty list and true; the count is the caller's to check. On false, weights still holds
// those read before the fault.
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
    // A number can be finite as a double and still too big for a float, such as 1e39.
    if (std::fabs(value) > FLT_MAX) {
      *error = {line, quote(token) + " is too large for a weight"};
      return false;
    }
    weights->push_back(static_cast<float>(value));
  }
  return true;
}

// Takes 16 numbers row by row, so the fifth lands in matrix[1][0]. Any run of commas and white
// space is one separator, which makes '1,,2' two numbers. matrix is filled after the count is
// checked and stays untouched on failure.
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

namespace {

// A whole number with an optional '-' at the front of `t`, starting at `*i`.
// Leaves `*i` after it. Out-of-range numbers set `*overflow`.
bool readFrameNumber(std::string_view t, std::size_t* i, long long* value, bool* overflow) {
  std::size_t j = *i;
  const bool negative = j < t.size() && t[j] == '-';
  if (negative) ++j;
  const std::size_t digits = j;
  long long v = 0;
  while (j < t.size() && isDigit(t[j])) {
    // Past int's range the exact value no longer matters; stop it growing.
    if (v <= 10000000000LL) v = v * 10 + (t[j] - '0');
    ++j;
  }
  if (j == digits) return false;
  v = negative ? -v : v;
  // The cap above lets v reach about 1e11 at most, which fits long long and is far beyond int, so
  // a number cut short is caught here. The flag is never cleared, so one flag serves several
  // calls.
  if (v < INT_MIN || v > INT_MAX) *overflow = true;
  *value = v;
  *i = j;
  return true;
}

struct FrameItem {
  long long first, last, step;
};

// One item of a frame list; `error` gets the fault, the caller the item.
bool readFrameItem(std::string_view item, FrameItem* out, std::string* error) {
  const std::string junk = quote(item) + " is not a frame, range or stepped range such as 1-100x5";
  std::size_t i = 0;
  bool overflow = false;
  if (!readFrameNumber(item, &i, &out->first, &overflow)) {
    *error = junk;
    return false;
  }
  out->last = out->first;
  out->step = 1;
  if (i < item.size()) {
    // The first number has already taken its own sign, so a '-' here is the range dash: -5--1x2
    // runs from -5 to -1 in steps of 2.
    if (item[i] != '-') {
      *error = junk;
      return false;
    }
    ++i;
    if (!readFrameNumber(item, &i, &out->last, &overflow)) {
      *error = junk;
      return false;
    }
    if (i < item.size()) {
      if (item[i] != 'x' || i + 1 == item.size()) {
        *error = junk;
        return false;
      }
      ++i;
      if (!readFrameNumber(item, &i, &out->step, &overflow) || i != item.size()) {
        *error = junk;
        return false;
      }
      // If a number overflowed, the step may be the one, so the range check below gives the
      // message instead.
      if (!overflow && out->step <= 0) {
        *error = quote(item) + ": the step must be positive";
        return false;
      }
    }
  }
  if (overflow) {
    *error = quote(item) + ": a number is out of range";
    return false;
  }
  if (out->last < out->first) {
    *error = quote(item) + ": the last frame comes before the first";
    return false;
  }
  return true;
}

std::string_view trimSpaces(std::string_view t) {
  while (!t.empty() && (t.front() == ' ' || t.front() == '\t')) t.remove_prefix(1);
  while (!t.empty() && (t.back() == ' ' || t.back() == '\t')) t.remove_suffix(1);
  return t;
}

}  // namespace

// Reads and counts all items first, then expands, sorts and removes repeats: '5,1-3,2' gives 1, 2,
// 3, 5. On failure frames is left empty. An empty item, such as the one after a trailing comma, is
// refused.
bool parseFrameList(std::string_view text, std::vector<int>* frames, std::string* error) {
  frames->clear();
  if (trimSpaces(text).empty()) {
    *error = "the frame list is empty";
    return false;
  }
  std::vector<FrameItem> items;
  long long total = 0;
  std::size_t begin = 0;
  while (true) {
    const std::size_t comma = text.find(',', begin);
    const std::size_t stop = comma == std::string_view::npos ? text.size() : comma;
    const std::string_view item = trimSpaces(text.substr(begin, stop - begin));
    if (item.empty()) {
      *error = quote(text) + " has an empty item";
      return false;
    }
    FrameItem parsed;
    if (!readFrameItem(item, &parsed, error)) return false;
    // Counted before any frame is stored, so a huge list costs nothing.
    total += (parsed.last - parsed.first) / parsed.step + 1;
    // Repeats count towards the limit, as they are removed later. 1-10x4 adds (10 - 1) / 4 + 1 =
    // 3, for frames 1, 5 and 9.
    if (total > static_cast<long long>(kMaxFrames)) {
      *error = quote(text) + " lists more than " + std::to_string(kMaxFrames) +
               " frames, the most one run takes";
      return false;
    }
    items.push_back(parsed);
    if (comma == std::string_view::npos) break;
    begin = comma + 1;
  }
  frames->reserve(static_cast<std::size_t>(total));
  for (const FrameItem& item : items)
    for (long long f = item.first; f <= item.last; f += item.step)
      frames->push_back(static_cast<int>(f));
  std::sort(frames->begin(), frames->end());
  frames->erase(std::unique(frames->begin(), frames->end()), frames->end());
  return true;
}

// Plain characters go to prefix until a frame field is met and to suffix after it; takeField makes
// that switch and refuses a second field. img.%04d.obj gives prefix 'img.', width 4 and suffix
// '.obj'. The pattern is written at the very end, so a failed parse leaves it unchanged.
bool parseFramePattern(std::string_view text, FramePattern* pattern, std::string* error) {
  using Field = FramePattern::Field;
  constexpr std::size_t kWidest = 32;
  std::string prefix, suffix;
  Field field = Field::None;
  std::size_t width = 0;
  std::string* out = &prefix;
  auto takeField = [&](Field kind, std::size_t w) {
    if (field != Field::None) {
      *error = quote(text) + " has more than one frame field";
      return false;
    }
    field = kind;
    width = w;
    out = &suffix;
    return true;
  };
  std::size_t i = 0;
  while (i < text.size()) {
    const char c = text[i];
    if (c == '#') {
      const std::size_t end = text.find_first_not_of('#', i);
      const std::size_t stop = end == std::string_view::npos ? text.size() : end;
      if (!takeField(Field::Hashes, stop - i)) return false;
      i = stop;
    } else if (c == '%') {
      const std::string bad = quote(text) + " has a '%' that is not %d, %0Nd or %% (a literal '%')";
      if (i + 1 < text.size() && text[i + 1] == '%') {
        *out += '%';
        i += 2;
        continue;
      }
      std::size_t j = i + 1;
      std::size_t w = 0;
      if (j < text.size() && text[j] == '0') {
        ++j;
        while (j < text.size() && isDigit(text[j])) {
          w = w * 10 + static_cast<std::size_t>(text[j] - '0');
          if (w > kWidest) {
            *error = quote(text) + " has a frame field wider than " + std::to_string(kWidest);
            return false;
          }
          ++j;
        }
      }
      // %d passes with width 0, which means no padding; %4d is refused, since a width needs the 0
      // in front.
      if (j >= text.size() || text[j] != 'd') {
        *error = bad;
        return false;
      }
      if (!takeField(Field::Printf, w)) return false;
      i = j + 1;
    } else {
      *out += c;
      ++i;
    }
  }
  pattern->prefix_ = std::move(prefix);
  pattern->suffix_ = std::move(suffix);
  pattern->field_ = field;
  pattern->width_ = width;
  return true;
}

std::string FramePattern::expand(int frame) const {
  if (field_ == Field::None) return prefix_;
  // Through long long, so that the most negative int has a magnitude.
  const long long value = frame;
  std::string digits = std::to_string(value < 0 ? -value : value);
  // A run of '#' pads the digits alone; printf's width counts the sign too.
  std::size_t width = width_;
  // Frame -7 becomes -0007 with #### but -007 with %04d.
  if (value < 0 && field_ == Field::Printf && width > 0) --width;
  if (digits.size() < width) digits.insert(0, width - digits.size(), '0');
  return prefix_ + (value < 0 ? "-" : "") + digits + suffix_;
}

}  // namespace skerrow::app

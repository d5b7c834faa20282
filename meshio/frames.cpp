/*
 * Parses frame lists and frame-numbered file names, and writes both back as text. A list is split
 * at commas, each item is read into a first, last and step, and the items are expanded only after
 * their total has passed the limit. A file name is split into a prefix, a field and a suffix,
 * which expand() joins around the number. The parsers return false with one error line at the
 * first fault they meet.
 */
#include "meshio/frames.h"

#include <algorithm>
#include <climits>
#include <string>

#include "meshio/text.h"

namespace skerrow::meshio {

namespace {

bool isDigit(char c) { return c >= '0' && c <= '9'; }

// A whole number with an optional '-' at the front of `t`, starting at `*i`.
// Leaves `*i` after it. Out-of-range numbers set `*overflow`.
bool readFrameNumber(std::string_view t, std::size_t* i, long long* value, bool* overflow) {
  // Works on a copy of the position, so a failed read, such as a lone '-', leaves `*i` and
  // `*value` alone.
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
  // An out-of-range number still counts as read, so the caller can go on checking the syntax. The
  // flag is only ever set here, which lets one flag serve all the numbers of an item.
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
  // A single number is a range of one frame.
  out->last = out->first;
  out->step = 1;
  if (i < item.size()) {
    if (item[i] != '-') {
      *error = junk;
      return false;
    }
    // Only this one '-' is the separator; a second belongs to the number, so "-10--5" reads as -10
    // to -5.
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
      // With an overflow the step may not be the number that was written, so the range error below
      // is reported instead.
      if (!overflow && out->step <= 0) {
        *error = quote(item) + ": the step must be positive";
        return false;
      }
    }
  }
  // Checked after the syntax, so junk is reported as junk even when it also holds a huge number.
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

// Trims the ends only; "1 - 5" keeps its inner spaces and is refused as junk.
std::string_view trimSpaces(std::string_view t) {
  while (!t.empty() && (t.front() == ' ' || t.front() == '\t')) t.remove_prefix(1);
  while (!t.empty() && (t.back() == ' ' || t.back() == '\t')) t.remove_suffix(1);
  return t;
}

}  // namespace

bool parseFrameList(std::string_view text, std::vector<int>* frames, std::string* error) {
  // Cleared first, so the caller gets an empty list on failure.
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
    // A trailing comma ends up here too: after "1," the last item is the empty text at the end.
    if (item.empty()) {
      *error = quote(text) + " has an empty item";
      return false;
    }
    FrameItem parsed;
    if (!readFrameItem(item, &parsed, error)) return false;
    // Counted before any frame is stored, so a huge list costs nothing.
    total += (parsed.last - parsed.first) / parsed.step + 1;
    // Tested after each item, so the sum stays small: one item can add at most about 4.3 billion,
    // far within long long. As an example of the count, "1-10x4" gives 9 / 4 + 1 = 3, for frames
    // 1, 5 and 9.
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
  // Items may overlap or come in any order: "3,1-3" becomes 1, 2, 3.
  std::sort(frames->begin(), frames->end());
  frames->erase(std::unique(frames->begin(), frames->end()), frames->end());
  return true;
}

bool parseFramePattern(std::string_view text, FramePattern* pattern, std::string* error) {
  using Field = FramePattern::Field;
  constexpr std::size_t kWidest = 32;
  std::string prefix, suffix;
  Field field = Field::None;
  std::size_t width = 0;
  // Literal text goes to wherever `out` points: the prefix until a field is taken, then the
  // suffix.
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
      // The whole run is one field, so "a.####.obj" has width 4, while "##.##" fails at its second
      // run.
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
          // Checked at each digit, so `w` cannot overflow however many digits follow.
          if (w > kWidest) {
            *error = quote(text) + " has a frame field wider than " + std::to_string(kWidest);
            return false;
          }
          ++j;
        }
      }
      // A width without the leading zero, as in "%3d", stops here at the '3' and is refused. "%d"
      // keeps width 0, which means no padding.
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
  // The pattern is written only once the whole name is valid, so a failure leaves the caller's
  // pattern unchanged.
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
  if (value < 0 && field_ == Field::Printf && width > 0) --width;
  // The width is a minimum: 7 in "####" gives "0007", but 12345 in "##" keeps all five digits.
  if (digits.size() < width) digits.insert(0, width - digits.size(), '0');
  return prefix_ + (value < 0 ? "-" : "") + digits + suffix_;
}

// Sorts its own copy, then takes the longest evenly spaced run from each starting frame. 1, 3, 5,
// 20 gives "1-5x2,20", in the forms parseFrameList reads; no frames give an empty text.
std::string compactFrameList(std::vector<int> frames) {
  std::sort(frames.begin(), frames.end());
  frames.erase(std::unique(frames.begin(), frames.end()), frames.end());
  std::string text;
  std::size_t i = 0;
  while (i < frames.size()) {
    if (!text.empty()) text += ",";
    text += std::to_string(frames[i]);
    std::size_t end = i;
    if (i + 1 < frames.size()) {
      // Taken in long long, because the distance between two ints can exceed int's range.
      const long long step = static_cast<long long>(frames[i + 1]) - frames[i];
      end = i + 1;
      while (end + 1 < frames.size() &&
             static_cast<long long>(frames[end + 1]) - frames[end] == step)
        ++end;
      // Two frames a step apart read better as a list unless they touch.
      if (step != 1 && end == i + 1) end = i;
      if (end > i) {
        text += "-" + std::to_string(frames[end]);
        if (step != 1) text += "x" + std::to_string(step);
      }
    }
    // Continues after the last frame written. When a pair was split above, its second frame can
    // start a run of its own: 1, 4, 5, 6 gives "1,4-6".
    i = end + 1;
  }
  return text;
}

}  // namespace skerrow::meshio

#pragma once
// Matching the program's messages, whose times change from run to run: in
// a pattern '#' stands for a decimal number, every other byte for itself.

#include <cctype>
#include <string>
#include <string_view>
#include <vector>

// Whether all of `text` matches `pattern`; the numbers '#' stood for go to
// `numbers` when given.
inline bool matchesWithNumbers(std::string_view text, std::string_view pattern,
                               std::vector<double>* numbers = nullptr) {
  std::size_t t = 0;
  std::vector<double> found;
  for (std::size_t p = 0; p < pattern.size(); ++p) {
    if (pattern[p] != '#') {
      if (t >= text.size() || text[t] != pattern[p]) return false;
      ++t;
      continue;
    }
    const std::size_t start = t;
    while (t < text.size() && std::isdigit(static_cast<unsigned char>(text[t]))) ++t;
    if (t < text.size() && text[t] == '.' && t + 1 < text.size() &&
        std::isdigit(static_cast<unsigned char>(text[t + 1]))) {
      ++t;
      while (t < text.size() && std::isdigit(static_cast<unsigned char>(text[t]))) ++t;
    }
    if (t == start) return false;
    found.push_back(std::stod(std::string(text.substr(start, t - start))));
  }
  if (t != text.size()) return false;
  if (numbers) *numbers = found;
  return true;
}

// Whether any piece of `text` between line ends or carriage returns (a
// terminal's progress line) matches `pattern`.
inline bool anyLineMatches(std::string_view text, std::string_view pattern) {
  std::size_t start = 0;
  while (start <= text.size()) {
    std::size_t end = text.find_first_of("\r\n", start);
    if (end == std::string_view::npos) end = text.size();
    if (matchesWithNumbers(text.substr(start, end - start), pattern)) return true;
    start = end + 1;
  }
  return false;
}

// The lines of `text`, without their line ends.
inline std::vector<std::string> lines(const std::string& text) {
  std::vector<std::string> out;
  std::size_t start = 0;
  while (start < text.size()) {
    const std::size_t end = text.find('\n', start);
    out.push_back(text.substr(start, end - start));
    if (end == std::string::npos) break;
    start = end + 1;
  }
  return out;
}

/*
 * Wraps a std::string so that a null C string counts as empty, both when building and when
 * comparing.
 */
#pragma once

#include <string>

class MString {
 public:
  MString() = default;
  MString(const char* text) : text_(text ? text : "") {}  // NOLINT: implicit like the host's

  // Host side: the runtime's own strings.
  MString(const std::string& text) : text_(text) {}  // NOLINT

  // The pointer belongs to this string and may dangle once the string is changed or destroyed.
  const char* asChar() const { return text_.c_str(); }
  unsigned int length() const { return static_cast<unsigned int>(text_.size()); }
  bool operator==(const MString& other) const { return text_ == other.text_; }
  bool operator==(const char* other) const { return text_ == (other ? other : ""); }
  bool operator!=(const MString& other) const { return text_ != other.text_; }
  MString& operator+=(const MString& other) {
    text_ += other.text_;
    return *this;
  }
  MString operator+(const MString& other) const {
    // Appending to a copy leaves both operands unchanged.
    MString sum(*this);
    sum += other;
    return sum;
  }

 private:
  std::string text_;
};

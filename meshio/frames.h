#pragma once
// Frame lists as farm schedulers write them, and file names that hold a
// frame number. Pure functions of their text, so they can be fuzzed.

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace skerrow::meshio {

// The most frames one frame list may hold, so that a slip like 1-1000000000
// fails at once instead of planning a run of years.
constexpr std::size_t kMaxFrames = 1000000;

// Reads a frame list as farm schedulers write them: comma-separated items,
// each "N", "A-B" or "A-BxS" (every S-th frame from A up to B, S > 0);
// numbers are whole and may be negative ("-10-20", "-10--5"). Spaces around
// an item are ignored. The result is ascending with each frame once, however
// often it is listed: a run writes each frame once and in order, and a point
// cache needs its frames in order. Fails with one line on an empty list or
// item, junk, A > B, a step that is not positive, a number beyond int, or
// more than kMaxFrames frames listed (counted before repeats go, so that
// nothing is stored for a list that is refused).
bool parseFrameList(std::string_view text, std::vector<int>* frames, std::string* error);
// The forms of a frame list, as the commands' help names them.
constexpr const char* kFrameListForms = "N, A-B, A-BxSTEP, or a comma-separated list of these";

// Frames as a compact list: "1-7", "1-9x2,20", "3".
std::string compactFrameList(std::vector<int> frames);

class FramePattern;

// Reads a file name with at most one frame field: a run of '#' (the frame
// zero-padded to the run's length, a negative frame as '-' and then the
// padded digits: "-003" for -3 in "###"), or printf's "%d" or "%0Nd" (as
// printf writes them, so the width counts the sign: "-03" for -3 in
// "%03d"; N is at most 32). "%%" stands for one '%'; any other '%' is an
// error, as is a second frame field. A name without a field is valid and
// names one file.
bool parseFramePattern(std::string_view text, FramePattern* pattern, std::string* error);

// A file name that may hold a frame number, from parseFramePattern.
class FramePattern {
 public:
  // True when the name has a frame field; without one every frame expands
  // to the same name.
  bool hasFrameField() const { return field_ != Field::None; }
  // The file name for a frame.
  std::string expand(int frame) const;

 private:
  friend bool parseFramePattern(std::string_view, FramePattern*, std::string*);
  enum class Field { None, Hashes, Printf };
  std::string prefix_;
  std::string suffix_;
  Field field_ = Field::None;
  std::size_t width_ = 0;
};

}  // namespace skerrow::meshio

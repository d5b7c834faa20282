#pragma once
// A run's file plan: every file the run reads and every file it writes,
// each listed once and checked once, before anything is read. Files are
// written only through the plan: an AtomicFile opens a PlannedOutput, which
// only a plan hands out.

#include <cstddef>
#include <string>
#include <vector>

namespace skerrow::files {

// A file the plan lets its run replace.
class PlannedOutput {
 public:
  const std::string& path() const { return path_; }

 private:
  friend class FilePlan;
  explicit PlannedOutput(std::string path) : path_(std::move(path)) {}
  std::string path_;
};

// Why a plan cannot be carried out, in one line.
struct PlanFault {
  enum class Kind {
    None,
    NotReadable,  // an input that is there is not a regular file
    Clash,        // an output is an input, or two outputs are one file
    NotWritable   // an output is not a regular file, or cannot be made
  };
  Kind kind = Kind::None;
  std::string message;
};

class FilePlan {
 public:
  // A file the run reads; `option` names it in messages ("--geometry"), or
  // is empty for a file given without one. Empty paths are left out.
  void addInput(const std::string& option, const std::string& path);
  // A file the run writes; its index in outputs().
  std::size_t addOutput(const std::string& option, const std::string& path);

  struct Entry {
    std::string option;
    std::string path;
  };
  const std::vector<Entry>& inputs() const { return inputs_; }
  const std::vector<Entry>& outputs() const { return outputs_; }

  // Every input that is there is a regular file once links are followed,
  // so that nothing is read without end (a device) or waited on for good (a
  // FIFO); a missing one is left for its reader to name. Inputs already
  // checked are not checked again.
  bool checkInputs(PlanFault* fault);
  // The inputs as checkInputs does; then every output against every input
  // and every other output, by the file each names (links followed,
  // directories still to be made counted in); then every output on its
  // own: missing or a regular file, in a directory that is there or can be
  // made. The first fault found, in that order; true when there is none.
  bool check(PlanFault* fault);

  // Whether output `index` was there when the plan was checked (false
  // before it is).
  bool existed(std::size_t index) const { return index < existed_.size() && existed_[index]; }
  // The permit to replace output `index`.
  PlannedOutput output(std::size_t index) const { return PlannedOutput(outputs_.at(index).path); }

 private:
  std::vector<Entry> inputs_;
  std::vector<Entry> outputs_;
  std::size_t inputsChecked_ = 0;
  std::vector<bool> existed_;
};

}  // namespace skerrow::files

#pragma once
// Readers for what the node reports: its API error reports on the standard
// error stream and the messages it sends to the host's script output.

#include <maya/MStatus.h>
#include <skhost/runtime.h>

#include <mutex>
#include <ostream>
#include <string>
#include <vector>

namespace skerrow_test {

// One "API error detected in FILE at line N" report and the status text that
// follows it.
struct ApiErrorReport {
  std::string file;
  int line = 0;
  std::string message;
};

// Every report in `text`, in order. Text that does not belong to a report is
// skipped.
std::vector<ApiErrorReport> parseApiErrorReports(const std::string& text);

// Line `line` (counted from 1) of the file at `path`; empty when there is no
// such file or line.
std::string sourceLine(const std::string& path, int line);

// The number (counted from 1) of the one line of the file at `path` that
// holds `text`; 0 when none or more than one does.
int lineHolding(const std::string& path, const std::string& text);

// The file name without its directories.
std::string baseName(const std::string& path);

struct ScriptMessage {
  skhost::MessageKind kind;
  std::string text;
};

// Collects the host's script output while it lives; restores the previous
// sink when it goes.
class ScriptCapture {
 public:
  ScriptCapture();
  ~ScriptCapture();
  ScriptCapture(const ScriptCapture&) = delete;
  ScriptCapture& operator=(const ScriptCapture&) = delete;

  std::vector<ScriptMessage> messages() const;
  // The texts of the messages of one kind.
  std::vector<std::string> texts(skhost::MessageKind kind) const;

 private:
  mutable std::mutex mutex_;
  std::vector<ScriptMessage> messages_;
  skhost::ScriptOutput previous_;
};

}  // namespace skerrow_test

// Test failures show a status by its code's name and text.
void PrintTo(const MStatus& status, std::ostream* os);

#pragma once
// The program's terminal: its own messages, the host's, and the progress
// line, on standard error, never one in the middle of another.

#include <string>

#include "session/messages.h"

namespace skerrow::session {

class Console {
 public:
  // Prints the host's messages too while it lives.
  explicit Console(bool quiet);
  ~Console();
  Console(const Console&) = delete;
  Console& operator=(const Console&) = delete;

  bool quiet() const { return quiet_; }
  // Standard error is a terminal and the progress line shows.
  bool live() const { return live_; }
  // "skerrow: <message>" on a line of its own.
  void error(const std::string& message);
  // Rewrites the progress line; only on a terminal and when not quiet.
  void progress(const std::string& text);
  // Ends the progress line, if one is showing.
  void endProgress();
  // A line on standard error unless quiet.
  void note(const std::string& text);
  // "skerrow: warning: <message>" unless quiet.
  void warning(const std::string& message);

 private:
  void endProgressLocked();

  bool quiet_;
  bool live_;
  bool progressShowing_ = false;
  MessagePrinter previous_;
};

}  // namespace skerrow::session

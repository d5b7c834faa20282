/*
 * Writes errors, notes and a rewritable progress line to standard error, and takes the host's
 * messages for as long as a Console lives. Writers hold files::outputLock(), and those that print
 * a whole line first end any progress line still showing.
 */
#include "session/console.h"

#include <unistd.h>

#include <cstdio>
#include <mutex>
#include <utility>

#include "files/interrupts.h"
#include "meshio/text.h"

namespace skerrow::session {

Console::Console(bool quiet) : quiet_(quiet), live_(!quiet && isatty(STDERR_FILENO) == 1) {
  previous_ = setMessagePrinter([this](const std::string& line) {
    std::lock_guard<std::mutex> lock(files::outputLock());
    endProgressLocked();
    std::fprintf(stderr, "%s\n", meshio::printable(line).c_str());
    std::fflush(stderr);
  });
}

Console::~Console() {
  endProgress();
  // The installed printer captures `this`, so it has to be replaced before the object is gone.
  setMessagePrinter(std::move(previous_));
}

void Console::error(const std::string& message) {
  std::lock_guard<std::mutex> lock(files::outputLock());
  endProgressLocked();
  std::fprintf(stderr, "skerrow: %s\n", meshio::printable(message).c_str());
  std::fflush(stderr);
}

void Console::progress(const std::string& text) {
  if (!live_) return;
  std::lock_guard<std::mutex> lock(files::outputLock());
  // The carriage return goes back to the line's start and the escape clears what is left, so a
  // shorter text leaves no tail.
  std::fprintf(stderr, "\r%s\x1b[K", meshio::printable(text).c_str());
  std::fflush(stderr);
  progressShowing_ = true;
}

void Console::endProgress() {
  std::lock_guard<std::mutex> lock(files::outputLock());
  endProgressLocked();
}

// The caller holds files::outputLock(), which guards progressShowing_; locking a std::mutex again
// here would deadlock.
void Console::endProgressLocked() {
  if (!progressShowing_) return;
  std::fputc('\n', stderr);
  std::fflush(stderr);
  progressShowing_ = false;
}

void Console::note(const std::string& text) {
  if (quiet_) return;
  std::lock_guard<std::mutex> lock(files::outputLock());
  endProgressLocked();
  std::fprintf(stderr, "%s\n", meshio::printable(text).c_str());
  std::fflush(stderr);
}

void Console::warning(const std::string& message) { note("skerrow: warning: " + message); }

}  // namespace skerrow::session

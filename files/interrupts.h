#pragma once
// SIGINT, SIGTERM and SIGHUP end the program cleanly: the temporary files
// in flight are removed, a line says what the run got done, and the
// process exits with 128 + the signal's number.

#include <functional>
#include <mutex>
#include <string>

namespace skerrow::files {

// Blocks the three signals in the calling thread, and so in every thread
// started after it, and waits for them on a thread of its own; ignores
// SIGPIPE and SIGXFSZ. Call first thing in main, before any other thread
// exists.
void handleInterruptions();

// The lock every line for the terminal is printed under. The handler
// takes it for good before its own line, so nothing follows that line.
std::mutex& outputLock();

// While one lives, the line an interruption prints ends with what `note`
// says ("frames 1-7 were written"). `note` runs under the lock that
// AtomicFile::commit's callbacks run under, so what they record is whole.
class StopNote {
 public:
  explicit StopNote(std::function<std::string()> note);
  ~StopNote();
  StopNote(const StopNote&) = delete;
  StopNote& operator=(const StopNote&) = delete;
};

// While one lives, an interruption first runs `stop` on the handler's
// thread, so that work the files know nothing of winds down cleanly (a
// server closes its socket and finishes the requests it has started);
// `stop` returns once that is done, and the handler goes on as above. The
// thread that made the hook sees its work end early: destroying the hook
// then waits for good, and the process ends from the handler.
class StopHook {
 public:
  explicit StopHook(std::function<void()> stop);
  ~StopHook();
  StopHook(const StopHook&) = delete;
  StopHook& operator=(const StopHook&) = delete;
};

// "stopped by SIGTERM; <note>", or "stopped by SIGTERM" without a note.
std::string stopMessage(int signal, const std::string& note);

}  // namespace skerrow::files

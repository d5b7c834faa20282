#include "files/interrupts.h"

#include <pthread.h>
#include <signal.h>
#include <unistd.h>

#include <cstdio>
#include <thread>
#include <utility>

#include "files/atomic_file.h"

namespace skerrow::files {

namespace {

// The note of the run in progress. Set and cleared under the lock of the
// files in flight, which the handler holds while it reads it.
std::function<std::string()>& currentNote() {
  static auto* note = new std::function<std::string()>;  // outlives every static user
  return *note;
}
std::mutex& noteLock() {
  static auto* lock = new std::mutex;
  return *lock;
}

// The hook of the work in progress. The handler takes the lock for good
// before it runs the hook, so a hook being destroyed after that waits.
std::function<void()>& currentHook() {
  static auto* hook = new std::function<void()>;
  return *hook;
}
std::mutex& hookLock() {
  static auto* lock = new std::mutex;
  return *lock;
}

const char* signalName(int signal) {
  switch (signal) {
    case SIGINT:
      return "SIGINT";
    case SIGTERM:
      return "SIGTERM";
    case SIGHUP:
      return "SIGHUP";
    default:
      return "a signal";
  }
}

sigset_t handledSignals() {
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, SIGINT);
  sigaddset(&set, SIGTERM);
  sigaddset(&set, SIGHUP);
  return set;
}

void waitForSignals() {
  const sigset_t set = handledSignals();
  int signal = 0;
  while (sigwait(&set, &signal) != 0) {
  }
  hookLock().lock();  // held until the process ends
  if (currentHook()) currentHook()();
  // The writer renames only under the lock taken here, so once it is
  // taken no output changes state: what the note lists is what is on disk.
  removeFilesInFlightForExit([signal] {
    outputLock().lock();  // held until the process ends
    noteLock().lock();
    const std::function<std::string()>& note = currentNote();
    const std::string line = (isatty(STDERR_FILENO) == 1 ? "\r\x1b[K" : "") +
                             std::string("skerrow: ") +
                             stopMessage(signal, note ? note() : std::string()) + "\n";
    ssize_t ignored = write(STDERR_FILENO, line.data(), line.size());
    (void)ignored;
    _exit(128 + signal);
  });
}

}  // namespace

void handleInterruptions() {
  // A reader that closes the log pipe must not end a run halfway through a
  // file: writes to the pipe fail instead, and the frames go on.
  signal(SIGPIPE, SIG_IGN);
  // Past a file size limit a write fails and is reported like a full disk,
  // instead of ending the run with the file in flight.
  signal(SIGXFSZ, SIG_IGN);
  const sigset_t set = handledSignals();
  pthread_sigmask(SIG_BLOCK, &set, nullptr);
  std::thread(waitForSignals).detach();
}

std::mutex& outputLock() {
  static auto* lock = new std::mutex;  // outlives every static user
  return *lock;
}

StopNote::StopNote(std::function<std::string()> note) {
  std::lock_guard<std::mutex> lock(noteLock());
  currentNote() = std::move(note);
}

StopNote::~StopNote() {
  std::lock_guard<std::mutex> lock(noteLock());
  currentNote() = nullptr;
}

StopHook::StopHook(std::function<void()> stop) {
  std::lock_guard<std::mutex> lock(hookLock());
  currentHook() = std::move(stop);
}

StopHook::~StopHook() {
  std::lock_guard<std::mutex> lock(hookLock());
  currentHook() = nullptr;
}

std::string stopMessage(int signal, const std::string& note) {
  const std::string text = std::string("stopped by ") + signalName(signal);
  return note.empty() ? text : text + "; " + note;
}

}  // namespace skerrow::files

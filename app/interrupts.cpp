#include "interrupts.h"

#include <pthread.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <thread>

#include "file_io.h"

namespace skerrow::app {

namespace {

// Written under the lock of the files in flight (see recordWrittenFrame).
std::vector<int>& writtenFrames() {
  static auto* frames = new std::vector<int>;
  return *frames;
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
  // The writer renames only under this lock, so once it is taken no frame
  // changes state: what is listed is what is on disk.
  removeFilesInFlightForExit([signal] {
    outputLock().lock();  // held until the process ends
    const std::string line = (isatty(STDERR_FILENO) == 1 ? "\r\x1b[K" : "") +
                             std::string("skerrow: ") + stopMessage(signal, writtenFrames()) + "\n";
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
  const sigset_t set = handledSignals();
  pthread_sigmask(SIG_BLOCK, &set, nullptr);
  std::thread(waitForSignals).detach();
}

std::mutex& outputLock() {
  static auto* lock = new std::mutex;  // outlives every static user
  return *lock;
}

void recordWrittenFrame(int frame) { writtenFrames().push_back(frame); }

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
    i = end + 1;
  }
  return text;
}

std::string stopMessage(int signal, const std::vector<int>& written) {
  std::string text = std::string("stopped by ") + signalName(signal) + "; ";
  if (written.empty()) return text + "no frames were written";
  std::vector<int> unique = written;
  std::sort(unique.begin(), unique.end());
  unique.erase(std::unique(unique.begin(), unique.end()), unique.end());
  return text + (unique.size() == 1 ? "frame " : "frames ") + compactFrameList(unique) +
         (unique.size() == 1 ? " was written" : " were written");
}

}  // namespace skerrow::app

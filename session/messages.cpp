/*
 * Sends each host message to the newest capture on the thread it arrives on or, when that thread
 * has none, to one process-wide printer. Captures stack per thread through previous_; the printer
 * is shared under a mutex. Creating a capture or setting a printer first installs the route.
 */
#include "session/messages.h"

#include <skhost/runtime.h>

#include <cstdio>
#include <mutex>
#include <utility>

namespace skerrow::session {

namespace {

thread_local MessageCapture* capturing = nullptr;

std::mutex& printerLock() {
  static auto* lock = new std::mutex;  // outlives every static user
  return *lock;
}
MessagePrinter& printer() {
  static auto* current = new MessagePrinter;
  return *current;
}

}  // namespace

struct MessageRouter {
  static void route(skhost::MessageKind kind, const std::string& text) {
    if (capturing) {
      capturing->messages_.push_back(text);
      return;
    }
    const char* prefix = kind == skhost::MessageKind::Error     ? "Error: "
                         : kind == skhost::MessageKind::Warning ? "Warning: "
                                                                : "";
    const std::string line = prefix + text;
    // Copied under the lock but called after its release, so a printer may itself call
    // setMessagePrinter without deadlocking on this non-recursive mutex.
    MessagePrinter print;
    {
      std::lock_guard<std::mutex> lock(printerLock());
      print = printer();
    }
    if (print) {
      print(line);
      return;
    }
    std::fprintf(stderr, "%s\n", line.c_str());
    std::fflush(stderr);
  }

  static void install() {
    static std::once_flag routed;
    std::call_once(routed, [] { skhost::setScriptOutput(route); });
  }
};

MessagePrinter setMessagePrinter(MessagePrinter replacement) {
  MessageRouter::install();
  std::lock_guard<std::mutex> lock(printerLock());
  return std::exchange(printer(), std::move(replacement));
}

MessageCapture::MessageCapture() : previous_(capturing) {
  MessageRouter::install();
  capturing = this;
}

// Captures must end on their own thread in reverse order of creation, or capturing would be left
// pointing at a destroyed one.
MessageCapture::~MessageCapture() { capturing = previous_; }

std::string MessageCapture::joined() const {
  std::string text;
  for (const std::string& m : messages_) text += "; " + m;
  return text;
}

}  // namespace skerrow::session

#pragma once
// The host's script output (the node's messages) in this process: kept by
// the call that caused them when it asks for them, printed otherwise.

#include <functional>
#include <string>
#include <vector>

namespace skerrow::session {

struct MessageRouter;

// Writes one finished line ("Error: ..." for an error) where the program
// wants its messages; the default writes it to standard error.
using MessagePrinter = std::function<void(const std::string& line)>;

// Routes the host's messages through this module from now on, and makes
// `printer` print those no capture keeps (an empty one restores the
// default). Returns the printer it replaces.
MessagePrinter setMessagePrinter(MessagePrinter printer);

// While one lives, the host's messages on its thread are kept by it rather
// than printed: a call's messages go into that call's error, not into
// another thread's.
class MessageCapture {
 public:
  MessageCapture();
  ~MessageCapture();
  MessageCapture(const MessageCapture&) = delete;
  MessageCapture& operator=(const MessageCapture&) = delete;

  const std::vector<std::string>& messages() const { return messages_; }
  // Each message after "; ", for the end of an error's text.
  std::string joined() const;

 private:
  friend struct MessageRouter;
  std::vector<std::string> messages_;
  MessageCapture* previous_;
};

}  // namespace skerrow::session

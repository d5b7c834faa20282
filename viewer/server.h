#pragma once
// The loopback server of a site: it listens on 127.0.0.1 only, answers
// nothing without the token its URL carries, and answers with a file of
// the site by its exact name, or not at all.

#include <memory>
#include <string>

#include "viewer/site.h"

namespace skerrow::viewer {

class Server {
 public:
  // The site must outlive the server.
  explicit Server(const Site& site);
  ~Server();
  Server(const Server&) = delete;
  Server& operator=(const Server&) = delete;

  // Makes a new token and binds 127.0.0.1:port; port 0 takes a free one.
  // False, with the reason, when it cannot.
  bool bind(int port, std::string* error);
  int port() const;
  const std::string& token() const;
  // "http://127.0.0.1:PORT/TOKEN/", the page.
  std::string url() const;

  // Answers requests until stop(), then true; at once when stop() came
  // first. False when the server could not go on (its socket failed).
  bool serve();
  // From any thread, at any time: makes serve() return once the requests
  // under way are answered, and waits until it has.
  void stop();

 private:
  struct State;
  std::unique_ptr<State> state_;
};

}  // namespace skerrow::viewer

#pragma once
// The loopback server of a site: it listens on 127.0.0.1 only, answers
// nothing without the token its URL carries, and answers with a file of
// the site by its exact name, or not at all. What a client may send is
// bounded before anything is routed: the size and count of a request's
// headers, the time it takes to send them, and the connections one client
// and all clients together may hold.

#include <cstddef>
#include <memory>
#include <string>

#include "viewer/site.h"

namespace skerrow::viewer {

struct ServerLimits {
  // A request's head (request line and headers) must fit in this memory;
  // past it the answer is 431 (or 414 for the line alone), and the
  // connection closes.
  std::size_t headBytes = 32 * 1024;
  std::size_t headers = 100;
  // From a connection's opening, or the end of its last answer, to the
  // end of the next request's head; a connection that takes longer is
  // closed. Also the longest a connection may go without any traffic.
  double headSeconds = 10;
  unsigned connections = 768;  // all clients together
  unsigned perClient = 384;    // from one address
};

class Server {
 public:
  // The site must outlive the server.
  explicit Server(const Site& site, const ServerLimits& limits = {});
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

  // Answers requests on the calling thread until stop(), then true; at
  // once when stop() came first. False when the server could not go on.
  bool serve();
  // From any thread, at any time: makes serve() return, closing every
  // connection (an answer under way is cut short), and waits until it has.
  void stop();

 private:
  struct State;
  std::unique_ptr<State> state_;
};

}  // namespace skerrow::viewer

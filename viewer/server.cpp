#include "viewer/server.h"

#include <httplib.h>
#include <sys/socket.h>

#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <string_view>

#include "viewer/token.h"

namespace skerrow::viewer {

namespace {

constexpr const char* kLoopback = "127.0.0.1";

void refuse(httplib::Response& res, int status, const char* text) {
  res.status = status;
  res.set_content(text, "text/plain; charset=utf-8");
}

// The library cuts ranges out as they are asked for, so one that reaches
// past the file is refused here, before it could be read.
bool rangesFit(const httplib::Ranges& ranges, std::size_t size) {
  const auto bytes = static_cast<ssize_t>(size);
  for (const auto& [first, last] : ranges) {
    const bool fits = first == -1 ? last > 0  // the last `last` bytes, at most all
                                  : first < bytes && last < bytes && (last == -1 || last >= first);
    if (!fits) return false;
  }
  return true;
}

}  // namespace

struct Server::State {
  explicit State(const Site& s) : site(s) {}

  // Every request ends here, before the library's own routing: only the
  // site's files are ever answered, by exact name.
  void answer(const httplib::Request& req, httplib::Response& res) const {
    std::string_view path = req.path;  // percent-decoded
    if (path.empty() || path[0] != '/') return refuse(res, 403, "forbidden\n");
    path.remove_prefix(1);
    const std::size_t slash = path.find('/');
    if (!sameToken(path.substr(0, slash), token)) return refuse(res, 403, "forbidden\n");
    if (slash == std::string_view::npos) {
      // The page's relative links need the slash.
      res.status = 301;
      res.set_header("Location", "/" + token + "/");
      return;
    }
    std::string_view name = path.substr(slash + 1);
    if (name.empty()) name = "index.html";
    if (req.method != "GET" && req.method != "HEAD") {
      res.set_header("Allow", "GET, HEAD");
      return refuse(res, 405, "only GET and HEAD\n");
    }
    const SiteFile* file = site.find(name);
    if (!file) return refuse(res, 404, "not found\n");
    if (!rangesFit(req.ranges, file->bytes.size())) {
      // No body: the library would cut the range out of it.
      res.status = 416;
      res.set_header("Content-Range", "bytes */" + std::to_string(file->bytes.size()));
      return;
    }
    if (file->bytes.empty()) {
      res.set_content("", std::string(file->type));
      return;
    }
    // Sent from where the bytes are kept, without a copy; a range (a frame
    // of a file of frames) is cut out by the library.
    const std::string_view bytes = file->bytes;
    res.set_content_provider(
        bytes.size(), std::string(file->type),
        [bytes](std::size_t offset, std::size_t length, httplib::DataSink& sink) {
          return sink.write(bytes.data() + offset, length);
        });
  }

  const Site& site;
  httplib::Server http;
  std::string token;
  int port = 0;

  std::mutex mutex;
  std::condition_variable ended;
  bool serving = false;
  bool stopping = false;
};

Server::Server(const Site& site) : state_(std::make_unique<State>(site)) {
  httplib::Server& http = state_->http;
  // Idle connections close soon, so that a stop need not wait long for them.
  http.set_keep_alive_timeout(1);
  http.set_keep_alive_max_count(1000);
  http.set_tcp_nodelay(true);
  // The library's default would let a second server share the port and
  // take some of the connections.
  http.set_socket_options([](int socket) {
    const int on = 1;
    setsockopt(socket, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
  });
  http.set_default_headers({{"Cache-Control", "no-store"},
                            {"X-Content-Type-Options", "nosniff"},
                            {"Referrer-Policy", "no-referrer"}});
  const State* state = state_.get();
  http.set_pre_routing_handler([state](const httplib::Request& req, httplib::Response& res) {
    state->answer(req, res);
    return httplib::Server::HandlerResponse::Handled;
  });
}

Server::~Server() { stop(); }

bool Server::bind(int port, std::string* error) {
  if (!newToken(&state_->token, error)) {
    *error = "cannot make the page's token: " + *error;
    return false;
  }
  errno = 0;
  const bool bound = port == 0 ? (state_->port = state_->http.bind_to_any_port(kLoopback)) > 0
                               : state_->http.bind_to_port(kLoopback, port);
  if (!bound) {
    const int why = errno;
    *error = std::string("cannot listen on ") + kLoopback + ":" + std::to_string(port) +
             (why != 0 ? std::string(": ") + std::strerror(why) : std::string());
    return false;
  }
  if (port != 0) state_->port = port;
  return true;
}

int Server::port() const { return state_->port; }

const std::string& Server::token() const { return state_->token; }

std::string Server::url() const {
  return std::string("http://") + kLoopback + ":" + std::to_string(state_->port) + "/" +
         state_->token + "/";
}

bool Server::serve() {
  {
    std::lock_guard<std::mutex> lock(state_->mutex);
    if (state_->stopping) return true;
    state_->serving = true;
  }
  const bool ended = state_->http.listen_after_bind();
  bool stopped = false;
  {
    std::lock_guard<std::mutex> lock(state_->mutex);
    state_->serving = false;
    stopped = state_->stopping;
  }
  state_->ended.notify_all();
  return ended || stopped;
}

void Server::stop() {
  std::unique_lock<std::mutex> lock(state_->mutex);
  state_->stopping = true;
  // The library ignores a stop that comes before its loop has begun, so
  // it is asked again until serve() has returned.
  while (state_->serving) {
    state_->http.stop();
    state_->ended.wait_for(lock, std::chrono::milliseconds(20));
  }
}

}  // namespace skerrow::viewer

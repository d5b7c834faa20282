// The site's server on GNU libmicrohttpd, run from the serving thread's own
// loop. The library bounds a request's head in memory, caps connections in
// all and per address, closes idle ones, and closes a connection whose
// request is refused before its body is read, so that a body is never
// taken for the next request. The loop adds what it lacks: a deadline for
// the whole head, which a client sending a byte now and then would
// otherwise never meet.
#include "viewer/server.h"

#include <arpa/inet.h>
#include <microhttpd.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstring>
#include <mutex>
#include <string_view>
#include <unordered_map>

#include "viewer/layout.h"
#include "viewer/page_files.h"
#include "viewer/token.h"

namespace skerrow::viewer {

namespace {

using Clock = std::chrono::steady_clock;

constexpr const char* kLoopback = "127.0.0.1";
// How often the loop looks at the heads under way, at the least.
constexpr int kLoopMilliseconds = 100;

std::string base64(const unsigned char* bytes, std::size_t size) {
  static const char kDigits[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string text;
  for (std::size_t i = 0; i < size; i += 3) {
    const unsigned n = (bytes[i] << 16) | (i + 1 < size ? bytes[i + 1] << 8 : 0) |
                       (i + 2 < size ? bytes[i + 2] : 0);
    text.push_back(kDigits[(n >> 18) & 63]);
    text.push_back(kDigits[(n >> 12) & 63]);
    text.push_back(i + 1 < size ? kDigits[(n >> 6) & 63] : '=');
    text.push_back(i + 2 < size ? kDigits[n & 63] : '=');
  }
  return text;
}

// The page may run its own files and nothing else: no script of another
// origin, no inline script but the page's own (its import map, by hash),
// no frame around it, no form sent anywhere.
std::string contentPolicy() {
  std::string scripts = "'self'";
  for (std::string_view hex : pageInlineScriptHashes()) {
    unsigned char digest[32];
    for (std::size_t i = 0; i < sizeof digest && 2 * i + 1 < hex.size(); ++i)
      digest[i] =
          static_cast<unsigned char>(std::stoi(std::string(hex.substr(2 * i, 2)), nullptr, 16));
    scripts += " 'sha256-" + base64(digest, sizeof digest) + "'";
  }
  return "default-src 'none'; script-src " + scripts +
         "; worker-src 'self'; connect-src 'self'; style-src 'self'; img-src 'self' data:; "
         "base-uri 'none'; form-action 'none'; frame-ancestors 'none'";
}

bool equalsIgnoringCase(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           return std::tolower(static_cast<unsigned char>(x)) ==
                  std::tolower(static_cast<unsigned char>(y));
         });
}

// A page of another site that a name resolves to this machine (DNS
// rebinding) sends its own host name: only the names of this address are
// answered.
bool hostIsOurs(const char* host, int port) {
  if (!host) return false;
  std::string_view name = host;
  const std::string suffix = ":" + std::to_string(port);
  if (name.size() > suffix.size() && name.substr(name.size() - suffix.size()) == suffix)
    name.remove_suffix(suffix.size());
  else if (port != 80)
    return false;
  return name == kLoopback || equalsIgnoringCase(name, "localhost");
}

bool parseOffset(std::string_view digits, std::size_t* value) {
  if (digits.empty() || digits.size() > 18) return false;
  *value = 0;
  for (char c : digits) {
    if (c < '0' || c > '9') return false;
    *value = *value * 10 + static_cast<std::size_t>(c - '0');
  }
  return true;
}

// One byte range of a file of `size` bytes: "bytes=F-L", "bytes=F-" or
// "bytes=-N". Anything else, several ranges among them, and a range that
// reaches past the file are refused: the page asks for one range that
// fits.
bool parseRange(std::string_view text, std::size_t size, std::size_t* first, std::size_t* last) {
  constexpr std::string_view kUnit = "bytes=";
  if (text.substr(0, kUnit.size()) != kUnit) return false;
  text.remove_prefix(kUnit.size());
  const std::size_t dash = text.find('-');
  if (dash == std::string_view::npos || size == 0) return false;
  const std::string_view from = text.substr(0, dash);
  const std::string_view to = text.substr(dash + 1);
  if (from.empty()) {
    std::size_t count = 0;
    if (!parseOffset(to, &count) || count == 0) return false;
    *first = size - std::min(count, size);
    *last = size - 1;
    return true;
  }
  if (!parseOffset(from, first) || *first >= size) return false;
  if (to.empty()) {
    *last = size - 1;
    return true;
  }
  return parseOffset(to, last) && *last >= *first && *last < size;
}

// A connection, as the loop keeps track of its heads.
struct Tracked {
  int fd = -1;
  Clock::time_point since;  // of the head now awaited
  bool inHead = true;
  bool closing = false;
};

}  // namespace

struct Server::State {
  State(const Site& s, const ServerLimits& l) : site(s), limits(l), policy(contentPolicy()) {}

  const Site& site;
  const ServerLimits limits;
  const std::string policy;
  std::string token;
  int port = 0;
  MHD_Daemon* daemon = nullptr;
  int wake = -1;  // an eventfd: stop() writes it

  // Touched only by the library's callbacks, on the serving thread.
  std::unordered_map<MHD_Connection*, Tracked> connections;

  std::mutex mutex;
  std::condition_variable ended;
  bool serving = false;
  bool stopping = false;

  void close() {
    if (daemon) MHD_stop_daemon(daemon);  // closes the listening socket and every connection
    daemon = nullptr;
    connections.clear();
  }

  MHD_Result send(MHD_Connection* connection, unsigned status, std::string_view body,
                  std::string_view type = "text/plain; charset=utf-8",
                  const std::string& range = std::string()) const {
    MHD_Response* response = MHD_create_response_from_buffer(
        body.size(), const_cast<char*>(body.data()), MHD_RESPMEM_PERSISTENT);
    if (!response) return MHD_NO;
    MHD_add_response_header(response, "Content-Type", std::string(type).c_str());
    MHD_add_response_header(response, "Cache-Control", "no-store");
    MHD_add_response_header(response, "X-Content-Type-Options", "nosniff");
    MHD_add_response_header(response, "Referrer-Policy", "no-referrer");
    MHD_add_response_header(response, "Cross-Origin-Resource-Policy", "same-origin");
    MHD_add_response_header(response, "Content-Security-Policy", policy.c_str());
    if (!range.empty()) MHD_add_response_header(response, "Content-Range", range.c_str());
    if (status == MHD_HTTP_METHOD_NOT_ALLOWED)
      MHD_add_response_header(response, "Allow", "GET, HEAD");
    if (status == MHD_HTTP_MOVED_PERMANENTLY)
      MHD_add_response_header(response, "Location", ("/" + token + "/").c_str());
    if (status == MHD_HTTP_OK || status == MHD_HTTP_PARTIAL_CONTENT)
      MHD_add_response_header(response, "Accept-Ranges", "bytes");
    const MHD_Result queued = MHD_queue_response(connection, status, response);
    MHD_destroy_response(response);
    return queued;
  }

  // The head is whole: everything that can be refused without a look at
  // the site is refused now, on the first call, which makes the library
  // close the connection after the refusal without reading a body. Every
  // refusal before the token is the same 403.
  MHD_Result screen(MHD_Connection* connection, const char* url) {
    const auto tracked = connections.find(connection);
    if (tracked != connections.end()) tracked->second.inHead = false;
    const int headers = MHD_get_connection_values(connection, MHD_HEADER_KIND, nullptr, nullptr);
    if (headers < 0 || static_cast<std::size_t>(headers) > limits.headers)
      return send(connection, MHD_HTTP_REQUEST_HEADER_FIELDS_TOO_LARGE, "too many headers\n");
    if (!hostIsOurs(MHD_lookup_connection_value(connection, MHD_HEADER_KIND, "Host"), port) ||
        !tokenOf(url))
      return send(connection, MHD_HTTP_FORBIDDEN, "forbidden\n");
    const char* length = MHD_lookup_connection_value(connection, MHD_HEADER_KIND, "Content-Length");
    if ((length && std::string_view(length) != "0") ||
        MHD_lookup_connection_value(connection, MHD_HEADER_KIND, "Transfer-Encoding"))
      return send(connection, MHD_HTTP_CONTENT_TOO_LARGE, "no request here has a body\n");
    return MHD_YES;
  }

  // Whether the URL starts with the token, as a whole path segment.
  bool tokenOf(std::string_view path) const {
    if (path.empty() || path[0] != '/') return false;
    path.remove_prefix(1);
    return sameToken(path.substr(0, path.find('/')), token);
  }

  // Every request ends here: only the site's files are ever answered, by
  // exact name.
  MHD_Result answer(MHD_Connection* connection, std::string_view method, std::string_view path) {
    const std::size_t slash = path.find('/', 1);
    if (slash == std::string_view::npos)  // the page's relative links need the slash
      return send(connection, MHD_HTTP_MOVED_PERMANENTLY, "");
    if (method != "GET" && method != "HEAD")
      return send(connection, MHD_HTTP_METHOD_NOT_ALLOWED, "only GET and HEAD\n");
    std::string_view name = path.substr(slash + 1);
    if (name.empty()) name = kPageFile;
    const SiteFile* file = site.find(name);
    if (!file) return send(connection, MHD_HTTP_NOT_FOUND, "not found\n");
    const std::string size = std::to_string(file->bytes.size());
    const char* range = MHD_lookup_connection_value(connection, MHD_HEADER_KIND, "Range");
    if (!range) return send(connection, MHD_HTTP_OK, file->bytes, file->type);
    std::size_t first = 0, last = 0;
    if (!parseRange(range, file->bytes.size(), &first, &last))
      return send(connection, MHD_HTTP_RANGE_NOT_SATISFIABLE, "", "text/plain; charset=utf-8",
                  "bytes */" + size);
    // Sent from where the bytes are kept, without a copy.
    return send(connection, MHD_HTTP_PARTIAL_CONTENT, file->bytes.substr(first, last - first + 1),
                file->type,
                "bytes " + std::to_string(first) + "-" + std::to_string(last) + "/" + size);
  }

  // Closes the connections whose head is overdue; the library notices at
  // once and lets them go.
  void closeSlowHeads() {
    const auto now = Clock::now();
    const auto deadline = std::chrono::duration<double>(limits.headSeconds);
    for (auto& [connection, tracked] : connections)
      if (tracked.inHead && !tracked.closing && now - tracked.since > deadline) {
        shutdown(tracked.fd, SHUT_RDWR);
        tracked.closing = true;
      }
  }

  static MHD_Result onRequest(void* self, MHD_Connection* connection, const char* url,
                              const char* method, const char*, const char*, std::size_t* uploaded,
                              void** request) {
    State& state = *static_cast<State*>(self);
    static int screened;  // the mark of a request that passed screen()
    if (*request == nullptr) {
      *request = &screened;
      return state.screen(connection, url);
    }
    if (*uploaded != 0) return MHD_NO;  // screen() refused every body
    return state.answer(connection, method, url);
  }

  static void onConnection(void* self, MHD_Connection* connection, void**,
                           MHD_ConnectionNotificationCode code) {
    State& state = *static_cast<State*>(self);
    if (code == MHD_CONNECTION_NOTIFY_CLOSED) {
      state.connections.erase(connection);
      return;
    }
    const MHD_ConnectionInfo* info =
        MHD_get_connection_info(connection, MHD_CONNECTION_INFO_CONNECTION_FD);
    Tracked tracked;
    tracked.fd = info ? info->connect_fd : -1;
    tracked.since = Clock::now();
    state.connections[connection] = tracked;
  }

  // An answer is sent: the deadline of the next head starts.
  static void onCompleted(void* self, MHD_Connection* connection, void**,
                          MHD_RequestTerminationCode) {
    State& state = *static_cast<State*>(self);
    const auto tracked = state.connections.find(connection);
    if (tracked == state.connections.end()) return;
    tracked->second.inHead = true;
    tracked->second.since = Clock::now();
  }
};

Server::Server(const Site& site, const ServerLimits& limits)
    : state_(std::make_unique<State>(site, limits)) {}

Server::~Server() {
  stop();
  if (state_->wake >= 0) ::close(state_->wake);
}

bool Server::bind(int port, std::string* error) {
  State& state = *state_;
  if (!newToken(&state.token, error)) {
    *error = "cannot make the page's token: " + *error;
    return false;
  }
  const auto failed = [&](const char* what, int why) {
    *error = std::string(what) + " " + kLoopback + ":" + std::to_string(port) + ": " +
             std::strerror(why);
    return false;
  };
  const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  if (fd < 0) return failed("cannot listen on", errno);
  // A port left in TIME_WAIT by an earlier run can be taken again; one
  // that another server listens on cannot.
  const int on = 1;
  setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(static_cast<std::uint16_t>(port));
  inet_pton(AF_INET, kLoopback, &address.sin_addr);
  socklen_t length = sizeof address;
  if (::bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0 ||
      listen(fd, 128) != 0 ||
      getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
    const int why = errno;
    ::close(fd);
    return failed("cannot listen on", why);
  }
  state.port = ntohs(address.sin_port);
  state.wake = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  const ServerLimits& limits = state.limits;
  state.daemon = MHD_start_daemon(
      MHD_USE_EPOLL, 0, nullptr, nullptr, &State::onRequest, &state, MHD_OPTION_LISTEN_SOCKET, fd,
      MHD_OPTION_CONNECTION_MEMORY_LIMIT, limits.headBytes, MHD_OPTION_CONNECTION_LIMIT,
      limits.connections, MHD_OPTION_PER_IP_CONNECTION_LIMIT, limits.perClient,
      MHD_OPTION_CONNECTION_TIMEOUT, static_cast<unsigned>(std::max(1.0, limits.headSeconds + 0.5)),
      MHD_OPTION_NOTIFY_CONNECTION, &State::onConnection, &state, MHD_OPTION_NOTIFY_COMPLETED,
      &State::onCompleted, &state, MHD_OPTION_STRICT_FOR_CLIENT, 1, MHD_OPTION_END);
  if (!state.daemon || state.wake < 0) {
    const int why = errno;
    if (!state.daemon) ::close(fd);
    return failed("cannot serve on", why != 0 ? why : ENOMEM);
  }
  return true;
}

int Server::port() const { return state_->port; }

const std::string& Server::token() const { return state_->token; }

std::string Server::url() const {
  return std::string("http://") + kLoopback + ":" + std::to_string(state_->port) + "/" +
         state_->token + "/";
}

bool Server::serve() {
  State& state = *state_;
  {
    std::lock_guard<std::mutex> lock(state.mutex);
    if (state.stopping || !state.daemon) return state.stopping;
    state.serving = true;
  }
  const MHD_DaemonInfo* info = MHD_get_daemon_info(state.daemon, MHD_DAEMON_INFO_EPOLL_FD);
  bool good = info != nullptr;
  while (good) {
    int wait = kLoopMilliseconds;
    MHD_UNSIGNED_LONG_LONG due = 0;
    if (MHD_get_timeout(state.daemon, &due) == MHD_YES)
      wait = static_cast<int>(std::min<MHD_UNSIGNED_LONG_LONG>(due, kLoopMilliseconds));
    pollfd events[2] = {{info->epoll_fd, POLLIN, 0}, {state.wake, POLLIN, 0}};
    if (poll(events, 2, wait) < 0 && errno != EINTR) {
      good = false;
      break;
    }
    if (events[1].revents != 0) break;
    good = MHD_run(state.daemon) == MHD_YES;
    state.closeSlowHeads();
  }
  std::lock_guard<std::mutex> lock(state.mutex);
  state.close();
  state.serving = false;
  state.ended.notify_all();
  return good || state.stopping;
}

void Server::stop() {
  State& state = *state_;
  std::unique_lock<std::mutex> lock(state.mutex);
  state.stopping = true;
  if (state.wake >= 0) {
    const std::uint64_t one = 1;
    ssize_t ignored = write(state.wake, &one, sizeof one);
    (void)ignored;
  }
  state.ended.wait(lock, [&state] { return !state.serving; });
  state.close();
}

}  // namespace skerrow::viewer

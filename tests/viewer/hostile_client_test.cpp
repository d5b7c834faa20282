// The server against clients that mean harm, sent as raw bytes from a
// bounded client on the loopback address: heads too large or too slow, a
// body where none belongs, pipelined requests, floods of connections,
// several ranges, other hosts and requests that would be answered before
// the token. Each case bounds what it sends in bytes and in time, and
// checks the answers, how long they took and what they cost the process in
// memory.

#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <functional>
#include <memory>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "http_client.h"
#include "viewer/server.h"

namespace skerrow::viewer {
namespace {

using Clock = std::chrono::steady_clock;

double secondsSince(Clock::time_point start) {
  return std::chrono::duration<double>(Clock::now() - start).count();
}

// The resident memory of this process, server and client together.
double residentMegabytes() {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line))
    if (line.rfind("VmRSS:", 0) == 0) return std::stod(line.substr(6)) / 1024.0;
  return 0.0;
}

// One answer as it came: its status line's code, its headers, its body.
struct RawAnswer {
  int status = 0;
  std::string head;
  std::string body;
  std::size_t declared = 0;  // its Content-Length
};

// A connection that sends bytes as given and reads whatever comes back,
// never for longer than its deadline.
class RawClient {
 public:
  explicit RawClient(int port) : fd_(connectTo("127.0.0.1", port)) {
    if (fd_ < 0) throw std::runtime_error("cannot connect");
    // A server that neither reads nor closes holds a send up this long.
    const timeval bound{2, 0};
    setsockopt(fd_, SOL_SOCKET, SO_SNDTIMEO, &bound, sizeof bound);
  }
  ~RawClient() {
    if (fd_ >= 0) close(fd_);
  }
  RawClient(const RawClient&) = delete;
  RawClient& operator=(const RawClient&) = delete;

  // Sends `bytes`; how many the kernel took before the server closed (or
  // stopped reading for the bound).
  std::size_t send(const std::string& bytes) {
    std::size_t sent = 0;
    while (sent < bytes.size()) {
      const ssize_t n = ::send(fd_, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
      if (n <= 0) break;
      sent += static_cast<std::size_t>(n);
    }
    return sent;
  }

  // Reads until the server closes, `limit` bytes came, or `seconds` passed.
  // Whether the server closed.
  bool read(double seconds, std::size_t limit = 1 << 24) {
    const auto start = Clock::now();
    char buffer[1 << 16];
    while (received_.size() < limit) {
      const double left = seconds - secondsSince(start);
      if (left <= 0) return false;
      pollfd ready{fd_, POLLIN, 0};
      if (poll(&ready, 1, static_cast<int>(left * 1000) + 1) <= 0) continue;
      const ssize_t n = recv(fd_, buffer, sizeof buffer, 0);
      if (n <= 0) return true;  // closed, or reset
      received_.append(buffer, static_cast<std::size_t>(n));
    }
    return false;
  }

  // The answers read so far, in order; the body of each by its length
  // (none after a HEAD: `heads` lists which answers are to one).
  std::vector<RawAnswer> answers(const std::vector<bool>& heads = {}) const {
    std::vector<RawAnswer> found;
    std::size_t at = 0;
    while (at < received_.size()) {
      const std::size_t end = received_.find("\r\n\r\n", at);
      if (end == std::string::npos || received_.compare(at, 5, "HTTP/") != 0) break;
      RawAnswer answer;
      answer.head = received_.substr(at, end + 4 - at);
      answer.status = std::atoi(answer.head.c_str() + answer.head.find(' ') + 1);
      const std::size_t length = answer.head.find("Content-Length: ");
      if (length != std::string::npos)
        answer.declared = std::stoull(answer.head.substr(length + 16));
      const bool head = found.size() < heads.size() && heads[found.size()];
      const std::size_t bodyBytes = head ? 0 : answer.declared;
      answer.body = received_.substr(end + 4, bodyBytes);
      at = end + 4 + answer.body.size();
      found.push_back(std::move(answer));
    }
    return found;
  }

  const std::string& received() const { return received_; }

 private:
  int fd_ = -1;
  std::string received_;
};

// Public: the cases' requests are made from the fixture.
class HostileClientTest : public testing::Test {
 public:
  void start(const ServerLimits& limits = {}) {
    std::mt19937 random(11);
    frames_.resize(1 << 20);
    for (char& c : frames_) c = static_cast<char>(random());
    site_.add("index.html", "<!DOCTYPE html><title>the page</title>");
    site_.add("scene.json", "{\"secret\": \"what the inputs hold\"}");
    site_.add("frames/0.bin", frames_);
    server_ = std::make_unique<Server>(site_, limits);
    std::string error;
    ASSERT_TRUE(server_->bind(0, &error)) << error;
    served_ = std::thread([this] { ended_ = server_->serve(); });
    token_ = "/" + server_->token();
    host_ = "Host: 127.0.0.1:" + std::to_string(server_->port()) + "\r\n";
  }
  void TearDown() override {
    if (server_) server_->stop();
    if (served_.joinable()) served_.join();
  }

  int port() const { return server_->port(); }
  // A whole GET of `target` on this server.
  std::string get(const std::string& target, const std::string& extra = "") const {
    return "GET " + target + " HTTP/1.1\r\n" + host_ + extra + "\r\n";
  }
  // Whether the page is still served to a client that asks plainly.
  bool pageServed(double seconds) const {
    RawClient client(port());
    client.send(get(token_ + "/", "Connection: close\r\n"));
    client.read(seconds);
    const std::vector<RawAnswer> answers = client.answers();
    return answers.size() == 1 && answers[0].status == 200 &&
           answers[0].body == "<!DOCTYPE html><title>the page</title>";
  }

  std::string frames_;
  Site site_;
  std::unique_ptr<Server> server_;
  std::thread served_;
  bool ended_ = false;
  std::string token_;
  std::string host_;
};

// Requests sent whole in one write, and what must come back: the statuses
// in order, then (with `closes`) the connection closed, all within a
// second; no answer may carry the site's data unless it is asked for with
// the token.
TEST_F(HostileClientTest, AnswersEachRequestAsItShouldAndNoMore) {
  start();
  const std::string page = "<!DOCTYPE html><title>the page</title>";
  const std::string port = std::to_string(this->port());
  const std::string token = token_;
  const struct Case {
    const char* what;
    std::function<std::string(const HostileClientTest&)> request;
    std::vector<int> statuses;
    bool closes;
    std::vector<std::string> bodies;  // of the answers, where given
  } cases[] = {
      {"101 headers",
       [](const HostileClientTest& t) {
         std::string extra;
         for (int i = 0; i < 101; ++i) extra += "X-" + std::to_string(i) + ": 1\r\n";
         return t.get(t.token_ + "/", extra);
       },
       {431},
       true,
       {}},
      {"100 headers are fine",
       [](const HostileClientTest& t) {
         std::string extra = "Connection: close\r\n";
         for (int i = 0; i < 98; ++i) extra += "X-" + std::to_string(i) + ": 1\r\n";
         return t.get(t.token_ + "/", extra);
       },
       {200},
       true,
       {page}},
      {"a header of 40 KiB",
       [](const HostileClientTest& t) {
         return t.get(t.token_ + "/", "X-Big: " + std::string(40 << 10, 'a') + "\r\n");
       },
       {431},
       true,
       {}},
      {"a request line of 40 KiB",
       [](const HostileClientTest& t) {
         return t.get(t.token_ + "/" + std::string(40 << 10, 'a'));
       },
       {414},
       true,
       {}},
      {"a body after the headers is not read as the next request",
       [](const HostileClientTest& t) {
         const std::string inner = t.get(t.token_ + "/scene.json");
         return "POST " + t.token_ + "/ HTTP/1.1\r\n" + t.host_ +
                "Content-Length: " + std::to_string(inner.size()) + "\r\n\r\n" + inner;
       },
       {413},
       true,
       {}},
      {"a chunked body, likewise",
       [](const HostileClientTest& t) {
         const std::string inner = t.get(t.token_ + "/scene.json");
         char size[16];
         std::snprintf(size, sizeof size, "%zx", inner.size());
         return "GET " + t.token_ + "/ HTTP/1.1\r\n" + t.host_ +
                "Transfer-Encoding: chunked\r\n\r\n" + size + "\r\n" + inner + "\r\n0\r\n\r\n";
       },
       {413},
       true,
       {}},
      {"a body without the token",
       [](const HostileClientTest& t) {
         return "POST / HTTP/1.1\r\n" + t.host_ + "Content-Length: 5\r\n\r\nhello" +
                t.get(t.token_ + "/scene.json");
       },
       {403},
       true,
       {}},
      {"pipelined GETs, answered in order",
       [](const HostileClientTest& t) {
         return t.get(t.token_ + "/") + t.get(t.token_ + "/scene.json") +
                t.get(t.token_ + "/index.html", "Connection: close\r\n");
       },
       {200, 200, 200},
       true,
       {page, "{\"secret\": \"what the inputs hold\"}", page}},
      {"several ranges",
       [](const HostileClientTest& t) {
         return t.get(t.token_ + "/frames/0.bin", "Range: bytes=5-,0-0\r\nConnection: close\r\n");
       },
       {416},
       true,
       {""}},
      {"overlapping ranges",
       [](const HostileClientTest& t) {
         return t.get(t.token_ + "/frames/0.bin",
                      "Range: bytes=0-1048575,0-1048575,0-1048575\r\nConnection: close\r\n");
       },
       {416},
       true,
       {""}},
      {"a range in another unit",
       [](const HostileClientTest& t) {
         return t.get(t.token_ + "/frames/0.bin", "Range: items=0-1\r\nConnection: close\r\n");
       },
       {416},
       true,
       {""}},
      {"one range",
       [](const HostileClientTest& t) {
         return t.get(t.token_ + "/frames/0.bin", "Range: bytes=5-9\r\nConnection: close\r\n");
       },
       {206},
       true,
       {}},
      {"another host's name",
       [port](const HostileClientTest& t) {
         return "GET " + t.token_ + "/ HTTP/1.1\r\nHost: rebound.example:" + port + "\r\n\r\n";
       },
       {403},
       true,
       {}},
      {"our address on another port",
       [](const HostileClientTest& t) {
         return "GET " + t.token_ + "/ HTTP/1.1\r\nHost: 127.0.0.1:1\r\n\r\n";
       },
       {403},
       true,
       {}},
      {"localhost and the port",
       [port](const HostileClientTest& t) {
         return "GET " + t.token_ + "/ HTTP/1.1\r\nHost: LocalHost:" + port +
                "\r\nConnection: close\r\n\r\n";
       },
       {200},
       true,
       {page}},
      {"no host",
       [](const HostileClientTest& t) { return "GET " + t.token_ + "/ HTTP/1.1\r\n\r\n"; },
       {400},
       true,
       {}},
      {"Expect: 100-continue without the token",
       [](const HostileClientTest& t) {
         return "POST / HTTP/1.1\r\n" + t.host_ +
                "Expect: 100-continue\r\nContent-Length: 1000\r\n\r\n";
       },
       {403},
       true,
       {}},
      {"a range past the end without the token",
       [](const HostileClientTest& t) {
         return t.get("/frames/0.bin", "Range: bytes=99999999-\r\n");
       },
       {403},
       true,
       {}},
      {"several ranges without the token",
       [](const HostileClientTest& t) { return t.get("/frames/0.bin", "Range: bytes=0-0,5-\r\n"); },
       {403},
       true,
       {}},
      {"a malformed request line",
       [](const HostileClientTest&) { return std::string("GARBAGE\r\n\r\n"); },
       {},
       true,
       {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const double before = residentMegabytes();
    const auto start = Clock::now();
    RawClient client(this->port());
    client.send(c.request(*this));
    const bool closed = client.read(1.0);
    const double seconds = secondsSince(start);
    const std::vector<RawAnswer> answers = client.answers();
    std::vector<int> statuses;
    for (const RawAnswer& answer : answers) statuses.push_back(answer.status);
    EXPECT_EQ(statuses, c.statuses) << client.received().substr(0, 400);
    EXPECT_EQ(closed, c.closes);
    EXPECT_LT(seconds, 1.0);
    EXPECT_LT(residentMegabytes() - before, 16.0);
    for (std::size_t i = 0; i < answers.size(); ++i) {
      const RawAnswer& answer = answers[i];
      // What was declared is what was sent.
      EXPECT_EQ(answer.body.size(), answer.declared) << i;
      if (i < c.bodies.size()) {
        EXPECT_EQ(answer.body, c.bodies[i]) << i;
      }
      if (answer.status >= 400) {
        EXPECT_EQ(answer.body.find("secret"), std::string::npos) << i;
        EXPECT_EQ(answer.head.find("HTTP/1.1 100"), std::string::npos) << i;
      }
    }
    if (c.statuses == std::vector<int>{206}) {
      ASSERT_EQ(answers.size(), 1u);
      EXPECT_EQ(answers[0].body, frames_.substr(5, 5));
      EXPECT_NE(answers[0].head.find("Content-Range: bytes 5-9/1048576"), std::string::npos);
    }
    if (c.statuses == std::vector<int>{416}) {
      ASSERT_EQ(answers.size(), 1u);
      EXPECT_NE(answers[0].head.find("Content-Range: bytes */1048576"), std::string::npos);
    }
  }
  EXPECT_TRUE(pageServed(1.0));
}

// Floods: a request whose head or body goes on and on, from several
// clients at once. Each is cut off after a few kilobytes of head, or a
// refusal of its body, and costs the process next to nothing.
TEST_F(HostileClientTest, FloodsAreCutOffEarlyAndCostLittleMemory) {
  start();
  // 16 MB of headers of six bytes each, sent a thousand at a time.
  std::string tiny;
  for (int i = 0; i < 1024; ++i) tiny += "a: b\r\n";
  const struct Flood {
    const char* what;
    std::string head;
    std::string chunk;
    std::size_t chunks;
    int clients;
    int status;
  } floods[] = {
      {"a POST of 400 MiB without the token",
       "POST / HTTP/1.1\r\n" + host_ + "Content-Length: 419430400\r\n\r\n",
       std::string(1 << 20, 'a'), 400, 6, 403},
      {"a POST of 400 MiB with the token",
       "POST " + token_ + "/ HTTP/1.1\r\n" + host_ + "Content-Length: 419430400\r\n\r\n",
       std::string(1 << 20, 'a'), 400, 6, 413},
      {"16 MB of tiny headers", "GET " + token_ + "/ HTTP/1.1\r\n" + host_, tiny, 2731, 6, 431},
  };
  for (const Flood& flood : floods) {
    SCOPED_TRACE(flood.what);
    const double before = residentMegabytes();
    const auto start = Clock::now();
    std::vector<std::size_t> taken(flood.clients, 0);
    std::vector<std::string> received(flood.clients);
    std::vector<std::thread> clients;
    for (int k = 0; k < flood.clients; ++k)
      clients.emplace_back([&, k] {
        RawClient client(port());
        taken[k] = client.send(flood.head);
        for (std::size_t i = 0; i < flood.chunks && secondsSince(start) < 3.0; ++i) {
          const std::size_t sent = client.send(flood.chunk);
          taken[k] += sent;
          if (sent < flood.chunk.size()) break;
        }
        client.read(1.0);
        received[k] = client.received();
      });
    for (std::thread& client : clients) client.join();
    EXPECT_LT(secondsSince(start), 4.0);
    EXPECT_LT(residentMegabytes() - before, 32.0);
    for (int k = 0; k < flood.clients; ++k) {
      // The kernel's buffers take some; the server stops reading at once.
      EXPECT_LT(taken[k], std::size_t(32) << 20) << k;
      // A reset may come before the answer can be read; an answer is the
      // refusal.
      if (!received[k].empty()) {
        EXPECT_EQ(received[k].substr(0, 12), "HTTP/1.1 " + std::to_string(flood.status)) << k;
      }
    }
  }
  EXPECT_TRUE(pageServed(1.0));
}

// A head sent a byte at a time is closed at its deadline, answered or not;
// so is a connection that sends nothing at all.
TEST_F(HostileClientTest, AHeadTooSlowIsClosedAtItsDeadline) {
  ServerLimits limits;
  limits.headSeconds = 0.6;
  start(limits);
  const std::string request = get(token_ + "/", "X-Pad: " + std::string(100, 'a') + "\r\n");
  for (const bool trickle : {true, false}) {
    SCOPED_TRACE(trickle ? "a byte every 50 ms" : "nothing at all");
    const auto start = Clock::now();
    RawClient client(port());
    bool closed = false;
    for (std::size_t i = 0; i < request.size() && !closed && secondsSince(start) < 3.0; ++i) {
      if (trickle) client.send(request.substr(i, 1));
      closed = client.read(0.05);
    }
    const double seconds = secondsSince(start);
    EXPECT_TRUE(closed);
    EXPECT_GT(seconds, 0.5);
    EXPECT_LT(seconds, 1.5);
    EXPECT_EQ(client.received().find("the page"), std::string::npos);
  }
  // A kept connection's next head has a deadline of its own.
  RawClient kept(port());
  kept.send(get(token_ + "/"));
  EXPECT_FALSE(kept.read(0.3));
  ASSERT_EQ(kept.answers().size(), 1u);
  EXPECT_EQ(kept.answers()[0].status, 200);
  EXPECT_TRUE(kept.read(1.5));
}

// 200 clients in the middle of their heads hold no one else up.
TEST_F(HostileClientTest, ThePageIsServedWhile200SlowClientsAreConnected) {
  start();
  std::vector<std::unique_ptr<RawClient>> slow;
  for (int i = 0; i < 200; ++i) {
    slow.push_back(std::make_unique<RawClient>(port()));
    slow.back()->send("GET " + token_ + "/ HTTP/1.1\r\nX-Slow: ");
  }
  const auto start = Clock::now();
  EXPECT_TRUE(pageServed(1.0));
  EXPECT_LT(secondsSince(start), 0.5);
}

// One address may hold only so many connections: the one past the cap is
// closed unanswered, and once one of them goes, another is answered.
TEST_F(HostileClientTest, ConnectionsPastTheCapOfOneClientAreClosed) {
  ServerLimits limits;
  limits.perClient = 4;
  limits.headSeconds = 1.0;
  start(limits);
  std::vector<std::unique_ptr<RawClient>> held;
  for (int i = 0; i < 4; ++i) {
    held.push_back(std::make_unique<RawClient>(port()));
    held.back()->send("GET ");
  }
  RawClient over(port());
  over.send(get(token_ + "/"));
  EXPECT_TRUE(over.read(1.0));
  EXPECT_TRUE(over.answers().empty()) << over.received();
  held.pop_back();
  // The server sees the close on one of its next turns; on a busy machine
  // (two cores under a sanitizer) the library may take it only when the
  // head's deadline ends the connection. Either way a place comes free.
  bool served = false;
  const auto since = Clock::now();
  while (!served && secondsSince(since) < 5.0) {
    served = pageServed(0.5);
    if (!served) std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  EXPECT_TRUE(served);
}

// Past the cap of all clients, a new connection waits for a place rather
// than being answered or dropped.
TEST_F(HostileClientTest, ConnectionsPastTheCapOfAllWaitForAPlace) {
  ServerLimits limits;
  limits.connections = 4;
  start(limits);
  std::vector<std::unique_ptr<RawClient>> held;
  for (int i = 0; i < 4; ++i) {
    held.push_back(std::make_unique<RawClient>(port()));
    held.back()->send("GET ");
  }
  RawClient waiting(port());
  waiting.send(get(token_ + "/", "Connection: close\r\n"));
  EXPECT_FALSE(waiting.read(0.3));
  EXPECT_TRUE(waiting.received().empty());
  held.clear();
  EXPECT_TRUE(waiting.read(1.0));
  ASSERT_EQ(waiting.answers().size(), 1u);
  EXPECT_EQ(waiting.answers()[0].status, 200);
}

// A stop ends the serving within a second whatever the clients are doing:
// one trickling its head, one taking a large answer slowly.
TEST_F(HostileClientTest, AStopEndsTheServingAtOnceWhileClientsHangOn) {
  start();
  RawClient trickling(port());
  trickling.send("GET " + token_ + "/ HTTP/1.1\r\nX-");
  // 32 MiB asked for and not read: more than the sockets' buffers hold.
  RawClient reading(port());
  std::string asks;
  for (int i = 0; i < 32; ++i) asks += get(token_ + "/frames/0.bin");
  reading.send(asks);
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  const auto start = Clock::now();
  server_->stop();
  served_.join();
  EXPECT_LT(secondsSince(start), 1.0);
  EXPECT_TRUE(ended_);
  EXPECT_TRUE(trickling.read(1.0));
  EXPECT_TRUE(reading.read(1.0, std::size_t(64) << 20));
  EXPECT_LT(reading.received().size(), std::size_t(32) << 20);
}

}  // namespace
}  // namespace skerrow::viewer

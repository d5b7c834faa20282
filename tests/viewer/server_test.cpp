// The loopback server: it answers its site's files by exact name to whoever
// has the token, refuses everything else, listens on 127.0.0.1 alone, and
// stops cleanly.

#include "viewer/server.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdio>
#include <fstream>
#include <random>
#include <sstream>
#include <string>
#include <thread>

#include "http_client.h"
#include "temp_dir.h"

namespace skerrow::viewer {
namespace {

// Each test gets its own server on its own port, serving three files from a second thread while
// the test acts as the client. `token_` carries its leading slash, so a target is `token_` plus
// "/name".
class ServerTest : public testing::Test {
 protected:
  void SetUp() override {
    // The fixed seed gives the same bytes in every run. The size matters too: the range test below
    // counts on a file of exactly 5000000 bytes.
    std::mt19937 random(7);
    frames_.resize(5 * 1000 * 1000);
    for (char& c : frames_) c = static_cast<char>(random());
    site_.add("index.html", "<!DOCTYPE html><title>the page</title>");
    site_.add("scene.json", "{\"secret\": \"what the inputs hold\"}");
    site_.add("frames/0.bin", frames_);
    server_ = std::make_unique<Server>(site_);
    std::string error;
    // Port 0 lets the system pick a free one, so tests can run side by side. Binding happens here,
    // before the thread starts, so that port() is known once the setup returns.
    ASSERT_TRUE(server_->bind(0, &error)) << error;
    served_ = std::thread([this] { ended_ = server_->serve(); });
    token_ = "/" + server_->token();
  }
  void TearDown() override {
    // The stop must come before the join, which would otherwise wait for a serve() that never
    // returns. A test may have stopped and joined already, and a failed setup never starts the
    // thread; joinable() covers both.
    server_->stop();
    if (served_.joinable()) served_.join();
  }

  int port() const { return server_->port(); }

  std::string frames_;
  Site site_;
  std::unique_ptr<Server> server_;
  std::thread served_;
  // Written by the serving thread, so a test may read it only after joining `served_`.
  bool ended_ = false;
  std::string token_;
};

TEST_F(ServerTest, AnswersItsFilesByNameToTheToken) {
  EXPECT_EQ(server_->url(), "http://127.0.0.1:" + std::to_string(port()) + token_ + "/");
  for (const std::string& target : {token_ + "/", token_ + "/index.html"}) {
    const HttpAnswer page = httpGet(port(), target);
    EXPECT_EQ(page.status, 200) << target;
    EXPECT_EQ(page.body, "<!DOCTYPE html><title>the page</title>");
    EXPECT_EQ(page.header("content-type"), "text/html; charset=utf-8");
    EXPECT_EQ(page.header("cache-control"), "no-store");
    EXPECT_EQ(page.header("referrer-policy"), "no-referrer");
  }
  const HttpAnswer frames = httpGet(port(), token_ + "/frames/0.bin");
  EXPECT_EQ(frames.status, 200);
  EXPECT_EQ(frames.header("content-type"), "application/octet-stream");
  // Compared inside EXPECT_TRUE so that a mismatch prints a size and not five million bytes.
  EXPECT_TRUE(frames.body == frames_) << frames.body.size() << " bytes";
  // Without the closing slash a browser would resolve the page's relative names against the root
  // and lose the token, hence the redirect.
  const HttpAnswer bare = httpGet(port(), token_);
  EXPECT_EQ(bare.status, 301);
  EXPECT_EQ(bare.header("location"), token_ + "/");
}

TEST_F(ServerTest, RefusesRequestsWithoutTheTokenAndPathsOutsideTheSite) {
  TempDir dir;
  // The file really exists beside the site, so an answer that reached it would show its text.
  dir.write("outside.txt", "outside the site");
  const std::string token = token_.substr(1);
  // The token backwards has the right length and the right digits, only in another order.
  const std::string other = std::string(token.rbegin(), token.rend());
  // In turn: no token, a token reordered, cut short or too long, one that is not first in the
  // path, parent folders written plainly, percent-encoded or encoded twice (%252e decodes to %2e),
  // absolute paths, and names close to real ones. Several would lead back to scene.json if dots
  // were resolved; they are refused because a name has to match exactly.
  const std::string targets[] = {
      "/",
      "/index.html",
      "/scene.json",
      "/" + other + "/index.html",
      token_.substr(0, token_.size() - 1) + "/index.html",
      token_ + "0/index.html",
      "/%2e%2e" + token_ + "/index.html",
      "/index.html" + token_,
      token_ + "/..",
      token_ + "/../" + token + "/scene.json",
      token_ + "/%2e%2e/" + token + "/scene.json",
      token_ + "/%2E%2E%2F" + token + "%2Fscene.json",
      token_ + "/frames/../scene.json",
      token_ + "/frames/%2e%2e/scene.json",
      token_ + "/frames/..%2fscene.json",
      token_ + "/%252e%252e/scene.json",
      token_ + "/../../../../etc/passwd",
      token_ + "/%2e%2e/%2e%2e/%2e%2e/etc/passwd",
      token_ + "/..%5c..%5cetc%5cpasswd",
      token_ + "//etc/passwd",
      token_ + "/" + dir.file("outside.txt"),
      token_ + "/" + dir.file("outside.txt").substr(1),
      token_ + "/scene.json/",
      token_ + "/./scene.json",
      token_ + "/frames",
      token_ + "/frames/",
      token_ + "/frames/1.bin",
      token_ + "/INDEX.HTML",
  };
  for (const std::string& target : targets) {
    const HttpAnswer answer = httpGet(port(), target);
    // Either refusal will do. The words looked for below are from scene.json, from the outside
    // file and from /etc/passwd, one for each kind of leak.
    EXPECT_TRUE(answer.status == 403 || answer.status == 404) << target << ": " << answer.status;
    EXPECT_EQ(answer.body.find("secret"), std::string::npos) << target;
    EXPECT_EQ(answer.body.find("outside the site"), std::string::npos) << target;
    EXPECT_EQ(answer.body.find("root:"), std::string::npos) << target;
  }
}

TEST_F(ServerTest, AnswersOneRangeOfAFileAndRefusesOnePastIt) {
  const std::string size = std::to_string(frames_.size());
  // Both ends of a range are included, so 0-11 is 12 bytes; "4999990-" gives the last 10 and "-7"
  // the last 7. Byte 5000000 is the first past the end. A range that starts inside and ends
  // outside is refused whole, not shortened.
  const struct {
    std::string range;
    int status;
    std::string body;
    bool pastTheEnd;
  } cases[] = {
      {"bytes=0-11", 206, frames_.substr(0, 12), false},
      {"bytes=1200000-2399999", 206, frames_.substr(1200000, 1200000), false},
      {"bytes=4999990-", 206, frames_.substr(4999990), false},
      {"bytes=-7", 206, frames_.substr(frames_.size() - 7), false},
      {"bytes=5000000-5000011", 416, "", true},
      {"bytes=4999990-5000011", 416, "", true},
      {"bytes=12-11", 416, "", false},
  };
  for (const auto& c : cases) {
    const HttpAnswer answer =
        httpGet(port(), token_ + "/frames/0.bin", "Range: " + c.range + "\r\n");
    EXPECT_EQ(answer.status, c.status) << c.range;
    EXPECT_TRUE(answer.body == c.body) << c.range;
    if (c.pastTheEnd) {
      EXPECT_EQ(answer.header("content-range"), "bytes */" + size) << c.range;
    }
  }
}

TEST_F(ServerTest, AnswersGetAndHeadOnly) {
  // All requests of this test share one connection, so an answer that left stray bytes behind
  // would spoil the next one.
  HttpConnection connection(port());
  const HttpAnswer head = connection.request("HEAD", token_ + "/frames/0.bin");
  EXPECT_EQ(head.status, 200);
  EXPECT_EQ(head.header("content-length"), std::to_string(frames_.size()));
  for (const char* method : {"POST", "PUT", "DELETE"}) {
    // The zero length tells the server that no body follows, so the next request starts right
    // after the headers.
    const HttpAnswer answer =
        connection.request(method, token_ + "/scene.json", "Content-Length: 0\r\n");
    EXPECT_EQ(answer.status, 405) << method;
    EXPECT_EQ(answer.header("allow"), "GET, HEAD") << method;
  }
  // The connection is still good for a GET after them.
  EXPECT_EQ(connection.request("GET", token_ + "/scene.json").status, 200);
}

// The listening socket as the kernel lists it: "0100007F" is 127.0.0.1.
std::string listeningAddress(int port) {
  // Room for four hex digits and the terminator: port 8080 is looked up as "1F90", the way the
  // table writes it.
  char wanted[8];
  std::snprintf(wanted, sizeof wanted, "%04X", port);
  std::ifstream table("/proc/net/tcp");
  std::string line;
  // The first line of the table holds the column titles.
  std::getline(table, line);
  while (std::getline(table, line)) {
    std::istringstream fields(line);
    std::string slot, local, remote, state;
    fields >> slot >> local >> remote >> state;
    if (state == "0A" && local.substr(local.find(':') + 1) == wanted)
      return local.substr(0, local.find(':'));
  }
  return "(not listening)";
}

TEST_F(ServerTest, ListensOnTheLoopbackAddressAlone) {
  EXPECT_EQ(listeningAddress(port()), "0100007F");
  // Another address of the loopback network is not 127.0.0.1.
  EXPECT_EQ(connectTo("127.0.0.2", port()), -1);
  // Refused, and not timed out: the address was reached and nothing listens there. errno has to be
  // read before another call can change it.
  EXPECT_EQ(errno, ECONNREFUSED);
}

TEST_F(ServerTest, StopsWithAConnectionOpenAndListensNoMore) {
  HttpConnection idle(port());
  EXPECT_EQ(idle.request("GET", token_ + "/scene.json").status, 200);
  server_->stop();
  // The join would hang here if the stop waited for the idle client to hang up. It also makes
  // `ended_` readable.
  served_.join();
  EXPECT_TRUE(ended_);
  EXPECT_EQ(connectTo("127.0.0.1", port()), -1);
}

TEST(ServerStopTest, AStopBeforeServingEndsTheServingAtOnce) {
  Site site;
  Server server(site);
  std::string error;
  ASSERT_TRUE(server.bind(0, &error)) << error;
  // The stop has to be remembered until serve() is called; if it were lost, serve() would block
  // this thread for good.
  server.stop();
  EXPECT_TRUE(server.serve());
}

TEST_F(ServerTest, APortInUseIsRefusedNamingIt) {
  Server second(site_);
  std::string error;
  // The fixture's server already holds this port, so the second bind must fail, with both the
  // address and the reason in its message.
  EXPECT_FALSE(second.bind(port(), &error));
  EXPECT_NE(error.find("cannot listen on 127.0.0.1:" + std::to_string(port())), std::string::npos)
      << error;
  EXPECT_NE(error.find("in use"), std::string::npos) << error;
}

}  // namespace
}  // namespace skerrow::viewer

// skerrow view as a user runs it: the URL first on standard output, the
// page behind it, a clean stop on a signal, the static folder of
// --output, and the command lines and inputs it refuses.

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "http_client.h"
#include "meshio/point_cache.h"
#include "program_runner.h"
#include "temp_dir.h"
#include "view_fixture.h"
#include "viewer/layout.h"

namespace {

using skerrow::meshio::CacheFormat;
using viewer_test::cacheOf;
using viewer_test::cubePoints;
using viewer_test::objOf;

// A fresh folder for each test, holding a cube, a cage three times its size and a PC2 cache of the
// cube at three places along x. The program runs inside that folder, so the tests give plain file
// names and expect them unchanged in messages.
class ViewCommandTest : public testing::Test {
 protected:
  void SetUp() override {
    dir_.write("cube.obj", objOf(cubePoints()));
    dir_.write("cage.obj", objOf(cubePoints(0.0, 1.0, 3.0)));
    pc2_ = cacheOf(CacheFormat::Pc2, {cubePoints(), cubePoints(1.0), cubePoints(2.0)});
    dir_.write("cube.pc2", pc2_);
  }

  // Puts "view" in front of the arguments. `watch` is handed the process id and the error output
  // so far while the program runs, which lets a test act on a server that would not end by itself.
  ProgramRun run(const std::vector<std::string>& args, const ErrorWatcher& watch = {}) const {
    std::vector<std::string> all = {"view"};
    all.insert(all.end(), args.begin(), args.end());
    return runProgram(SKERROW_PROGRAM_PATH, all, dir_.path().string(), false, watch);
  }

  TempDir dir_;
  std::string pc2_;
};

// The URL in the line the program prints once it serves.
std::string servedUrl(const std::string& err) {
  // The match starts at the space before "at", so 4 characters are skipped to reach the URL, which
  // ends at the next space. The result stays empty until that space has arrived, so a half-written
  // line never yields a cut URL.
  const std::size_t at = err.find(" at http://");
  if (at == std::string::npos) return "";
  const std::size_t end = err.find(' ', at + 4);
  return end == std::string::npos ? "" : err.substr(at + 4, end - at - 4);
}

// The last colon is the one before the port. Five characters hold the longest port, and stoi stops
// at the slash when it is shorter: "8123/" gives 8123.
int portOf(const std::string& url) { return std::stoi(url.substr(url.rfind(':') + 1, 5)); }
std::string pathOf(const std::string& url) { return url.substr(url.find('/', 7)); }

TEST_F(ViewCommandTest, ServesThePageAtTheUrlItPrintsFirstAndStopsOnASignal) {
  for (const int signal : {SIGINT, SIGTERM}) {
    SCOPED_TRACE(signal);
    std::string url;
    int pageStatus = 0, framesStatus = 0;
    std::string frames;
    std::unique_ptr<HttpConnection> idle;
    int trickling = -1;
    std::chrono::steady_clock::time_point signalled;
    const ProgramRun served =
        run({"--geometry", "cube.obj", "--overlay", "cage.obj", "cube.pc2"},
            [&](pid_t pid, const std::string& err) {
              if (!url.empty() || (url = servedUrl(err)).empty()) return;
              pageStatus = httpGet(portOf(url), pathOf(url)).status;
              const HttpAnswer answer = httpGet(portOf(url), pathOf(url) + "frames/0.bin");
              framesStatus = answer.status;
              frames = answer.body;
              // A connection left open must not hold the stop up,
              // nor one in the middle of its request.
              idle = std::make_unique<HttpConnection>(portOf(url));
              trickling = connectTo("127.0.0.1", portOf(url));
              const std::string part = "GET " + pathOf(url) + " HTTP/1.1\r\nX-";
              send(trickling, part.data(), part.size(), MSG_NOSIGNAL);
              signalled = std::chrono::steady_clock::now();
              kill(pid, signal);
            });
    const double stopSeconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - signalled).count();
    if (trickling >= 0) close(trickling);
    EXPECT_LT(stopSeconds, 1.0);
    ASSERT_FALSE(url.empty()) << served.err;
    EXPECT_EQ(served.out, url + "\n");
    EXPECT_EQ(served.status, 128 + signal) << served.err;
    EXPECT_NE(
        served.err.find(std::string("stopped by ") + (signal == SIGINT ? "SIGINT" : "SIGTERM")),
        std::string::npos)
        << served.err;
    EXPECT_EQ(pageStatus, 200);
    EXPECT_EQ(framesStatus, 200);
    EXPECT_TRUE(frames == pc2_.substr(32)) << frames.size() << " bytes";
    EXPECT_EQ(connectTo("127.0.0.1", portOf(url)), -1) << "still listening after the stop";
  }
}

TEST_F(ViewCommandTest, OutputWritesEveryFileOfThePageAndReplacesThemLater) {
  for (int round = 0; round < 2; ++round) {
    const ProgramRun written =
        run({"--output", "page", "--geometry", "cube.obj", "--overlay", "cage.obj", "cube.pc2"});
    ASSERT_EQ(written.status, 0) << written.err;
    EXPECT_TRUE(written.out.empty());
    EXPECT_NE(written.err.find("wrote page: 3 frames of 8 vertices in "), std::string::npos)
        << written.err;
  }
  const std::vector<std::string> names =
      skerrow::viewer::siteNames({1, true, skerrow::viewer::ColorMeasure::None});
  for (const std::string& name : names) EXPECT_TRUE(dir_.exists("page/" + name)) << name;
  EXPECT_TRUE(dir_.read("page/frames/0.bin") == pc2_.substr(32));
  EXPECT_NE(dir_.read("page/index.html").find("viewer.js"), std::string::npos);
  // Nothing but the page's files and their list, no temporary file left
  // behind.
  std::size_t files = 0;
  for (const auto& entry : std::filesystem::recursive_directory_iterator(dir_.path() / "page"))
    files += entry.is_regular_file() ? 1 : 0;
  EXPECT_EQ(files, names.size() + 1);
  std::string list;
  for (const std::string& name : names) list += name + "\n";
  EXPECT_EQ(dir_.read("page/.skerrow-view"), list);
}

// A later view into the same folder removes the files of the earlier one
// that it does not have, and says so.
TEST_F(ViewCommandTest, OutputRemovesWhatAnEarlierViewLeft) {
  dir_.write("moved.obj", objOf(cubePoints(1.0)));
  const ProgramRun first = run({"--output", "page", "--color", "stretch", "cube.obj", "moved.obj"});
  ASSERT_EQ(first.status, 0) << first.err;
  ASSERT_TRUE(dir_.exists("page/frames/1.bin"));
  ASSERT_TRUE(dir_.exists("page/colors/1.bin"));
  const ProgramRun second = run({"--output", "page", "cube.obj"});
  ASSERT_EQ(second.status, 0) << second.err;
  EXPECT_NE(second.err.find("removed 3 files of an earlier view"), std::string::npos) << second.err;
  EXPECT_TRUE(dir_.exists("page/frames/0.bin"));
  for (const char* stale :
       {"page/frames/1.bin", "page/colors/0.bin", "page/colors/1.bin", "page/colors"})
    EXPECT_FALSE(dir_.exists(stale)) << stale;
  EXPECT_EQ(dir_.read("page/.skerrow-view").find("colors/"), std::string::npos);
}

// A run cut short (here by a limit on the size of a file) leaves no page
// that would look like a whole site, and a list a later run can go by.
TEST_F(ViewCommandTest, OutputWritesThePageLast) {
  ProgramLimits limits;
  limits.fileSize = 64 * 1024;  // less than three.js
  const ProgramRun cut = runProgram(SKERROW_PROGRAM_PATH, {"view", "--output", "page", "cube.obj"},
                                    dir_.path().string(), false, {}, limits);
  EXPECT_EQ(cut.status, 4) << cut.err;
  EXPECT_FALSE(dir_.exists("page/index.html"));
  EXPECT_TRUE(dir_.exists("page/.skerrow-view"));
  const ProgramRun again = run({"--output", "page", "cube.obj"});
  EXPECT_EQ(again.status, 0) << again.err;
  EXPECT_TRUE(dir_.exists("page/index.html"));
}

// What --output refuses, and leaves as it was: a folder of another user or
// one others can write in, a folder above it that another user could swap,
// a file the viewer did not write, and a link anywhere on the way to one of
// its files.
TEST_F(ViewCommandTest, OutputReplacesOnlyItsOwnFilesAndNothingThroughALink) {
  const auto folder = [](const TempDir& d, const char* name, mode_t mode = 0755,
                         uid_t owner = geteuid()) {
    std::filesystem::create_directory(d.path() / name);
    chmod(d.file(name).c_str(), mode);
    return chown(d.file(name).c_str(), owner, owner) == 0;
  };
  const bool root = geteuid() == 0;  // only root can give a folder away
  const struct {
    const char* what;
    std::string output;
    std::function<void(const TempDir&)> prepare;
    std::string message;
    bool needsRoot;
  } cases[] = {
      {"an index.html of someone else's", "page",
       [&](const TempDir& d) {
         folder(d, "page");
         d.write("page/index.html", "mine");
       },
       "page/index.html was not written by an earlier view", false},
      {"a scene.json of someone else's", "page",
       [&](const TempDir& d) {
         folder(d, "page");
         d.write("page/scene.json", "mine");
       },
       "page/scene.json was not written by an earlier view", false},
      {"index.html a link to a file outside", "page",
       [&](const TempDir& d) {
         folder(d, "page");
         std::filesystem::create_symlink(d.file("victim.txt"), d.path() / "page/index.html");
       },
       "page/index.html is a link", false},
      {"frames a link to a folder outside", "page",
       [&](const TempDir& d) {
         folder(d, "elsewhere");
         folder(d, "page");
         std::filesystem::create_symlink(d.path() / "elsewhere", d.path() / "page/frames");
       },
       "page/frames is a link", false},
      {"a folder others can write in", "page", [&](const TempDir& d) { folder(d, "page", 0777); },
       "others can write in this folder", false},
      {"a folder of another user", "page",
       [&](const TempDir& d) { folder(d, "page", 0755, 65534); }, "the folder is not yours", true},
      {"a folder above it of another user", "theirs/page",
       [&](const TempDir& d) { folder(d, "theirs", 0755, 65534); },
       "theirs is another user's folder", true},
      {"a folder above it that others can change", "open/page",
       [&](const TempDir& d) { folder(d, "open", 0777); }, "open lets others rename what it holds",
       false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    if (c.needsRoot && !root) continue;
    TempDir d;
    d.write("cube.obj", objOf(cubePoints()));
    d.write("victim.txt", "the user's own file");
    c.prepare(d);
    const ProgramRun refused = runProgram(
        SKERROW_PROGRAM_PATH, {"view", "--output", c.output, "cube.obj"}, d.path().string());
    EXPECT_EQ(refused.status, 4) << refused.err;
    EXPECT_NE(refused.err.find(c.message), std::string::npos) << refused.err;
    EXPECT_EQ(d.read("victim.txt"), "the user's own file");
    EXPECT_FALSE(d.exists("elsewhere/0.bin"));
    EXPECT_FALSE(d.exists(c.output + "/.skerrow-view"));
    const std::filesystem::path page = d.path() / c.output / "index.html";
    if (std::filesystem::exists(page) && !std::filesystem::is_symlink(page)) {
      EXPECT_EQ(d.read(c.output + "/index.html"), "mine");
    }
  }
}

TEST_F(ViewCommandTest, OutputWritesAComparisonAndACageMovingAsASequence) {
  for (int k = 1; k <= 3; ++k)
    dir_.write("cage." + std::to_string(k) + ".obj", objOf(cubePoints(k)));
  const ProgramRun written =
      run({"--output", "page", "--geometry", "cube.obj", "--overlay", "cage.#.obj", "--frames",
           "1-3", "--compare", "cube.pc2", "cube.pc2"});
  ASSERT_EQ(written.status, 0) << written.err;
  const std::vector<std::string> names =
      skerrow::viewer::siteNames({1, true, skerrow::viewer::ColorMeasure::None, 1, 3});
  for (const std::string& name : names) EXPECT_TRUE(dir_.exists("page/" + name)) << name;
  EXPECT_TRUE(dir_.read("page/compare/frames/0.bin") == pc2_.substr(32));
  EXPECT_EQ(dir_.read("page/overlay/frames/2.bin").size(), 8u * 12);
}

TEST_F(ViewCommandTest, RefusesBadCommandLinesAndInputs) {
  dir_.write("seven.pc2", cacheOf(CacheFormat::Pc2, {std::vector<float>(21, 0.0f)}));
  dir_.write("two.pc2", cacheOf(CacheFormat::Pc2, {cubePoints(), cubePoints(1.0)}));
  std::filesystem::create_directory(dir_.path() / "frames");
  dir_.write("frames/0.bin", "an input where the page would go");
  const struct {
    std::vector<std::string> args;
    int status;
    std::string message;
  } cases[] = {
      {{"cube.pc2"}, 2, "a point cache holds no faces: give them with --geometry"},
      {{"--overlay", "cube.pc2", "cube.obj"},
       2,
       "--overlay cube.pc2: a point cache holds no faces: give the cage's with --overlay-geometry"},
      {{"--overlay", "cube.pc2", "--overlay-geometry", "cube.pc2", "cube.obj"},
       2,
       "--overlay-geometry cube.pc2: the cage's faces are an OBJ file"},
      {{"--overlay-geometry", "cage.obj", "cube.obj"}, 2, "and there is none"},
      {{"--overlay", "cage.obj", "--overlay-geometry", "cage.obj", "cube.obj"},
       2,
       "cage.obj stands still"},
      {{"--color", "tear", "--overlay", "cage.#.obj", "--frames", "1-3", "--geometry", "cube.obj",
        "cube.pc2"},
       2,
       "--color tear binds to the rest driver: give it as --overlay-geometry"},
      {{"cube.#.obj"},
       3,
       "cube.#.obj: no such file; a name with a frame field stands for a "
       "sequence: give its frames with --frames LIST"},
      {{"--compare", "cube.#.obj", "cube.obj"}, 3, "--compare cube.#.obj: no such file"},
      {{"--frames", "1-3", "--compare", "cube.obj", "cube.#.obj"},
       2,
       "'cube.obj' has no frame number field"},
      {{"--compare", "two.pc2", "--geometry", "cube.obj", "cube.pc2"},
       3,
       "--compare two.pc2: 2 frames for the 3 frames of the view"},
      {{"--overlay", "two.pc2", "--overlay-geometry", "cage.obj", "--geometry", "cube.obj",
        "cube.pc2"},
       3,
       "--overlay two.pc2: 2 frames for the 3 frames of the view"},
      {{"--frames", "1-3", "cube.obj"}, 2, "'cube.obj' has no frame number field"},
      {{"--frames", "1-3", "--geometry", "cube.obj", "cube.pc2"}, 2, "a point cache shows all"},
      {{"--frames", "3-1", "cube.#.obj"}, 2, "--frames "},
      {{"--color", "tear", "cube.obj"}, 2, "--color tear is the risk of a binding"},
      {{"--color", "blue", "cube.obj"}, 2, "--color blue is not stretch or tear"},
      {{"--port", "8000", "--output", "page", "cube.obj"}, 2, "--port serves the page"},
      {{"--port", "70000", "cube.obj"}, 2, "--port"},
      {{"--port", "010", "cube.obj"}, 2, "--port: a port is a decimal number"},
      {{"--port", "0x50", "cube.obj"}, 2, "--port: a port is a decimal number"},
      {{"--port", "+80", "cube.obj"}, 2, "--port: a port is a decimal number"},
      {{"--output", ".", "frames/0.bin"}, 2, "is the input frames/0.bin"},
      {{"missing.obj"}, 3, "missing.obj: cannot read"},
      {{"--frames", "1-2", "cube.#.obj"}, 3, "cube.1.obj: cannot read"},
      {{"--geometry", "cube.obj", "seven.pc2"}, 3, "seven.pc2: 7 points for the 8 vertices"},
      {{"--output", "cube.obj/page", "cube.obj"}, 4, "cannot write"},
  };
  // A command line taken by mistake serves; it is stopped rather than
  // left to hang the test.
  const ErrorWatcher stopServing = [](pid_t pid, const std::string& err) {
    if (err.find(" at http://") != std::string::npos) kill(pid, SIGTERM);
  };
  for (const auto& c : cases) {
    const ProgramRun refused = run(c.args, stopServing);
    EXPECT_EQ(refused.status, c.status) << c.message << "\n" << refused.err;
    EXPECT_NE(refused.err.find(c.message), std::string::npos) << refused.err;
    EXPECT_TRUE(refused.out.empty()) << refused.out;
  }
}

TEST_F(ViewCommandTest, APortInUseIsAnOutputThatCannotBeMade) {
  std::string url;
  ProgramRun second;
  const ProgramRun first = run({"cube.obj"}, [&](pid_t pid, const std::string& err) {
    if (!url.empty() || (url = servedUrl(err)).empty()) return;
    // Runs to its end inside the callback, while the first program still holds the port. Only then
    // is the first one stopped; the other way round the port would be free again.
    second = run({"--port", std::to_string(portOf(url)), "cube.obj"});
    kill(pid, SIGTERM);
  });
  ASSERT_FALSE(url.empty()) << first.err;
  // Status 4, the same as for a folder that cannot be written.
  EXPECT_EQ(second.status, 4) << second.err;
  EXPECT_NE(second.err.find("--port " + std::to_string(portOf(url)) + ": cannot listen on"),
            std::string::npos)
      << second.err;
}

}  // namespace

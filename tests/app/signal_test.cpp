// The program stopped by a signal in the middle of a run of frames: what
// it wrote stays whole, nothing half-written is left, and it says so.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sched.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "program_runner.h"
#include "temp_dir.h"
#include "text_match.h"

namespace {

constexpr int kFrames = 150;
constexpr int kVertices = 250000;

std::string cageAt(double shift) {
  std::string text;
  for (int k = 0; k < 8; ++k) {
    char line[96];
    std::snprintf(line, sizeof line, "v %.17g %.17g %.17g\n", (k & 1 ? 1.0 : -1.0) + shift,
                  k & 2 ? 1.0 : -1.0, (k & 4 ? 1.0 : -1.0) + 0.5 * shift);
    text += line;
  }
  return text + "f 1 3 4 2\nf 5 6 8 7\nf 1 2 6 5\nf 3 7 8 4\nf 1 5 7 3\nf 2 4 8 6\n";
}

// Many frames of a 250,000-vertex geometry, so a signal lands mid-run, and
// the files an uninterrupted run makes of them.
class SignalTest : public testing::Test {
 protected:
  static void SetUpTestSuite() {
    scene_ = new TempDir;
    scene_->write("rest.obj", cageAt(0.0));
    for (int f = 1; f <= kFrames; ++f)
      scene_->write("drv." + std::to_string(f) + ".obj", cageAt(0.001 * f));
    std::string geometry;
    geometry.reserve(static_cast<std::size_t>(kVertices) * 32);
    for (int i = 0; i < kVertices; ++i) {
      char line[96];
      std::snprintf(line, sizeof line, "v %.6f %.6f %.6f\n",
                    -0.9 + 1.8 * ((i * 7919) % 1000) / 1000.0,
                    -0.9 + 1.8 * ((i / 1000) % 250) / 250.0, -0.9 + 1.8 * (i % 997) / 997.0);
      geometry += line;
    }
    scene_->write("geometry.obj", geometry);
    reference_ = new TempDir;
    const ProgramRun run =
        runProgram(SKERROW_PROGRAM_PATH, args("out.#.obj"), reference_->path().string());
    ASSERT_EQ(run.status, 0) << run.err;
  }
  static void TearDownTestSuite() {
    delete scene_;
    delete reference_;
  }

  static std::vector<std::string> args(const std::string& output,
                                       const std::string& frames = "1-" + std::to_string(kFrames)) {
    return {"wrap",
            "--rest-driver",
            scene_->file("rest.obj"),
            "--driver",
            scene_->file("drv.#.obj"),
            "--geometry",
            scene_->file("geometry.obj"),
            "--output",
            output,
            "--frames",
            frames};
  }

  // Runs into `dir` and sends `signal` once `after` shows on standard error.
  static ProgramRun interrupt(const TempDir& dir, const std::string& output, int signal,
                              const std::string& after) {
    bool sent = false;
    return runProgram(SKERROW_PROGRAM_PATH, args(output), dir.path().string(), false,
                      [&](pid_t pid, const std::string& err) {
                        if (sent || err.find(after) == std::string::npos) return;
                        kill(pid, signal);
                        sent = true;
                      });
  }

  static TempDir* scene_;
  static TempDir* reference_;
};

TempDir* SignalTest::scene_ = nullptr;
TempDir* SignalTest::reference_ = nullptr;

TEST_F(SignalTest, StopsCleanlyKeepingEveryWrittenFrameWhole) {
  const struct {
    int signal;
    const char* name;
  } cases[] = {{SIGTERM, "SIGTERM"}, {SIGINT, "SIGINT"}, {SIGHUP, "SIGHUP"}};
  for (const auto& c : cases) {
    TempDir dir;
    const ProgramRun run = interrupt(dir, "out.#.obj", c.signal, "frame 3: ");
    EXPECT_EQ(run.status, 128 + c.signal) << c.name << "\n" << run.err;
    // The last line, and the frames written as one range from 1.
    ASSERT_GE(run.err.size(), 2u);
    ASSERT_EQ(run.err.back(), '\n');
    const std::string err = run.err.substr(0, run.err.size() - 1);
    const std::string lastLine = err.substr(err.rfind('\n') + 1);
    std::vector<double> numbers;
    ASSERT_TRUE(matchesWithNumbers(
        lastLine, std::string("skerrow: stopped by ") + c.name + "; frames 1-# were written",
        &numbers))
        << c.name << "\n"
        << run.err;
    const int last = static_cast<int>(numbers.at(0));
    EXPECT_GE(last, 3) << c.name;
    EXPECT_LT(last, kFrames) << c.name << ": the signal came too late to test anything";
    // Exactly the frames it names, each as an uninterrupted run wrote it,
    // and no temporary file.
    std::vector<std::string> expected;
    for (int f = 1; f <= last; ++f) expected.push_back("out." + std::to_string(f) + ".obj");
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(dir.list(), expected) << c.name;
    for (int f = 1; f <= last; ++f) {
      const std::string name = "out." + std::to_string(f) + ".obj";
      EXPECT_TRUE(dir.read(name) == reference_->read(name)) << c.name << ": " << name;
    }
  }
}

TEST_F(SignalTest, LeavesNoCacheWhenStoppedBeforeTheEnd) {
  for (int signal : {SIGTERM, SIGINT}) {
    TempDir dir;
    const ProgramRun run = interrupt(dir, "out.pc2", signal, "frame 3: ");
    EXPECT_EQ(run.status, 128 + signal) << run.err;
    const std::string expected = std::string("\nskerrow: stopped by ") +
                                 (signal == SIGTERM ? "SIGTERM" : "SIGINT") +
                                 "; no frames were written\n";
    ASSERT_GE(run.err.size(), expected.size());
    EXPECT_EQ(run.err.substr(run.err.size() - expected.size()), expected) << run.err;
    EXPECT_EQ(dir.list(), std::vector<std::string>{}) << "no cache, no temporary file";
  }
}

// A stopped run has not written its report: the file of an earlier run
// under that name is named as such.
TEST_F(SignalTest, NamesTheEarlierRunsReportAsSuch) {
  TempDir dir;
  dir.write("r.json", "{}\n");
  std::vector<std::string> command = args("out.#.obj");
  command.insert(command.end(), {"--report", "r.json"});
  bool sent = false;
  const ProgramRun run = runProgram(SKERROW_PROGRAM_PATH, command, dir.path().string(), false,
                                    [&](pid_t pid, const std::string& err) {
                                      if (sent || err.find("frame 3: ") == std::string::npos)
                                        return;
                                      kill(pid, SIGTERM);
                                      sent = true;
                                    });
  EXPECT_EQ(run.status, 128 + SIGTERM) << run.err;
  std::vector<double> numbers;
  const std::string err = run.err.substr(0, run.err.size() - 1);
  EXPECT_TRUE(matchesWithNumbers(err.substr(err.rfind('\n') + 1),
                                 "skerrow: stopped by SIGTERM; frames 1-# were written; r.json "
                                 "is an earlier run's",
                                 &numbers))
      << run.err;
}

// Threads of a running program, counted while it runs.
std::size_t threadsOf(pid_t pid) {
  std::size_t count = 0;
  for (const auto& entry :
       std::filesystem::directory_iterator("/proc/" + std::to_string(pid) + "/task")) {
    (void)entry;
    ++count;
  }
  return count;
}

TEST_F(SignalTest, ThreadsCapsTheWorkersAndChangesNoResult) {
  // The cores this process may run on, which is what the program's
  // workers get by default (a machine's count can be larger).
  cpu_set_t allowed;
  CPU_ZERO(&allowed);
  const int cores = sched_getaffinity(0, sizeof allowed, &allowed) == 0
                        ? CPU_COUNT(&allowed)
                        : static_cast<int>(std::thread::hardware_concurrency());
  if (cores < 6) GTEST_SKIP() << "too few cores to tell";
  const struct {
    std::vector<std::string> extra;
    std::size_t most;   // at most this many threads
    std::size_t least;  // and at least this many
  } cases[] = {
      // One worker besides the main thread, the signal and the writing
      // threads (and one that a sanitizer's runtime may add).
      {{"--threads", "2"}, 5, 3},
      {{}, 1000, 6},
  };
  for (const auto& c : cases) {
    TempDir dir;
    std::vector<std::string> command = args("out.#.obj");
    command.insert(command.end(), c.extra.begin(), c.extra.end());
    std::size_t threads = 0;
    const ProgramRun run = runProgram(SKERROW_PROGRAM_PATH, command, dir.path().string(), false,
                                      [&](pid_t pid, const std::string& err) {
                                        if (threads || err.find("frame 3: ") == std::string::npos)
                                          return;
                                        threads = threadsOf(pid);
                                        kill(pid, SIGTERM);
                                      });
    EXPECT_EQ(run.status, 128 + SIGTERM) << run.err;
    EXPECT_LE(threads, c.most);
    EXPECT_GE(threads, c.least);
    for (int f = 1; f <= 3; ++f) {
      const std::string name = "out." + std::to_string(f) + ".obj";
      EXPECT_TRUE(dir.read(name) == reference_->read(name)) << name;
    }
  }
}

}  // namespace

// A log reader that goes away (`skerrow wrap ... 2>&1 | head -n 1`) must
// not end the run: every frame is still written, as a whole run writes it.
TEST_F(SignalTest, GoesOnWhenTheReaderOfItsLogGoesAway) {
  TempDir dir;
  int err[2];
  ASSERT_EQ(pipe2(err, O_CLOEXEC), 0);
  std::vector<std::string> argv = args("out.#.obj", "1-5");
  argv.insert(argv.begin(), SKERROW_PROGRAM_PATH);
  std::vector<char*> raw;
  for (std::string& a : argv) raw.push_back(a.data());
  raw.push_back(nullptr);
  const pid_t pid = fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    if (chdir(dir.path().c_str()) != 0) _exit(126);
    dup2(err[1], STDERR_FILENO);
    execv(raw[0], raw.data());
    _exit(127);
  }
  close(err[1]);
  // Read up to the first frame's line, then close the pipe for good.
  std::string seen;
  char buffer[256];
  while (seen.find("frame 1: ") == std::string::npos) {
    const ssize_t n = read(err[0], buffer, sizeof buffer);
    if (n <= 0) break;
    seen.append(buffer, static_cast<std::size_t>(n));
  }
  close(err[0]);
  int status = 0;
  ASSERT_EQ(waitpid(pid, &status, 0), pid);
  EXPECT_TRUE(WIFEXITED(status)) << "ended by signal " << WTERMSIG(status) << "\n" << seen;
  EXPECT_EQ(WEXITSTATUS(status), 0) << seen;
  std::vector<std::string> expected;
  for (int f = 1; f <= 5; ++f) expected.push_back("out." + std::to_string(f) + ".obj");
  EXPECT_EQ(dir.list(), expected);
  for (const std::string& name : expected)
    EXPECT_TRUE(dir.read(name) == reference_->read(name)) << name;
}

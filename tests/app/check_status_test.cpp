// wrap --check exits as the run would: an output the run could not
// replace fails the check too, with the run's status and message, before
// any frame is written.

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <ostream>
#include <string>
#include <vector>

#include "app/exit_status.h"
#include "program_runner.h"
#include "temp_dir.h"

namespace skerrow::app {
namespace {

namespace fs = std::filesystem;

const std::string kCage =
    "v -1 -1 -1\nv 1 -1 -1\nv -1 1 -1\nv 1 1 -1\nv -1 -1 1\nv 1 -1 1\nv -1 1 1\nv 1 1 1\n"
    "f 1 3 4 2\nf 5 6 8 7\nf 1 2 6 5\nf 3 7 8 4\nf 1 5 7 3\nf 2 4 8 6\n";
const std::string kGeometry = "v 0.1 0.2 0.3\nv -0.4 0.5 0.25\nv 0.3 -0.6 -0.2\nf 1 2 3\n";

constexpr uid_t kRunner = 65534;  // the user the program runs as, where it must not be root
constexpr uid_t kOther = 65533;   // the owner of a file in the way

int shell(const std::string& command) { return std::system((command + " 2>/dev/null").c_str()); }

struct Unreplaceable {
  const char* name;
  // Puts the output in the way in `dir`; an empty string, or why the case
  // cannot be made here (the test is skipped then).
  std::function<std::string(const TempDir& dir)> arrange;
  const char* output;  // given to --output
  const char* reason;  // in the refusal
  bool asOtherUser = false;
  // Undoes what arrange did that would keep the folder from going.
  std::function<void(const TempDir& dir)> undo = [](const TempDir&) {};
};

void PrintTo(const Unreplaceable& c, std::ostream* os) { *os << c.name; }

class CheckStatusTest : public testing::TestWithParam<Unreplaceable> {};

TEST_P(CheckStatusTest, AnOutputTheRunCannotReplaceFailsTheCheckAsItFailsTheRun) {
  const Unreplaceable& c = GetParam();
  const TempDir dir;
  dir.write("rest.obj", kCage);
  dir.write("geometry.obj", kGeometry);
  for (int frame = 1; frame <= 2; ++frame)
    dir.write("driver." + std::to_string(frame) + ".obj", kCage);
  const std::string unavailable = c.arrange(dir);
  if (!unavailable.empty()) {
    c.undo(dir);
    GTEST_SKIP() << unavailable;
  }
  std::vector<std::string> args = {"wrap",         "--rest-driver", "rest.obj",     "--driver",
                                   "driver.#.obj", "--geometry",    "geometry.obj", "--frames",
                                   "1-2",          "--output",      c.output};
  std::string program = SKERROW_PROGRAM_PATH;
  if (c.asOtherUser) {
    args.insert(args.begin(), {"--reuid=" + std::to_string(kRunner),
                               "--regid=" + std::to_string(kRunner), "--clear-groups", program});
    program = "/usr/bin/setpriv";
  }
  std::vector<std::string> check = args;
  check.push_back("--check");
  const ProgramRun checked = runProgram(program, check, dir.path().string());
  const ProgramRun run = runProgram(program, args, dir.path().string());
  c.undo(dir);
  EXPECT_EQ(run.status, kExitOutput) << run.err;
  EXPECT_EQ(checked.status, run.status) << "check:\n" << checked.err << "run:\n" << run.err;
  EXPECT_NE(checked.err.find(c.reason), std::string::npos) << checked.err;
  EXPECT_EQ(run.err, checked.err) << "the run fails before it writes a frame, as its check does";
  EXPECT_EQ(checked.err.find("ready"), std::string::npos) << checked.err;
}

// An output in a sticky folder, owned by another user, with the program
// run as a third that may not replace it.
std::string otherUsersFileInAStickyFolder(const TempDir& dir) {
  if (geteuid() != 0) return "needs root, to give a file to another user";
  if (access("/usr/bin/setpriv", X_OK) != 0) return "setpriv is not installed";
  fs::permissions(dir.path(), fs::perms(0755));
  fs::create_directory(dir.path() / "shared");
  fs::permissions(dir.path() / "shared", fs::perms(01777));
  dir.write("shared/out.1.obj", "someone else's\n");
  if (chown(dir.file("shared/out.1.obj").c_str(), kOther, kOther) != 0)
    return "cannot give a file to another user here";
  // The program must reach its own files and the inputs as that user.
  const ProgramRun probe =
      runProgram("/usr/bin/setpriv",
                 {"--reuid=" + std::to_string(kRunner), "--regid=" + std::to_string(kRunner),
                  "--clear-groups", SKERROW_PROGRAM_PATH, "--version"},
                 dir.path().string());
  if (probe.status != 0) return "the program cannot run as user " + std::to_string(kRunner);
  return "";
}

INSTANTIATE_TEST_SUITE_P(
    Outputs, CheckStatusTest,
    testing::Values(Unreplaceable{"UnderSys",
                                  [](const TempDir&) -> std::string {
                                    if (!fs::is_directory("/sys/kernel")) return "no /sys here";
                                    return "";
                                  },
                                  "/sys/kernel/skerrow-out.#.obj",
                                  "/sys/kernel/skerrow-out.1.obj: cannot write"},
                    Unreplaceable{"Immutable",
                                  [](const TempDir& dir) -> std::string {
                                    dir.write("out.2.obj", "kept\n");
                                    if (shell("chattr +i '" + dir.file("out.2.obj") + "'") != 0)
                                      return "chattr +i is not permitted here";
                                    return "";
                                  },
                                  "out.#.obj", "out.2.obj: cannot write: it is immutable", false,
                                  [](const TempDir& dir) {
                                    shell("chattr -i '" + dir.file("out.2.obj") + "'");
                                  }},
                    Unreplaceable{"AnotherUsersInAStickyFolder", otherUsersFileInAStickyFolder,
                                  "shared/out.#.obj",
                                  "shared/out.1.obj: cannot write: it belongs to another user",
                                  true}),
    [](const testing::TestParamInfo<Unreplaceable>& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace skerrow::app

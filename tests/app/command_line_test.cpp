// What every command shares on its command line: the list of commands, the
// naming of pictures, and leaving nothing behind when refused.

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <ostream>
#include <string>
#include <vector>

#include "app/exit_status.h"
#include "program_runner.h"
#include "temp_dir.h"
#include "text_match.h"

namespace skerrow::app {
namespace {

const std::string kCage =
    "v -1 -1 -1\nv 1 -1 -1\nv -1 1 -1\nv 1 1 -1\nv -1 -1 1\nv 1 -1 1\nv -1 1 1\nv 1 1 1\n"
    "f 1 3 4 2\nf 5 6 8 7\nf 1 2 6 5\nf 3 7 8 4\nf 1 5 7 3\nf 2 4 8 6\n";
const std::string kGeometry = "v 0.1 0.2 0.3\nv -0.4 0.5 0.25\nv 0.3 -0.6 -0.2\nf 1 2 3\n";

struct Scene {
  Scene() {
    dir.write("rest.obj", kCage);
    dir.write("driver.obj", kCage);
    dir.write("geometry.obj", kGeometry);
  }
  ProgramRun run(const std::vector<std::string>& args) const {
    return runProgram(SKERROW_PROGRAM_PATH, args, dir.path().string());
  }
  TempDir dir;
};

const std::vector<std::string> kWrap = {"wrap",         "--rest-driver", "rest.obj",
                                        "--driver",     "driver.obj",    "--geometry",
                                        "geometry.obj", "--output",      "out.obj"};
const std::vector<std::string> kInspect = {"inspect", "--rest-driver", "rest.obj", "--geometry",
                                           "geometry.obj"};

std::vector<std::string> with(std::vector<std::string> args, std::vector<std::string> more) {
  args.insert(args.end(), more.begin(), more.end());
  return args;
}

// An option no command has is named as unknown, whatever else the command
// line lacks.
TEST(CommandLineTest, EveryCommandNamesAnUnknownOption) {
  const Scene scene;
  for (const char* command : {"wrap", "demo", "preview", "inspect", "view"}) {
    const ProgramRun run = scene.run({command, "--bogus"});
    EXPECT_EQ(run.status, kExitUsage) << command << ": " << run.err;
    EXPECT_EQ(run.err, "skerrow " + std::string(command) +
                           ": unknown option --bogus (see skerrow " + command + " --help)\n")
        << command;
  }
}

struct PictureCase {
  const char* name;
  std::vector<std::string> args;
  const char* option;
};

void PrintTo(const PictureCase& c, std::ostream* os) { *os << c.name; }

class PictureNameTest : public testing::TestWithParam<PictureCase> {};

// Pictures are PNG files, so a picture option's name must say so: every
// picture option refuses another name before anything is written.
TEST_P(PictureNameTest, APictureNotNamedPngIsRefusedBeforeAnythingIsWritten) {
  const Scene scene;
  const ProgramRun run = scene.run(GetParam().args);
  EXPECT_EQ(run.status, kExitUsage) << run.err;
  EXPECT_EQ(run.err, "skerrow: " + std::string(GetParam().option) +
                         " x.jpg: pictures are written as PNG, so the name must end in .png\n");
  for (const char* written : {"x.jpg", "out.obj", "report.json"})
    EXPECT_FALSE(scene.dir.exists(written)) << written;
}

INSTANTIATE_TEST_SUITE_P(
    EveryPicture, PictureNameTest,
    testing::Values(
        PictureCase{"WrapPreview", with(kWrap, {"--preview", "x.jpg"}), "--preview"},
        PictureCase{"WrapStretch", with(kWrap, {"--stretch", "x.jpg"}), "--stretch"},
        PictureCase{"InspectPreview",
                    with(kInspect, {"--report", "report.json", "--preview", "x.jpg"}), "--preview"},
        PictureCase{"PreviewOutput", {"preview", "--output", "x.jpg", "geometry.obj"}, "--output"}),
    [](const testing::TestParamInfo<PictureCase>& info) { return std::string(info.param.name); });

// inspect draws its picture before it writes anything: a geometry it
// cannot draw is a bad input, and leaves no report behind.
TEST(InspectOrderTest, AGeometryThatCannotBeDrawnFailsBeforeTheReportIsWritten) {
  const Scene scene;
  scene.dir.write("far.obj", "v 0 0 0\nv 1e300 0 0\nv 0 0.1 0\nf 1 2 3\n");
  const ProgramRun run = scene.run({"inspect", "--rest-driver", "rest.obj", "--geometry", "far.obj",
                                    "--report", "report.json", "--preview", "risk.png"});
  EXPECT_EQ(run.status, kExitInput) << run.err;
  EXPECT_NE(run.err.find("skerrow: far.obj:"), std::string::npos) << run.err;
  EXPECT_FALSE(scene.dir.exists("report.json"));
  EXPECT_FALSE(scene.dir.exists("risk.png"));
}

// A demo refused before it runs makes none of the folders of its --output.
TEST(DemoFoldersTest, ARefusedDemoLeavesNoFolderBehind) {
  const Scene scene;
  ASSERT_EQ(mkfifo(scene.dir.file("fifo.so").c_str(), 0600), 0);
  scene.dir.write("junk.so", "not a library\n");
  const struct {
    const char* plugin;
    int status;
  } refusals[] = {{"fifo.so", kExitInput}, {"missing.so", kExitPlugin}, {"junk.so", kExitPlugin}};
  for (const auto& refusal : refusals) {
    const ProgramRun run =
        scene.run({"demo", "--output", "n/a/b", "--frames", "1", "--plugin", refusal.plugin});
    EXPECT_EQ(run.status, refusal.status) << refusal.plugin << ": " << run.err;
    EXPECT_FALSE(scene.dir.exists("n")) << refusal.plugin << " left n/ behind";
  }
}

// The demo's last line is a wrap command that runs as printed, from where
// the demo ran, with no skerrow on PATH.
TEST(DemoFoldersTest, TheClosingCommandsRunAsPrinted) {
  const TempDir dir;
  const ProgramRun demo =
      runProgram(SKERROW_PROGRAM_PATH, {"demo", "--output", "a demo's files", "--frames", "2"},
                 dir.path().string());
  ASSERT_EQ(demo.status, kExitSuccess) << demo.err;
  // The wrap that makes its frames again, then the view that shows them.
  std::vector<std::string> commands;
  for (const std::string& line : lines(demo.err))
    if (line.rfind("  ", 0) == 0) commands.push_back(line);
  ASSERT_EQ(commands.size(), 2u) << demo.err;
  for (const std::string& command : commands)
    ASSERT_EQ(command.rfind("  /", 0), 0u) << "not the program's path: " << command;
  const struct {
    std::string extra;
    std::vector<const char*> made;
  } runs[] = {{" -q", {"deformed-again.0001.obj", "deformed-again.0002.obj"}},
              // Written out as a site, since served it would run until stopped.
              {" --output site -q", {"site/index.html"}}};
  for (std::size_t i = 0; i < commands.size(); ++i) {
    const ProgramRun again = runProgram(
        "/usr/bin/env", {"PATH=/usr/bin:/bin", "/bin/sh", "-c", commands[i] + runs[i].extra},
        dir.path().string());
    EXPECT_EQ(again.status, kExitSuccess) << commands[i] << "\n" << again.err;
    for (const char* made : runs[i].made) EXPECT_TRUE(dir.exists(made)) << made;
  }
}

}  // namespace
}  // namespace skerrow::app

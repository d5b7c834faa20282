// The files every command needs to start, the plug-in and the host
// library, are inputs of every command: none writes over them. A
// --plugin name is the file it names.

#include <gtest/gtest.h>

#include <filesystem>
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

// The program, its plug-in and the host library copied into bin/ of a
// folder of their own, laid out as in the build tree, beside the meshes of
// a run: whatever a faulty command writes lands on these copies.
struct Installed {
  Installed() {
    fs::create_directory(dir.path() / "bin");
    for (const char* built : {SKERROW_PROGRAM_PATH, SKERROW_PLUGIN_PATH, SKERROW_HOST_LIBRARY_PATH})
      fs::copy_file(built, dir.path() / "bin" / fs::path(built).filename());
    dir.write("rest.obj", kCage);
    dir.write("driver.obj", kCage);
    dir.write("geometry.obj", kGeometry);
  }
  std::string program() const { return dir.file("bin/skerrow"); }
  ProgramRun run(const std::vector<std::string>& args) const {
    return runProgram(program(), args, dir.path().string());
  }
  TempDir dir;
};

struct OverwriteCase {
  const char* name;
  std::vector<std::string> args;  // "@" is the path the command is given
  const char* target;             // under bin/
  const char* named;              // how the refusal names it
  const char* link = "";          // when given, "@" is this link to the target, for the
                                  // outputs whose names the command chooses
};

void PrintTo(const OverwriteCase& c, std::ostream* os) { *os << c.name; }

class RuntimeFilesTest : public testing::TestWithParam<OverwriteCase> {};

TEST_P(RuntimeFilesTest, NoCommandWritesOverThePlugInOrTheHostLibrary) {
  const OverwriteCase& c = GetParam();
  const Installed installed;
  const std::string target = "bin/" + std::string(c.target);
  std::string given = target;
  if (*c.link) {
    given = c.link;
    fs::create_directories(fs::path(installed.dir.file(given)).parent_path());
    fs::create_symlink(installed.dir.file(target), installed.dir.file(given));
  }
  const std::string before = installed.dir.read(target);
  std::vector<std::string> args;
  for (const std::string& arg : c.args) args.push_back(arg == "@" ? given : arg);
  const ProgramRun run = installed.run(args);
  EXPECT_EQ(run.status, kExitUsage) << run.err;
  EXPECT_NE(run.err.find(" is the input " + std::string(c.named) + " "), std::string::npos)
      << run.err;
  EXPECT_NE(run.err.find("an input is never overwritten"), std::string::npos) << run.err;
  EXPECT_TRUE(installed.dir.read(target) == before) << target << " was changed";
}

const std::vector<std::string> kWrap = {"wrap",       "--rest-driver", "rest.obj",    "--driver",
                                        "driver.obj", "--geometry",    "geometry.obj"};
const std::vector<std::string> kInspect = {"inspect", "--rest-driver", "rest.obj", "--geometry",
                                           "geometry.obj"};

std::vector<std::string> with(std::vector<std::string> args, std::vector<std::string> more) {
  args.insert(args.end(), more.begin(), more.end());
  return args;
}

constexpr const char* kHost = "libskerrow_host.so";
constexpr const char* kPlugin = "skerrowDeformer.so";

INSTANTIATE_TEST_SUITE_P(
    EveryCommand, RuntimeFilesTest,
    testing::Values(OverwriteCase{"WrapOutputOnHost", with(kWrap, {"--output", "@"}), kHost,
                                  "the host library"},
                    OverwriteCase{"WrapReportOnHost",
                                  with(kWrap, {"--output", "out.obj", "--report", "@"}), kHost,
                                  "the host library"},
                    OverwriteCase{"WrapReportOnPlugin",
                                  with(kWrap, {"--output", "out.obj", "--report", "@"}), kPlugin,
                                  "the plug-in"},
                    OverwriteCase{"InspectReportOnPlugin", with(kInspect, {"--report", "@"}),
                                  kPlugin, "the plug-in"},
                    OverwriteCase{"InspectReportOnHost", with(kInspect, {"--report", "@"}), kHost,
                                  "the host library"},
                    OverwriteCase{"InspectPreviewOnPlugin", with(kInspect, {"--preview", "@"}),
                                  kPlugin, "the plug-in", "tear.png"},
                    OverwriteCase{"PreviewOnHost",
                                  {"preview", "--output", "@", "geometry.obj"},
                                  kHost,
                                  "the host library",
                                  "sheet.png"},
                    OverwriteCase{"DemoOnHost",
                                  {"demo", "--output", "site", "--frames", "1"},
                                  kHost,
                                  "the host library",
                                  "site/geometry.obj"},
                    OverwriteCase{"ViewSiteOnPlugin",
                                  {"view", "--output", "site", "geometry.obj"},
                                  kPlugin,
                                  "the plug-in",
                                  "site/index.html"}),
    [](const testing::TestParamInfo<OverwriteCase>& info) { return std::string(info.param.name); });

// A --plugin name without a folder is the file of that name in the
// working folder, the one the run's plan checked, not one the loader
// would find in its own folders.
TEST(PluginOptionTest, ABareNameIsTheFileInTheWorkingFolder) {
  const Installed installed;
  fs::copy_file(SKERROW_PLUGIN_PATH, installed.dir.path() / "own.so");
  const ProgramRun run =
      installed.run(with(kWrap, {"--output", "out.obj", "--check", "--plugin", "own.so"}));
  EXPECT_EQ(run.status, kExitSuccess) << run.err;
  const std::string loaded = fs::canonical(installed.dir.path()).string() + "/own.so";
  EXPECT_NE(run.err.find("; plug-in " + loaded + "\n"), std::string::npos)
      << "the check names what it loaded by its absolute path:\n"
      << run.err;
}

TEST(PluginOptionTest, ABareNameIsNotTheBuiltPlugIn) {
  // Beside the program is a working plug-in of this name; the one given
  // is junk, and must be the one refused.
  const Installed installed;
  installed.dir.write("skerrowDeformer.so", "not a library\n");
  const ProgramRun run = installed.run(
      with(kWrap, {"--output", "out.obj", "--check", "--plugin", "skerrowDeformer.so"}));
  EXPECT_EQ(run.status, kExitPlugin) << run.err;
  EXPECT_FALSE(installed.dir.exists("out.obj"));
}

}  // namespace
}  // namespace skerrow::app

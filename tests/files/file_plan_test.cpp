/*
 * Checks the verdicts of FilePlan, which takes inputs and outputs as pairs of option and path and
 * examines them together in one check() call. The rows of a table drive one parameterised test
 * that fills a fresh directory, builds the plan and compares the result, the kind of fault and its
 * exact message. Two further tests cover what a row has no field for: the answers of existed()
 * after a passing check, and a directory whose permissions forbid new entries.
 */
#include "files/file_plan.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include "non_regular_files.h"
#include "temp_dir.h"

namespace skerrow::files {
namespace {

// One plan each: the files it lists (relative to a fresh directory), what
// is there beforehand, and the fault its check finds.
struct PlanCase {
  const char* name;
  // With an empty option the message names the path alone, as in "is the input" followed directly
  // by the path.
  std::vector<std::pair<std::string, std::string>> inputs;   // option, path
  std::vector<std::pair<std::string, std::string>> outputs;  // option, path
  PlanFault::Kind kind;
  std::string message;  // with "<dir>/" in front of every path
  // A row that stops before this field gets both files; one that gives empty braces starts with
  // nothing but its specials.
  std::vector<std::string> files = {"in.obj", "other.obj"};
  std::vector<std::pair<std::string, mode_t>> specials = {};
};
// GoogleTest finds this by argument-dependent lookup, so it has to stay in the namespace of
// PlanCase; without it a failing case would be printed as raw bytes.
void PrintTo(const PlanCase& c, std::ostream* os) { *os << c.name; }

class FilePlanTest : public testing::TestWithParam<PlanCase> {};

TEST_P(FilePlanTest, FindsTheFirstFaultAndNamesIt) {
  const PlanCase& c = GetParam();
  TempDir dir;
  for (const std::string& name : c.files) dir.write(name, "v 0 0 0\n");
  for (const auto& [name, type] : c.specials) ASSERT_TRUE(makeSpecial(dir.file(name), type));
  // Taken after the files and specials are in place, so that a later difference can only come from
  // the plan.
  const std::vector<std::string> before = dir.list();
  FilePlan plan;
  // An empty path stays empty instead of being joined to the directory; NothingWrong uses this to
  // show that an input without a path is no fault.
  const auto place = [&](const std::string& path) { return path.empty() ? path : dir.file(path); };
  for (const auto& [option, path] : c.inputs) plan.addInput(option, place(path));
  for (const auto& [option, path] : c.outputs) plan.addOutput(option, place(path));
  PlanFault fault;
  EXPECT_EQ(plan.check(&fault), c.kind == PlanFault::Kind::None);
  // In the row without a fault, this and the message comparison also require that a passing check
  // reports None and an empty text.
  EXPECT_EQ(fault.kind, c.kind);
  std::string expected = c.message;
  // The 5 is the length of the placeholder. A clash message holds it twice, once for each path, so
  // one replacement would not do.
  for (std::size_t at = expected.find("<dir>"); at != std::string::npos;
       at = expected.find("<dir>", at))
    expected.replace(at, 5, dir.path().string());
  EXPECT_EQ(fault.message, expected);
  // The list holds the names at the top of the directory, so a check that made new/dir for the
  // second output of NothingWrong would show up as "new".
  EXPECT_EQ(dir.list(), before) << "a check makes and changes nothing";
}

using Kind = PlanFault::Kind;

// Messages repeat paths as they were given, "./" and ".." included, although the comparison sees
// through them. In MissingOutputLandsOnAnInput neither gone.obj nor sub exists, so the clash has
// to be found from the paths alone. Two outputs under the same option are called frames, two under
// different options are called outputs. The function at the end turns the row's name into the
// test's name, so names must be unique and made of letters and digits.
INSTANTIATE_TEST_SUITE_P(
    Table, FilePlanTest,
    testing::Values(
        PlanCase{"NothingWrong",
                 {{"--geometry", "in.obj"}, {"--weights", ""}},
                 {{"--output", "out.1.obj"}, {"--output", "new/dir/out.2.obj"}},
                 Kind::None,
                 ""},
        PlanCase{"OutputIsAnInput",
                 {{"--geometry", "in.obj"}},
                 {{"--output", "./in.obj"}},
                 Kind::Clash,
                 "--output <dir>/./in.obj is the input --geometry <dir>/in.obj; an input is "
                 "never overwritten"},
        PlanCase{"OutputIsAnInputGivenWithoutAnOption",
                 {{"", "in.obj"}},
                 {{"--output", "in.obj"}},
                 Kind::Clash,
                 "--output <dir>/in.obj is the input <dir>/in.obj; an input is never overwritten"},
        PlanCase{"MissingOutputLandsOnAnInput",
                 {{"--driver", "gone.obj"}},
                 {{"--output", "sub/../gone.obj"}},
                 Kind::Clash,
                 "--output <dir>/sub/../gone.obj is the input --driver <dir>/gone.obj; an input "
                 "is never overwritten"},
        PlanCase{"TwoFramesOnOneFile",
                 {},
                 {{"--output", "a/1/../o.obj"}, {"--output", "a/2/../o.obj"}},
                 Kind::Clash,
                 "--output <dir>/a/2/../o.obj is the same file as <dir>/a/1/../o.obj; every frame "
                 "needs a file of its own"},
        PlanCase{"TwoOutputsOnOneFile",
                 {},
                 {{"--output", "o.obj"}, {"--preview", "o.obj"}},
                 Kind::Clash,
                 "--preview <dir>/o.obj is the same file as --output <dir>/o.obj; two outputs "
                 "cannot share a file"},
        // Clashes are found before anything else, wherever they are.
        PlanCase{"ClashAfterAFifo",
                 {{"--geometry", "in.obj"}},
                 {{"--output", "fifo"}, {"--preview", "in.obj"}},
                 Kind::Clash,
                 "--preview <dir>/in.obj is the input --geometry <dir>/in.obj; an input is never "
                 "overwritten",
                 {"in.obj"},
                 {{"fifo", S_IFIFO}}},
        PlanCase{"OutputIsAFifo",
                 {},
                 {{"--output", "fifo"}},
                 Kind::NotWritable,
                 "<dir>/fifo: cannot write: it is a FIFO, not a regular file; left as it is",
                 {},
                 {{"fifo", S_IFIFO}}},
        PlanCase{"OutputIsADirectory",
                 {},
                 {{"--output", "folder"}},
                 Kind::NotWritable,
                 "<dir>/folder: cannot write: it is a directory, not a regular file; left as it "
                 "is",
                 {},
                 {{"folder", S_IFDIR}}},
        PlanCase{"OutputUnderAFile",
                 {},
                 {{"--output", "in.obj/deeper/o.obj"}},
                 Kind::NotWritable,
                 "<dir>/in.obj/deeper/o.obj: cannot write: Not a directory"},
        PlanCase{"OutputNamesADirectory",
                 {},
                 {{"--output", "new/"}},
                 Kind::NotWritable,
                 "<dir>/new/: cannot write: Is a directory"}),
    [](const testing::TestParamInfo<PlanCase>& info) { return std::string(info.param.name); });

// The index returned by addOutput is the key for existed() and output(). Links are followed:
// link.obj counts as present because target.obj is, while dangling.obj counts as absent although
// the link itself is there.
TEST(FilePlanTest, SaysWhichOutputsWereThere) {
  TempDir dir;
  dir.write("old.obj", "x");
  dir.write("target.obj", "x");
  ASSERT_EQ(symlink("target.obj", dir.file("link.obj").c_str()), 0);
  ASSERT_EQ(symlink("nowhere.obj", dir.file("dangling.obj").c_str()), 0);
  FilePlan plan;
  const std::size_t old = plan.addOutput("--output", dir.file("old.obj"));
  const std::size_t fresh = plan.addOutput("--output", dir.file("new.obj"));
  const std::size_t link = plan.addOutput("--output", dir.file("link.obj"));
  const std::size_t dangling = plan.addOutput("--output", dir.file("dangling.obj"));
  PlanFault fault;
  ASSERT_TRUE(plan.check(&fault)) << fault.message;
  EXPECT_TRUE(plan.existed(old));
  EXPECT_FALSE(plan.existed(fresh));
  EXPECT_TRUE(plan.existed(link));
  EXPECT_FALSE(plan.existed(dangling));
  EXPECT_EQ(plan.output(fresh).path(), dir.file("new.obj"));
}

TEST(FilePlanTest, AnOutputInADirectoryThatCannotBeWrittenIsRefused) {
  if (geteuid() == 0) GTEST_SKIP() << "root may write anywhere";
  TempDir dir;
  std::filesystem::create_directory(dir.path() / "locked");
  // Mode 0500 lets the owner list and enter the directory but add nothing to it. As "new" does not
  // exist yet, the refusal has to come from "locked", the nearest directory that does.
  chmod(dir.file("locked").c_str(), 0500);
  FilePlan plan;
  plan.addOutput("--output", dir.file("locked/new/o.obj"));
  PlanFault fault;
  EXPECT_FALSE(plan.check(&fault));
  EXPECT_EQ(fault.kind, PlanFault::Kind::NotWritable);
  EXPECT_EQ(fault.message, dir.file("locked/new/o.obj") + ": cannot write: Permission denied");
  // Entries in a directory can only be deleted with write permission on it, so the mode is
  // restored while the directory is still in use.
  chmod(dir.file("locked").c_str(), 0700);
}

}  // namespace
}  // namespace skerrow::files

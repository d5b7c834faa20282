// The skerrow program run as a user runs it, through the real plug-in.

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "app/exit_status.h"
#include "meshio/obj_reader.h"
#include "meshio/point_cache.h"
#include "non_regular_files.h"
#include "program_runner.h"
#include "scene/procedural_scene.h"
#include "temp_dir.h"
#include "text_match.h"

namespace skerrow::app {
namespace {

using meshio::CacheFormat;
using meshio::encodePointCache;
using meshio::framesFitPc2;
using meshio::ObjFile;
using meshio::PointCache;
using meshio::ReadError;
using meshio::readObj;
using meshio::readPointCache;

using Point = std::array<double, 3>;
using Motion = std::function<Point(const Point&)>;

// Runs the built program on the test's own folder, so arguments can name files by bare relative
// names such as rest.obj. By default standard error is not a terminal and no limits are set.
ProgramRun skerrow(const TempDir& dir, const std::vector<std::string>& args, bool terminal = false,
                   const ProgramLimits& limits = {}) {
  return runProgram(SKERROW_PROGRAM_PATH, args, dir.path().string(), terminal, {}, limits);
}

// A fault is expected as the last line, after any warnings or frame lines. Empty output gives an
// empty string, so a comparison fails with a readable message where back() on an empty vector
// would be undefined.
std::string lastLine(const std::string& text) {
  const std::vector<std::string> all = lines(text);
  return all.empty() ? "" : all.back();
}

// A cube cage around the origin, corner k at (±1, ±1, ±1) from its bits,
// moved by `motion`.
std::string cage(const Motion& motion = [](const Point& p) { return p; }) {
  // This first line is 7 bytes with its newline. Cases that need a bad vertex on the first lines
  // cut it off with substr(7), so its length must not change without them.
  std::string text = "# cage\n";
  // Bit 0 of k picks x, bit 1 y and bit 2 z. For k = 5 that gives (1, -1, 1), which is vertex 6 in
  // the file because OBJ indices start at 1.
  for (int k = 0; k < 8; ++k) {
    const Point p = motion({k & 1 ? 1.0 : -1.0, k & 2 ? 1.0 : -1.0, k & 4 ? 1.0 : -1.0});
    char line[128];
    // 17 significant digits bring a double back exactly, so the driver file holds the motion's own
    // numbers. Whole numbers still come out short, as in `v 1 -1 -1`.
    std::snprintf(line, sizeof line, "v %.17g %.17g %.17g\n", p[0], p[1], p[2]);
    text += line;
  }
  return text + "f 1 3 4 2\nf 5 6 8 7\nf 1 2 6 5\nf 3 7 8 4\nf 1 5 7 3\nf 2 4 8 6\n";
}

// The same four positions, in the same order, as the `v` lines of kGeometry. Expected results are
// computed from these numbers and the program reads the text, so the two must be changed together.
const std::vector<Point> kGeometryPoints = {
    {0.1, 0.2, 0.3}, {-0.4, 0.5, 0.25}, {0.3, -0.6, -0.2}, {-0.2, -0.1, 0.6}};

const std::string kGeometry =
    "# four points inside the cage\n"
    "mtllib scene.mtl\n"
    "o thing\n"
    "v 0.1 0.2 0.3\n"
    "v -0.4 0.5 0.25\n"
    "v 0.3 -0.6 -0.2\n"
    "v -0.2 -0.1 0.6\n"
    "vt 0 0\n"
    "vt 1 0\n"
    "vt 0 1\n"
    "vn 0 0 1\n"
    "g body\n"
    "usemtl skin\n"
    "s off\n"
    "f 1/1/1 2/2/1 3/3/1\n"
    "f 1//1 3//1 4//1\n";

// What must come out around the positions and normals: every other line.
const std::vector<std::string> kKeptLines = {"# four points inside the cage",
                                             "mtllib scene.mtl",
                                             "o thing",
                                             "vt 0 0",
                                             "vt 1 0",
                                             "vt 0 1",
                                             "g body",
                                             "usemtl skin",
                                             "s off",
                                             "f 1/1/1 2/2/1 3/3/1",
                                             "f 1//1 3//1 4//1"};

// Parses an output with the project's own OBJ reader. A parse failure is recorded without stopping
// the test, as gtest's fatal assertions cannot be used in a function that returns a value.
std::vector<Point> readPoints(const std::string& text) {
  ObjFile file;
  ReadError error;
  EXPECT_TRUE(readObj(text, &file, &error, false)) << error.format("output");
  std::vector<Point> points;
  // Testing i + 2 keeps the three reads inside the array, and an empty mesh gives no points.
  for (std::size_t i = 0; i + 2 < file.mesh.points.size(); i += 3)
    points.push_back({file.mesh.points[i], file.mesh.points[i + 1], file.mesh.points[i + 2]});
  return points;
}

// Compares coordinate by coordinate, so `tolerance` bounds each axis and not the distance between
// points.
void expectPoints(const std::vector<Point>& actual, const std::vector<Point>& expected,
                  double tolerance, const std::string& what) {
  // A different count ends this helper before the loop could read past the shorter list. It ends
  // only the helper: the calling test goes on.
  ASSERT_EQ(actual.size(), expected.size()) << what;
  for (std::size_t i = 0; i < actual.size(); ++i)
    for (int c = 0; c < 3; ++c)
      EXPECT_NEAR(actual[i][c], expected[i][c], tolerance) << what << ", vertex " << i;
}

// Where the test geometry must end up when every vertex follows `motion` fully.
std::vector<Point> moved(const Motion& motion) {
  std::vector<Point> points;
  for (const Point& p : kGeometryPoints) points.push_back(motion(p));
  return points;
}

// The lambda copies the three offsets, so the motion can be stored in a case table after this call
// has returned.
Motion translate(double x, double y, double z) {
  return [=](const Point& p) { return Point{p[0] + x, p[1] + y, p[2] + z}; };
}

// A quarter turn about z, then a translation.
Motion quarterTurn(double x, double y, double z) {
  // Takes (1, 0, 0) to (0, 1, 0) before the offset is added. Unlike a plain shift it tells a
  // vertex that turns with the driver from one that is merely carried along.
  return [=](const Point& p) { return Point{-p[1] + x, p[0] + y, p[2] + z}; };
}

// A run of one pose, without --frames. Tests append options with wrapWith or swap a value by its
// option's name with `with`, so each option must be followed directly by its value.
const std::vector<std::string> kWrap = {"wrap",         "--rest-driver", "rest.obj",
                                        "--driver",     "driver.obj",    "--geometry",
                                        "geometry.obj", "--output",      "out.obj"};

// Works on a copy, which leaves kWrap as it is for the other tests.
std::vector<std::string> wrapWith(std::vector<std::string> extra) {
  std::vector<std::string> args = kWrap;
  args.insert(args.end(), extra.begin(), extra.end());
  return args;
}

// Float rounding in the deformation, on coordinates of about 1.
constexpr double kTolerance = 2e-5;

// One scene for the full path from files to output. `expected` is in the geometry's object space,
// the space the output file is written in, so a case with a geometry matrix must convert its
// world-space motion.
struct WrapCase {
  const char* name;
  Motion driverMotion;             // applied to the cage in driver.obj
  std::vector<std::string> extra;  // options
  std::string weights;             // weights.txt, when not empty
  Motion expected;                 // where each geometry point must go
};

// gtest finds this by argument lookup and uses it to print a parameter, so a failure shows the
// case's name instead of the struct's raw bytes.
void PrintTo(const WrapCase& c, std::ostream* os) { *os << c.name; }

class WrapResultTest : public testing::TestWithParam<WrapCase> {};

// Checks two things in each output: the positions follow the driver, and every line that is
// neither a position nor a normal comes through with the same text in the same order.
TEST_P(WrapResultTest, MovesTheGeometryAsTheDriverMoves) {
  const WrapCase& c = GetParam();
  TempDir dir;
  dir.write("rest.obj", cage());
  dir.write("driver.obj", cage(c.driverMotion));
  dir.write("geometry.obj", kGeometry);
  if (!c.weights.empty()) dir.write("weights.txt", c.weights);
  const ProgramRun run = skerrow(dir, wrapWith(c.extra));
  // Fatal, because everything below reads the file that a failed run would not have made.
  ASSERT_EQ(run.status, kExitSuccess) << describe(run);
  const std::string out = dir.read("out.obj");
  expectPoints(readPoints(out), moved(c.expected), kTolerance, c.name);

  std::vector<std::string> kept;
  // rfind from position 0 is a test for a prefix. The space belongs to the prefix: `v` alone would
  // match the `vt` lines too, and those have to be kept.
  for (const std::string& line : lines(out))
    if (line.rfind("v ", 0) != 0 && line.rfind("vn ", 0) != 0) kept.push_back(line);
  EXPECT_EQ(kept, kKeptLines);
}

// Leaves every point where it is. In the driver matrix cases this shows that the matrices alone
// cause the movement.
const Motion kStill = [](const Point& p) { return p; };

// Each expected motion follows from its inputs. Half the envelope turns a move of 2 into 1. A
// driver matrix that shifts by (1, 2, 3) moves the points by as much, and the same shift on the
// rest driver moves them back by as much, since only the difference between the two counts. The
// matrices are given with spaces, commas or both, and the weights with spaces, tabs and newlines
// between them.
INSTANTIATE_TEST_SUITE_P(
    Scenes, WrapResultTest,
    testing::Values(
        WrapCase{"Undeformed", kStill, {}, "", kStill},
        WrapCase{
            "Translated", translate(1, 2, 3), {"--use-transform", "off"}, "", translate(1, 2, 3)},
        WrapCase{"Turned", quarterTurn(0.5, 0, -1), {}, "", quarterTurn(0.5, 0, -1)},
        // In world space the geometry is scaled by 2 and sits at x = 5; a
        // world-space move of the driver is half as far in object space.
        WrapCase{
            "GeometryMatrix",
            translate(1, 2, 3),
            {"--use-transform", "on", "--geometry-matrix", "2 0 0 0  0 2 0 0  0 0 2 0  5 0 0 1"},
            "",
            translate(0.5, 1, 1.5)},
        WrapCase{"DriverMatrix",
                 kStill,
                 {"--driver-matrix", "1,0,0,0, 0,1,0,0, 0,0,1,0, 1,2,3,1"},
                 "",
                 translate(1, 2, 3)},
        WrapCase{
            "RestDriverMatrix",
            kStill,
            {"--rest-driver-matrix", "1 0 0 0 0 1 0 0 0 0 1 0 1 2 3 1", "--use-transform", "off"},
            "",
            translate(-1, -2, -3)},
        WrapCase{"HalfEnvelope", translate(2, 0, 0), {"--envelope", "0.5"}, "", translate(1, 0, 0)},
        WrapCase{"Weights",
                 translate(0, 4, 0),
                 {"--weights", "weights.txt"},
                 "0 1\n0.5\t0.25\n",
                 [](const Point& p) {
                   // A motion sees only the point and not its index, so the weight is looked up by
                   // x, which differs for all four points. Exact comparison works because these
                   // are the same literals as in kGeometryPoints. Weights 0, 1, 0.5 and 0.25 of a
                   // move of 4 give 0, 4, 2 and 1.
                   const double w = p[0] == 0.1 ? 0 : p[0] == -0.4 ? 1 : p[0] == 0.3 ? 0.5 : 0.25;
                   return Point{p[0], p[1] + 4 * w, p[2]};
                 }},
        WrapCase{
            "AutoRebindOff", translate(0, 0, 1), {"--auto-rebind", "off"}, "", translate(0, 0, 1)},
        WrapCase{
            "AutoRebindOn", translate(0, 0, 1), {"--auto-rebind", "on"}, "", translate(0, 0, 1)},
        WrapCase{"OneThread", quarterTurn(0, 1, 0), {"--threads", "1"}, "", quarterTurn(0, 1, 0)}),
    [](const testing::TestParamInfo<WrapCase>& info) { return std::string(info.param.name); });

// The driver has moved, so an envelope that was ignored would show. The comparison is of text and
// not of numbers: a vertex that does not move must come back spelled as it was, not as
// 0.10000000149 or the like.
TEST(WrapTest, ZeroEnvelopeWritesTheGeometryBackUnchanged) {
  TempDir dir;
  dir.write("rest.obj", cage());
  dir.write("driver.obj", cage(translate(1, 1, 1)));
  dir.write("geometry.obj", kGeometry);
  const ProgramRun run = skerrow(dir, wrapWith({"--envelope", "0"}));
  ASSERT_EQ(run.status, kExitSuccess) << describe(run);
  const std::vector<std::string> out = lines(dir.read("out.obj"));
  // Keeps the iterators below inside the vector if the output is short.
  ASSERT_GE(out.size(), 7u);
  // Positions 3 to 6 are the four `v` lines, after the comment, the `mtllib` line and the `o`
  // line.
  EXPECT_EQ(std::vector<std::string>(out.begin() + 3, out.begin() + 7),
            (std::vector<std::string>{"v 0.1 0.2 0.3", "v -0.4 0.5 0.25", "v 0.3 -0.6 -0.2",
                                      "v -0.2 -0.1 0.6"}));
}

// Frames 8 to 10 cross from one digit to two, so the padding of both patterns has to work: `##`
// reads drv.08.obj and `###` writes out.008.obj.
TEST(WrapTest, EvaluatesEveryFrameInOrder) {
  TempDir dir;
  dir.write("rest.obj", cage());
  // Frame f is moved by f along x, so a frame written under its neighbour's number would be off by
  // 1, far beyond the tolerance.
  for (int f = 8; f <= 10; ++f)
    dir.write("drv." + std::string(f < 10 ? "0" : "") + std::to_string(f) + ".obj",
              cage(translate(f, 0, 0)));
  dir.write("geometry.obj", kGeometry);
  const ProgramRun run =
      skerrow(dir, {"wrap", "--rest-driver", "rest.obj", "--driver", "drv.##.obj", "--geometry",
                    "geometry.obj", "--output", "out.###.obj", "--frames", "8-10"});
  ASSERT_EQ(run.status, kExitSuccess) << describe(run);
  for (int f = 8; f <= 10; ++f) {
    // Builds the three-digit name by hand, out.008.obj for 8 and out.010.obj for 10, so the
    // expectation does not depend on the program's own formatting.
    const std::string name = "out.0" + std::string(f < 10 ? "0" : "") + std::to_string(f) + ".obj";
    expectPoints(readPoints(dir.read(name)), moved(translate(f, 0, 0)), kTolerance, name);
  }
  // The whole folder is compared, which also catches a temporary file left behind or a frame
  // written twice under different names.
  EXPECT_EQ(dir.list(),
            (std::vector<std::string>{"drv.08.obj", "drv.09.obj", "drv.10.obj", "geometry.obj",
                                      "out.008.obj", "out.009.obj", "out.010.obj", "rest.obj"}));
  // Not a terminal: a line per frame (frame, file, time), then the summary.
  const std::vector<std::string> err = lines(run.err);
  // Three frame lines and one summary. The check is fatal because err is indexed up to 3 below.
  ASSERT_EQ(err.size(), 4u) << run.err;
  // Line f - 8 must belong to frame f, which pins the order of the log and not only its contents.
  // Times differ from run to run, so the pattern has # where a number stands.
  for (int f = 8; f <= 10; ++f) {
    const std::string name = "out.0" + std::string(f < 10 ? "0" : "") + std::to_string(f) + ".obj";
    EXPECT_TRUE(
        matchesWithNumbers(err[f - 8], "frame " + std::to_string(f) + ": " + name + ", # ms"))
        << err[f - 8];
  }
  // The whole wording is matched, units included, with only the numbers left open.
  EXPECT_TRUE(matchesWithNumbers(err[3],
                                 "skerrow: wrote 3 frames (0 skipped) of 4 vertices in # s (# "
                                 "frames/s); bind + first evaluation # ms, median frame # ms"))
      << err[3];
}

// Standard error has three forms: a progress line redrawn on a terminal, one log line per frame
// elsewhere, and nothing at all with the quiet flag, whichever of the two it is.
TEST(WrapTest, ShowsProgressOnlyOnATerminalAndNothingWhenQuiet) {
  TempDir dir;
  dir.write("rest.obj", cage());
  dir.write("drv.1.obj", cage());
  dir.write("drv.2.obj", cage());
  dir.write("geometry.obj", kGeometry);
  // Kept as a base list, since the same command is run once as it stands and then with each
  // spelling of the quiet flag.
  const std::vector<std::string> framed = {"wrap",      "--rest-driver", "rest.obj",     "--driver",
                                           "drv.#.obj", "--geometry",    "geometry.obj", "--output",
                                           "out.#.obj", "--frames",      "1-2"};
  // The program has to believe it writes to a terminal, or it would choose log lines and the
  // checks below would have nothing to find.
  const ProgramRun live = skerrow(dir, framed, /*terminal=*/true);
  ASSERT_EQ(live.status, kExitSuccess) << describe(live);
  // The progress line shows each frame's whole time, not the evaluation's.
  EXPECT_TRUE(anyLineMatches(live.err, "frame 1 (1/2), # ms per frame\x1b[K")) << live.err;
  // ESC [ K erases to the end of the line, so a shorter progress text leaves no remains of a
  // longer one before it.
  EXPECT_TRUE(anyLineMatches(live.err, "frame 2 (2/2), # ms per frame\x1b[K")) << live.err;
  // The colon tells the two forms apart: log lines begin with `frame 1: `, progress lines with
  // `frame 1 (1/2)`.
  EXPECT_EQ(live.err.find("frame 1: "), std::string::npos) << "no log lines on a terminal";
  EXPECT_NE(live.err.find("skerrow: wrote 2 frames (0 skipped) of 4 vertices"), std::string::npos)
      << live.err;

  for (const char* flag : {"--quiet", "-q"}) {
    std::vector<std::string> quiet = framed;
    quiet.push_back(flag);
    // Both settings are needed, as each has its own output to suppress. The summary must go as
    // well, so standard error is compared with the empty string.
    for (bool terminal : {false, true}) {
      const ProgramRun run = skerrow(dir, quiet, terminal);
      EXPECT_EQ(run.status, kExitSuccess) << describe(run);
      EXPECT_EQ(run.err, "") << flag << ", terminal " << terminal;
      EXPECT_EQ(run.out, "");
    }
  }
}

// One bad input each: the exit status, the exact last line on standard
// error, which outputs exist afterwards, and every input unchanged to the
// byte (special files and links too).
struct BadRun {
  // Also the test's name in gtest, so it has to be unique in the table and made of letters and
  // digits.
  const char* name;
  // The scene a row starts from. These files are compared byte for byte after the run, and their
  // names form the start of the expected folder listing, so no name may appear twice.
  std::vector<std::pair<std::string, std::string>> files;  // written before the run
  std::vector<std::string> args;
  ExitStatus status;
  // Compared in full, so the file name, the line number and the wording are all fixed by the row.
  std::string message;                    // the last line on standard error
  std::vector<std::string> written = {};  // outputs that must exist; no others may
  // The second member is a file type such as S_IFIFO, which is handed to makeSpecial.
  std::vector<std::pair<std::string, mode_t>> specials = {};    // FIFOs, devices, ...
  // Made last, and a link may point at nothing: one row's target leads through a folder that does
  // not exist when the link is made.
  std::vector<std::pair<std::string, std::string>> links = {};  // name, where it points
  // A wrap fault that only writing meets, which --check cannot see.
  bool onlyAtWrite = false;
};

// The three files that make a complete, valid scene. Rows start from them and break one thing, so
// the fault they report can only be the one they brought in.
const std::pair<std::string, std::string> kRest = {"rest.obj", cage()};
const std::pair<std::string, std::string> kDriver = {"driver.obj", cage(translate(1, 0, 0))};
const std::pair<std::string, std::string> kGeometryFile = {"geometry.obj", kGeometry};

// Gives the valid scene with some files swapped. A name already in it has its contents replaced in
// place, as with geometry.obj and an empty text, and a new name such as w.txt is added, so a name
// is not listed twice.
std::vector<std::pair<std::string, std::string>> scene(
    std::vector<std::pair<std::string, std::string>> replacing = {}) {
  std::vector<std::pair<std::string, std::string>> files = {kRest, kDriver, kGeometryFile};
  for (const auto& r : replacing) {
    bool found = false;
    // The comma joins both assignments under the one `if`, so `found` is set only for a matching
    // name.
    for (auto& f : files)
      if (f.first == r.first) f.second = r.second, found = true;
    if (!found) files.push_back(r);
  }
  return files;
}

// The scene with driver frames drv.N.obj for each of `frames`.
std::vector<std::pair<std::string, std::string>> framedScene(
    const std::vector<int>& frames,
    std::vector<std::pair<std::string, std::string>> replacing = {}) {
  // driver.obj stays in the folder, unused by framed commands. A frame listed in `frames` must not
  // be in `replacing` too: it would be added a second time, and the folder listing the test
  // expects would then hold the name twice. A row with a broken frame 2 therefore asks for frames
  // 1 and 3 and passes drv.2.obj itself.
  std::vector<std::pair<std::string, std::string>> files = scene(replacing);
  // All the frames are the unmoved cage, because these rows test faults and not motion.
  for (int f : frames) files.push_back({"drv." + std::to_string(f) + ".obj", cage()});
  return files;
}

// A PC2 cache of the cube cage moved along x, one sample per frame from
// `start`; `points` other than 8 makes a cache that fits no cube.
std::string cageCache(int samples, float start = 1.0f, std::size_t points = 8) {
  // The points are in the order of cage(), bit by bit, so sample and OBJ vertices correspond.
  PointCache cache;
  cache.format = CacheFormat::Pc2;
  cache.pointCount = points;
  cache.sampleCount = static_cast<std::size_t>(samples);
  // With a rate of 1, sample k stands for frame start + k. Three samples from 1 are frames 1 to 3,
  // which is why a run asking for 2-5 is told that 4 and 5 are missing.
  cache.start = start;
  cache.rate = 1.0f;
  for (int k = 0; k < samples; ++k)
    for (std::size_t i = 0; i < points; ++i) {
      // Starts again at corner 0 after eight points. With nine, the last repeats the first, and
      // the cache is well formed but does not match the driver's vertex count.
      const std::size_t corner = i % 8;
      // Sample k lies k quarters along x: the third one, k = 2, has its corners at -0.5 and 1.5.
      cache.points.push_back((corner & 1 ? 1.0f : -1.0f) + 0.25f * static_cast<float>(k));
      cache.points.push_back(corner & 2 ? 1.0f : -1.0f);
      cache.points.push_back(corner & 4 ? 1.0f : -1.0f);
    }
  return encodePointCache(cache);
}

// The readers' own words for a fault, which the program puts after the
// file's name.
std::string pc2Refusal(const std::vector<int>& frames) {
  // Taken from the function that refuses, so a row checks that the reason reaches the user behind
  // the right name, not how the reason is worded. Frames that do fit would leave the text as
  // framesFitPc2 left it, so pass only a list it refuses, such as 1, 2, 4, where the step changes
  // from 1 to 2.
  std::string why;
  framesFitPc2(frames, &why);
  return why;
}
std::string cacheFault(const std::string& bytes) {
  // Reads the same damaged bytes as the program will and keeps only the reason. The cache itself
  // is thrown away.
  PointCache cache;
  std::string why;
  readPointCache(bytes, CacheFormat::Pc2, &cache, &why);
  return why;
}

const std::string kCageVertices = cage().substr(0, cage().find("f "));
// An identity matrix without its last number. As it stands it is one number short, and with a word
// or `nan` appended the last entry is at fault.
const std::string kIdentity15 = "1 0 0 0 0 1 0 0 0 0 1 0 0 0 0";
// The frame list must stay last, because framedWith replaces the last element.
const std::vector<std::string> kFramed = {"wrap",      "--rest-driver", "rest.obj",     "--driver",
                                          "drv.#.obj", "--geometry",    "geometry.obj", "--output",
                                          "out.#.obj", "--frames",      "1-3"};

std::vector<std::string> framedWith(const std::string& frames,
                                    std::vector<std::string> extra = {}) {
  std::vector<std::string> args = kFramed;
  // Has to come before the extra options are appended, while the list of frames is still at the
  // back.
  args.back() = frames;
  args.insert(args.end(), extra.begin(), extra.end());
  return args;
}

// `args` with the value of `option` replaced.
std::vector<std::string> with(std::vector<std::string> args, const std::string& option,
                              const std::string& value) {
  // Replaces the element after each match. An option that is not in the list changes nothing and
  // gives no error, so a misspelt one would run the command as it was. The bound i + 1 keeps the
  // write inside the vector when the option comes last.
  for (std::size_t i = 0; i + 1 < args.size(); ++i)
    if (args[i] == option) args[i + 1] = value;
  return args;
}

// Type, device number and inode: enough to tell a special file was left be.
std::string fileKind(const std::string& path) {
  struct stat info {};
  // lstat looks at the name itself and does not follow a link. A name that is gone gives
  // `missing`, which differs from anything recorded before the run.
  if (lstat(path.c_str(), &info) != 0) return "missing";
  // The inode is what shows a replacement by a file of the same type: a FIFO removed and made
  // again would keep its type and device number.
  return std::to_string(info.st_mode & S_IFMT) + "/" + std::to_string(info.st_rdev) + "/" +
         std::to_string(info.st_ino);
}

void PrintTo(const BadRun& c, std::ostream* os) { *os << c.name; }

class BadInputTest : public testing::TestWithParam<BadRun> {};

// Builds the row's folder, runs the command and compares everything visible from outside: status,
// message, folder listing and the state of each input. A wrap row is then run once more with
// --check, which has to report the same status and message without the work.
TEST_P(BadInputTest, FailsClearlyAndChangesNoInput) {
  const BadRun& c = GetParam();
  TempDir dir;
  // Collects each name the folder should hold after the run, starting with what the row itself
  // puts there.
  std::vector<std::string> expected;
  for (const auto& [name, contents] : c.files) {
    dir.write(name, contents);
    expected.push_back(name);
  }
  // What each special file was before the run, to be compared with what it is afterwards.
  std::map<std::string, std::string> kinds;
  for (const auto& [name, type] : c.specials) {
    if (!makeSpecial(dir.file(name), type)) {
      // Making a device node takes a privilege that a test run may lack, so only that type may
      // skip, and only for a refusal of permission. Failing to make a FIFO, a socket or a folder
      // is an error.
      if (type == S_IFCHR && (errno == EPERM || errno == EACCES))
        GTEST_SKIP() << "mknod is not permitted here";
      FAIL() << "cannot make " << name << ": " << std::strerror(errno);
    }
    kinds[name] = fileKind(dir.file(name));
    expected.push_back(name);
  }
  // symlink stores the target as text without looking it up, so the links to /dev/zero or through
  // a missing folder can be made just the same.
  for (const auto& [name, target] : c.links) {
    ASSERT_EQ(symlink(target.c_str(), dir.file(name).c_str()), 0) << name;
    expected.push_back(name);
  }
  const ProgramRun run = skerrow(dir, c.args);
  // These checks do not stop the test, so one run of a failing row shows the status, the message
  // and any damage to the folder together.
  EXPECT_EQ(run.status, c.status) << describe(run);
  EXPECT_EQ(lastLine(run.err), c.message) << describe(run);
  expected.insert(expected.end(), c.written.begin(), c.written.end());
  // dir.list() is compared as a whole list, so the expected names need its sorted order.
  std::sort(expected.begin(), expected.end());
  // Equality in both directions: nothing may be missing, and nothing may be left over, such as a
  // temporary file or a folder made for the output.
  EXPECT_EQ(dir.list(), expected);
  // Faults go to standard error alone, so a pipe reading standard output gets nothing.
  EXPECT_EQ(run.out, "");
  for (const auto& [name, contents] : c.files)
    EXPECT_EQ(dir.read(name), contents) << name << " changed";
  for (const auto& [name, kind] : kinds) EXPECT_EQ(fileKind(dir.file(name)), kind) << name;
  // Reading the link with an error code gives an empty path when it is gone or was replaced by a
  // file. The comparison then fails with the name, instead of an exception ending the test.
  for (const auto& [name, target] : c.links) {
    std::error_code ec;
    EXPECT_EQ(std::filesystem::read_symlink(dir.path() / name, ec).string(), target) << name;
  }
  // A check of the same command line finds the same fault, writing nothing.
  if (c.args.empty() || c.args[0] != "wrap" || c.onlyAtWrite) return;
  // Puts the folder back as it was before the run. A frame left over from it would otherwise be in
  // the listing and hide what the check itself wrote.
  for (const std::string& name : c.written) std::filesystem::remove(dir.path() / name);
  std::vector<std::string> check = c.args;
  check.push_back("--check");
  const ProgramRun checked = skerrow(dir, check);
  EXPECT_EQ(checked.status, c.status) << "--check: " << describe(checked);
  EXPECT_EQ(lastLine(checked.err), c.message) << "--check: " << describe(checked);
  std::vector<std::string> before = expected;
  // The listing the check must leave is the expected one less the outputs. Removing from a sorted
  // list keeps it sorted, so it can be compared directly.
  for (const std::string& name : c.written)
    before.erase(std::remove(before.begin(), before.end(), name), before.end());
  EXPECT_EQ(dir.list(), before) << "--check wrote something";
}

// The rows also fix the order in which faults are found. A matrix that cannot be inverted is
// reported though there is no geometry file, and an output that would be a driver frame is refused
// though that frame does not exist, so both come before the inputs are read. Missing frames stop
// the run before anything is written. A frame with bad contents is met only when its turn comes,
// so in that row frame 1 is already on disk.
INSTANTIATE_TEST_SUITE_P(
    Table, BadInputTest,
    testing::Values(
        BadRun{"EmptyGeometry", scene({{"geometry.obj", ""}}), kWrap, kExitInput,
               "skerrow: geometry.obj: empty file"},
        BadRun{"BinaryGarbage",
               scene({{"geometry.obj", std::string("\x7f"
                                                   "ELF\x02\x01\x01\0\0",
                                                   9)}}),
               kWrap, kExitInput,
               "skerrow: geometry.obj:1: byte 0x7f is not text; this is not an OBJ file"},
        BadRun{"ZeroIndex", scene({{"rest.obj", kCageVertices + "f 1 2 3\nf 0 1 2\n"}}), kWrap,
               kExitInput,
               "skerrow: rest.obj:11: face corner '0': vertex index 0 is not allowed; indices "
               "start at 1"},
        BadRun{"NegativeBeyondTheVertices", scene({{"geometry.obj", kGeometry + "f -1 -2 -5\n"}}),
               kWrap, kExitInput,
               "skerrow: geometry.obj:17: face corner '-5': relative vertex index -5 reaches "
               "before the first vertex (4 vertices so far)"},
        BadRun{"IndexPastTheEnd", scene({{"driver.obj", kCageVertices + "f 1 2 9\n"}}), kWrap,
               kExitInput,
               "skerrow: driver.obj:10: face corner '9': vertex index 9 is past the last vertex (8 "
               "vertices)"},
        BadRun{"TwoCornerFace", scene({{"geometry.obj", kGeometry + "f 1 2\n"}}), kWrap, kExitInput,
               "skerrow: geometry.obj:17: face has 2 corners; a face needs at least 3"},
        BadRun{"NanCoordinate", scene({{"geometry.obj", "v 0 0 0\nv 0 nan 0\n"}}), kWrap,
               kExitInput,
               "skerrow: geometry.obj:2: vertex coordinate 'nan' is not a finite number"},
        BadRun{"InfCoordinate", scene({{"driver.obj", "v inf 0 0\n" + cage().substr(7)}}), kWrap,
               kExitInput, "skerrow: driver.obj:1: vertex coordinate 'inf' is not a finite number"},
        BadRun{"TooFewWeights", scene({{"w.txt", "1 1 1"}}), wrapWith({"--weights", "w.txt"}),
               kExitInput, "skerrow: w.txt: 3 weights for the 4 vertices of geometry.obj"},
        BadRun{"TooManyWeights", scene({{"w.txt", "1 1 1 1\n1\n"}}),
               wrapWith({"--weights", "w.txt"}), kExitInput,
               "skerrow: w.txt: 5 weights for the 4 vertices of geometry.obj"},
        BadRun{"OneWeightTooFew", scene({{"w.txt", "1"}}), wrapWith({"--weights", "w.txt"}),
               kExitInput, "skerrow: w.txt: 1 weight for the 4 vertices of geometry.obj"},
        BadRun{"WeightsForOneVertex", scene({{"geometry.obj", "v 0 0 0\n"}, {"w.txt", "1 1"}}),
               wrapWith({"--weights", "w.txt"}), kExitInput,
               "skerrow: w.txt: 2 weights for the 1 vertex of geometry.obj"},
        BadRun{"NonNumericWeight", scene({{"w.txt", "1 1\n1 x\n"}}),
               wrapWith({"--weights", "w.txt"}), kExitInput,
               "skerrow: w.txt:2: 'x' is not a number"},
        BadRun{"MissingWeights", scene(), wrapWith({"--weights", "w.txt"}), kExitInput,
               "skerrow: w.txt: cannot read: No such file or directory"},
        BadRun{"ShortMatrix", scene(), wrapWith({"--geometry-matrix", kIdentity15}), kExitUsage,
               "skerrow: --geometry-matrix: expected 16 numbers, found 15"},
        BadRun{"WordInMatrix", scene(), wrapWith({"--driver-matrix", kIdentity15 + " one"}),
               kExitUsage, "skerrow: --driver-matrix: 'one' is not a number"},
        BadRun{"NanInMatrix", scene(), wrapWith({"--rest-driver-matrix", kIdentity15 + " nan"}),
               kExitUsage, "skerrow: --rest-driver-matrix: 'nan' is not a finite number"},
        BadRun{"MatrixLastColumn", scene(),
               wrapWith({"--geometry-matrix", "1 0 0 1  0 1 0 0  0 0 1 0  0 0 0 1"}), kExitUsage,
               "skerrow: --geometry-matrix: the last column must be 0 0 0 1 (the translation "
               "goes in the last row)"},
        // Checked even where the matrix plays no part, and before any file
        // is read: there is no geometry here at all.
        BadRun{"SingularGeometryMatrix",
               {kRest, kDriver},
               wrapWith({"--use-transform", "off", "--geometry-matrix",
                         "1 0 0 0  0 1 0 0  0 0 0 0  0 0 0 1"}),
               kExitUsage,
               "skerrow: --geometry-matrix: the upper 3x3 cannot be inverted"},
        BadRun{"AllZeroDriverMatrix", scene(),
               wrapWith({"--driver-matrix", "0 0 0 0 0 0 0 0 0 0 0 0 0 0 0 0"}), kExitUsage,
               "skerrow: --driver-matrix: the last column must be 0 0 0 1 (the translation goes "
               "in the last row)"},
        BadRun{"FlatRestDriverMatrix", scene(),
               wrapWith({"--rest-driver-matrix", "1 0 0 0  2 0 0 0  0 0 1 0  4 5 6 1"}), kExitUsage,
               "skerrow: --rest-driver-matrix: the upper 3x3 cannot be inverted"},
        BadRun{"BadEnvelope", scene(), wrapWith({"--envelope", "half"}), kExitUsage,
               "skerrow: --envelope 'half' is not a number"},
        BadRun{"EnvelopeBeyondFloat", scene(), wrapWith({"--envelope", "1e39"}), kExitUsage,
               "skerrow: --envelope '1e39' is too large for a float"},
        BadRun{"PatternWithoutField", scene(), wrapWith({"--frames", "1-2"}), kExitUsage,
               "skerrow: --driver 'driver.obj' has no frame number field ('#', '%d' or '%0Nd') "
               "for the frames"},
        BadRun{"OutputPatternWithoutField",
               scene({{"drv.1.obj", cage()}}),
               {"wrap", "--rest-driver", "rest.obj", "--driver", "drv.#.obj", "--geometry",
                "geometry.obj", "--output", "out.obj", "--frames", "1"},
               kExitUsage,
               "skerrow: --output 'out.obj' has no frame number field ('#', '%d' or '%0Nd') for "
               "the frames"},
        BadRun{"CacheNameWithField", framedScene({1, 2, 3}), with(kFramed, "--output", "out.#.pc2"),
               kExitUsage,
               "skerrow: --output 'out.#.pc2': a point cache holds every frame, so its name takes "
               "no frame number"},
        BadRun{"UnevenFramesForPc2", framedScene({1, 2, 4}),
               with(framedWith("1,2,4"), "--output", "out.pc2"), kExitUsage,
               "skerrow: --output out.pc2: " + pc2Refusal({1, 2, 4})},

        // Outputs that are inputs: every frame's name is checked before
        // anything is read, so even a late frame's clash writes nothing.
        BadRun{"OutputIsTheGeometry", scene(), with(kWrap, "--output", "geometry.obj"), kExitUsage,
               "skerrow: --output geometry.obj is the input --geometry geometry.obj; an input "
               "is never overwritten"},
        BadRun{"OutputIsTheRestDriverByAnotherName", scene(), with(kWrap, "--output", "./rest.obj"),
               kExitUsage,
               "skerrow: --output ./rest.obj is the input --rest-driver rest.obj; an input is "
               "never overwritten"},
        BadRun{"OutputIsTheDriver", scene(), with(kWrap, "--output", "sub/../driver.obj"),
               kExitUsage,
               "skerrow: --output sub/../driver.obj is the input --driver driver.obj; an input is "
               "never overwritten"},
        BadRun{"OutputIsTheWeights", scene({{"w.txt", "1 1 1 1"}}),
               with(wrapWith({"--weights", "w.txt"}), "--output", "w.txt"), kExitUsage,
               "skerrow: --output w.txt is the input --weights w.txt; an input is never "
               "overwritten"},
        BadRun{"OutputLinksToTheGeometry",
               scene(),
               with(kWrap, "--output", "link.obj"),
               kExitUsage,
               "skerrow: --output link.obj is the input --geometry geometry.obj; an input is "
               "never overwritten",
               {},
               {},
               {{"link.obj", "geometry.obj"}}},
        // The link's target does not resolve until "nodir" is made, and then
        // lands on the geometry.
        BadRun{"OutputLinksToTheGeometryThroughADirectoryYetToBeMade",
               scene(),
               with(kWrap, "--output", "link.obj"),
               kExitUsage,
               "skerrow: --output link.obj is the input --geometry geometry.obj; an input is "
               "never overwritten",
               {},
               {},
               {{"link.obj", "nodir/../geometry.obj"}}},
        BadRun{"OutputIsThePlugin", scene({{"plug.so", "a plug-in\n"}}),
               with(wrapWith({"--plugin", "plug.so"}), "--output", "plug.so"), kExitUsage,
               "skerrow: --output plug.so is the input --plugin plug.so; an input is never "
               "overwritten"},
        // The picture is an output like the frames: never an input, nor
        // one of the frames.
        BadRun{"PreviewIsThePlugin", scene({{"plug.png", "a plug-in\n"}}),
               wrapWith({"--plugin", "plug.png", "--preview", "./plug.png"}), kExitUsage,
               "skerrow: --preview ./plug.png is the input --plugin plug.png; an input is never "
               "overwritten"},
        BadRun{"PreviewIsNotNamedPng", scene({{"plug.so", "a plug-in\n"}}),
               wrapWith({"--plugin", "plug.so", "--preview", "./plug.so"}), kExitUsage,
               "skerrow: --preview ./plug.so: pictures are written as PNG, so the name must end in "
               ".png"},
        BadRun{"PreviewIsTheGeometry", scene({{"geometry.png", kGeometry}}),
               with(wrapWith({"--preview", "geometry.png"}), "--geometry", "geometry.png"),
               kExitUsage,
               "skerrow: --preview geometry.png is the input --geometry geometry.png; an input is "
               "never overwritten"},
        BadRun{"PreviewIsALaterDriverFrame", framedScene({1, 2}, {{"drv.3.png", cage()}}),
               with(framedWith("1-3", {"--preview", "drv.3.png"}), "--driver", "drv.#.png"),
               kExitUsage,
               "skerrow: --preview drv.3.png is the input --driver drv.3.png; an input is never "
               "overwritten"},
        BadRun{"PreviewIsAFrame", framedScene({1, 2, 3}),
               with(framedWith("1-3", {"--preview", "o.2.png"}), "--output", "o.#.png"), kExitUsage,
               "skerrow: --preview o.2.png is the same file as --output o.2.png; two outputs "
               "cannot share a file"},
        BadRun{"PreviewIsAFifo",
               scene(),
               wrapWith({"--preview", "sheet.png"}),
               kExitOutput,
               "skerrow: sheet.png: cannot write: it is a FIFO, not a regular file; left as it is",
               {},
               {{"sheet.png", S_IFIFO}}},
        BadRun{"TwoFramesNameOneFile", framedScene({1, 2, 3}),
               with(kFramed, "--output", "dup/#/../out.obj"), kExitUsage,
               "skerrow: --output dup/2/../out.obj is the same file as dup/1/../out.obj; every "
               "frame needs a file of its own"},
        BadRun{"LaterFrameIsTheGeometry", framedScene({1, 2, 3}, {{"out.3.obj", kGeometry}}),
               with(kFramed, "--geometry", "out.3.obj"), kExitUsage,
               "skerrow: --output out.3.obj is the input --geometry out.3.obj; an input is never "
               "overwritten"},
        BadRun{"OutputFramesAreDriverFrames", framedScene({1, 2, 3}),
               with(kFramed, "--output", "drv.#.obj"), kExitUsage,
               "skerrow: --output drv.1.obj is the input --driver drv.1.obj; an input is never "
               "overwritten"},
        BadRun{"MissingDriverFrameByName", framedScene({3}), with(kFramed, "--output", "drv.#.obj"),
               kExitUsage,
               "skerrow: --output drv.1.obj is the input --driver drv.1.obj; an input is never "
               "overwritten"},
        BadRun{"CacheOutputIsTheDriverCache", scene({{"drv.pc2", cageCache(3)}}),
               with(with(kWrap, "--driver", "drv.pc2"), "--output", "drv.pc2"), kExitUsage,
               "skerrow: --output drv.pc2 is the input --driver drv.pc2; an input is never "
               "overwritten"},

        // Only regular files are replaced; the rest are left as they are.
        BadRun{"OutputIsAFifo",
               scene(),
               kWrap,
               kExitOutput,
               "skerrow: out.obj: cannot write: it is a FIFO, not a regular file; left as it is",
               {},
               {{"out.obj", S_IFIFO}}},
        BadRun{"OutputIsADevice",
               scene(),
               kWrap,
               kExitOutput,
               "skerrow: out.obj: cannot write: it is a character device, not a regular file; "
               "left as it is",
               {},
               {{"out.obj", S_IFCHR}}},
        BadRun{"OutputIsASocket",
               scene(),
               kWrap,
               kExitOutput,
               "skerrow: out.obj: cannot write: it is a socket, not a regular file; left as it is",
               {},
               {{"out.obj", S_IFSOCK}}},
        BadRun{"OutputIsADirectory",
               scene(),
               kWrap,
               kExitOutput,
               "skerrow: out.obj: cannot write: it is a directory, not a regular file; left as it "
               "is",
               {},
               {{"out.obj", S_IFDIR}}},
        // The rename fails in the directory the run made for it, which goes
        // again.
        BadRun{"OutputCannotBeRenamedIntoPlace",
               scene(),
               with(kWrap, "--output", "newdir/."),
               kExitOutput,
               "skerrow: newdir/.: cannot write: Device or resource busy; no frames were written",
               {},
               {},
               {},
               /*onlyAtWrite=*/true},
        BadRun{"OutputLinksToAFifo",
               scene(),
               with(kWrap, "--output", "link.obj"),
               kExitOutput,
               "skerrow: link.obj: cannot write: it is a FIFO, not a regular file; left as it is",
               {},
               {{"fifo", S_IFIFO}},
               {{"link.obj", "fifo"}}},
        BadRun{"LaterFrameIsAFifo",
               framedScene({1, 2, 3}),
               kFramed,
               kExitOutput,
               "skerrow: out.3.obj: cannot write: it is a FIFO, not a regular file; left as it is",
               {},
               {{"out.3.obj", S_IFIFO}}},
        BadRun{"CacheOutputIsAFifo",
               framedScene({1, 2, 3}),
               with(kFramed, "--output", "out.pc2"),
               kExitOutput,
               "skerrow: out.pc2: cannot write: it is a FIFO, not a regular file; left as it is",
               {},
               {{"out.pc2", S_IFIFO}}},
        BadRun{"OutputUnderAFile",
               scene(),
               {"wrap", "--rest-driver", "rest.obj", "--driver", "driver.obj", "--geometry",
                "geometry.obj", "--output", "geometry.obj/out.obj"},
               kExitOutput,
               "skerrow: geometry.obj/out.obj: cannot write: Not a directory"},

        // Every driver frame is looked at before the bind: nothing is
        // written when one is missing.
        BadRun{"MissingFrameInTheMiddle", framedScene({1, 3}), kFramed, kExitInput,
               "skerrow: drv.2.obj: cannot read: No such file or directory"},
        BadRun{"FiveMissingFrames", framedScene({1, 3, 5}), framedWith("1-8"), kExitInput,
               "skerrow: 5 driver frames cannot be read: drv.2.obj, drv.4.obj, drv.6.obj, "
               "drv.7.obj, drv.8.obj (drv.2.obj: No such file or directory)"},
        BadRun{"SevenMissingFrames", framedScene({1, 3, 5}), framedWith("1-10"), kExitInput,
               "skerrow: 7 driver frames cannot be read: drv.2.obj, drv.4.obj, drv.6.obj, "
               "drv.7.obj, drv.8.obj and 2 more (drv.2.obj: No such file or directory)"},
        BadRun{"DirectoryAsDriverFrame",
               framedScene({1, 3}),
               kFramed,
               kExitInput,
               "skerrow: --driver drv.2.obj: cannot read: it is a directory, not a regular file",
               {},
               {{"drv.2.obj", S_IFDIR}}},
        BadRun{"BadFrameInTheMiddle",
               framedScene({1, 3}, {{"drv.2.obj", "v 1 1 1\nv 1 1 nan\n" + cage().substr(7)}}),
               kFramed,
               kExitInput,
               "skerrow: drv.2.obj:2: vertex coordinate 'nan' is not a finite number",
               {"out.1.obj"}},
        BadRun{"DriverVertexCountDiffers", scene({{"driver.obj", "v 5 5 5\n" + cage()}}), kWrap,
               kExitInput, "skerrow: driver.obj: 9 vertices, but the rest driver rest.obj has 8"},
        BadRun{"OneVertexDriver", scene({{"driver.obj", "v 5 5 5\n"}}), kWrap, kExitInput,
               "skerrow: driver.obj: 1 vertex, but the rest driver rest.obj has 8"},
        BadRun{"RestDriverWithoutFaces", scene({{"rest.obj", kCageVertices}}), kWrap, kExitInput,
               "skerrow: rest.obj: a driver needs at least one face"},
        BadRun{"MissingRestDriver",
               {kDriver, kGeometryFile},
               kWrap,
               kExitInput,
               "skerrow: rest.obj: cannot read: No such file or directory"},
        BadRun{"DirectoryAsGeometry",
               scene({{"geometry.obj", ""}}),
               {"wrap", "--rest-driver", "rest.obj", "--driver", "driver.obj", "--geometry", ".",
                "--output", "out.obj"},
               kExitInput,
               "skerrow: --geometry .: cannot read: it is a directory, not a regular file"},

        // Driver caches: one line naming the file and the fault.
        BadRun{"TruncatedDriverCache", scene({{"drv.pc2", cageCache(3).substr(0, 100)}}),
               with(with(kWrap, "--driver", "drv.pc2"), "--output", "out.#.obj"), kExitInput,
               "skerrow: drv.pc2: " + cacheFault(cageCache(3).substr(0, 100))},
        BadRun{"NotACache", scene({{"drv.pc2", cage()}}),
               with(with(kWrap, "--driver", "drv.pc2"), "--output", "out.#.obj"), kExitInput,
               "skerrow: drv.pc2: " + cacheFault(cage())},
        BadRun{"CachePointCountDiffers", scene({{"drv.pc2", cageCache(2, 1.0f, 9)}}),
               with(with(kWrap, "--driver", "drv.pc2"), "--output", "out.#.obj"), kExitInput,
               "skerrow: drv.pc2: 9 points per sample, but the rest driver rest.obj has 8 "
               "vertices"},
        BadRun{"FramesNotInTheCache", scene({{"drv.pc2", cageCache(3)}}),
               with(framedWith("2-5"), "--driver", "drv.pc2"), kExitInput,
               "skerrow: drv.pc2: no sample for frames 4, 5 (2 frames of --frames)"},
        BadRun{"MissingDriverCache", scene(),
               with(with(kWrap, "--driver", "drv.mdd"), "--output", "out.#.obj"), kExitInput,
               "skerrow: drv.mdd: cannot read: No such file or directory"},

        // Inputs that are not regular files are refused before anything is
        // read: a device would be read without end, a FIFO waited on for good.
        BadRun{"DriverIsAFifo",
               scene(),
               with(kWrap, "--driver", "fifo.obj"),
               kExitInput,
               "skerrow: --driver fifo.obj: cannot read: it is a FIFO, not a regular file",
               {},
               {{"fifo.obj", S_IFIFO}}},
        BadRun{"DriverLinksToADevice",
               scene(),
               with(kWrap, "--driver", "zero.obj"),
               kExitInput,
               "skerrow: --driver zero.obj: cannot read: it is a character device, not a regular "
               "file",
               {},
               {},
               {{"zero.obj", "/dev/zero"}}},
        BadRun{"GeometryIsASocket",
               scene({{"geometry.obj", ""}}),
               with(kWrap, "--geometry", "socket"),
               kExitInput,
               "skerrow: --geometry socket: cannot read: it is a socket, not a regular file",
               {},
               {{"socket", S_IFSOCK}}},
        BadRun{"WeightsAreAFifo",
               scene(),
               wrapWith({"--weights", "fifo"}),
               kExitInput,
               "skerrow: --weights fifo: cannot read: it is a FIFO, not a regular file",
               {},
               {{"fifo", S_IFIFO}}},
        BadRun{"PluginIsAFifo",
               scene(),
               wrapWith({"--plugin", "fifo.so"}),
               kExitInput,
               "skerrow: --plugin fifo.so: cannot read: it is a FIFO, not a regular file",
               {},
               {{"fifo.so", S_IFIFO}}},
        // Before the cache is read to learn the frames.
        BadRun{"DriverCacheIsAFifo",
               scene(),
               with(with(kWrap, "--driver", "fifo.pc2"), "--output", "out.#.obj"),
               kExitInput,
               "skerrow: --driver fifo.pc2: cannot read: it is a FIFO, not a regular file",
               {},
               {{"fifo.pc2", S_IFIFO}}},
        BadRun{"LaterDriverFrameIsAFifo",
               framedScene({1, 2}),
               kFramed,
               kExitInput,
               "skerrow: --driver drv.3.obj: cannot read: it is a FIFO, not a regular file",
               {},
               {{"drv.3.obj", S_IFIFO}}},

        // A frame field names files after frames: without a frame list it
        // would name one file after no frame at all.
        BadRun{"FrameFieldWithoutFrames", scene(), with(kWrap, "--output", "b.####.obj"),
               kExitUsage,
               "skerrow: --output 'b.####.obj' has a frame number field, but no --frames says "
               "which frames"},
        BadRun{"DriverFrameFieldWithoutFrames", scene(), with(kWrap, "--driver", "d.%04d.obj"),
               kExitUsage,
               "skerrow: --driver 'd.%04d.obj' has a frame number field, but no --frames says "
               "which frames"},
        BadRun{"EmptyFrameList", scene(), wrapWith({"--frames", ""}), kExitUsage,
               "skerrow: --frames the frame list is empty"},

        // The command line.
        BadRun{"UnknownOption", scene(), wrapWith({"--bogus"}), kExitUsage,
               "skerrow wrap: unknown option --bogus (see skerrow wrap --help)"},
        BadRun{"UnknownOptionWithValue",
               scene(),
               {"wrap", "--rest-driver", "rest.obj", "--bogus=3"},
               kExitUsage,
               "skerrow wrap: unknown option --bogus (see skerrow wrap --help)"},
        BadRun{"UnknownDemoOption",
               {},
               {"demo", "--frames", "2", "--bogus"},
               kExitUsage,
               "skerrow demo: unknown option --bogus (see skerrow demo --help)"},
        BadRun{"StrayArgument", scene(), wrapWith({"extra.obj"}), kExitUsage,
               "skerrow wrap: unexpected argument 'extra.obj' (see skerrow wrap --help)"},
        BadRun{"MissingRequiredOption",
               scene(),
               {"wrap", "--rest-driver", "rest.obj", "--driver", "driver.obj", "--geometry",
                "geometry.obj"},
               kExitUsage,
               "skerrow wrap: --output is required (see skerrow wrap --help)"},
        BadRun{"BadSwitchValue", scene(), wrapWith({"--use-transform", "yes"}), kExitUsage,
               "skerrow wrap: --use-transform: yes not in {on,off} (see skerrow wrap --help)"},
        BadRun{"BadNormalsValue", scene(), wrapWith({"--normals", "keep"}), kExitUsage,
               "skerrow wrap: --normals: keep not in {rotate,drop} (see skerrow wrap --help)"},
        BadRun{"NoThreads", scene(), wrapWith({"--threads", "0"}), kExitUsage,
               "skerrow wrap: --threads: Value 0 not in range 1 to 4096 (see skerrow wrap --help)"},
        BadRun{"NoCommand",
               {},
               {},
               kExitUsage,
               "skerrow: A subcommand is required (see skerrow --help)"},
        BadRun{
            "UnknownCommand",
            {},
            {"bogus", "--frames", "2"},
            kExitUsage,
            "skerrow: unknown command 'bogus'; the commands are wrap, demo, preview, inspect, view "
            "(see skerrow --help)"},
        BadRun{"NoFramesPerSecond", scene(), wrapWith({"--fps", "0"}), kExitUsage,
               "skerrow wrap: --fps: '0' is not a positive number (see skerrow wrap --help)"},
        BadRun{"FramesPerSecondNotANumber", scene(), wrapWith({"--fps", "fast"}), kExitUsage,
               "skerrow wrap: --fps: 'fast' is not a positive number (see skerrow wrap --help)"},
        // What a name holds that a terminal would act on is shown, not sent.
        BadRun{"ControlBytesInANameAreQuoted", scene(),
               with(kWrap, "--driver", "no\nskerrow: done\x1b[2J.obj"), kExitInput,
               "skerrow: no\\x0askerrow: done\\x1b[2J.obj: cannot read: No such file or "
               "directory"},
        BadRun{"ControlBytesInAnArgumentAreQuoted", scene(), wrapWith({"\x1b]0;x\x07"}), kExitUsage,
               "skerrow wrap: unexpected argument '\\x1b]0;x\\x07' (see skerrow wrap --help)"},
        BadRun{"DemoOutputUnderAFile",
               {{"plain", "x"}},
               {"demo", "--output", "plain/demo"},
               kExitOutput,
               "skerrow: plain/demo/rest_driver.obj: cannot write: Not a directory"}),
    [](const testing::TestParamInfo<BadRun>& info) { return std::string(info.param.name); });

// A plug-in that cannot be loaded has an exit status of its own, apart from that of unreadable
// inputs.
TEST(WrapTest, MissingPluginIsNamed) {
  TempDir dir;
  for (const auto& [name, contents] : scene()) dir.write(name, contents);
  // A bare name without a slash, which a dynamic loader would by itself look for in the library
  // folders. The expected message shows it is taken as a file in the working folder.
  const ProgramRun run = skerrow(dir, wrapWith({"--plugin", "missing.so"}));
  EXPECT_EQ(run.status, kExitPlugin) << describe(run);
  // Named as the file it was taken for, in the working folder.
  const std::string path = (std::filesystem::canonical(dir.path()) / "missing.so").string();
  // Only the beginning is compared: what follows is the system's own explanation, which differs
  // between platforms.
  EXPECT_EQ(lastLine(run.err).rfind("skerrow: cannot load plug-in " + path + ": ", 0), 0u)
      << describe(run);
  EXPECT_FALSE(dir.exists("out.obj"));
}

// A driver cache far larger than memory, and whole as far as its header
// says: the program says so and exits, rather than abort. (The file is
// sparse, so it takes no room on the disk; its samples are zeros.)
TEST(WrapTest, RunningOutOfMemorySaysSoAndExits) {
#if defined(__SANITIZE_ADDRESS__)
  // With the sanitizer a huge allocation ends the process instead of throwing, so there would be
  // no message to check.
  GTEST_SKIP() << "the address sanitizer ends the process where new would throw";
#endif
  // Under policy 1 the kernel grants an allocation of any size, so it would not fail and the run
  // would go on to read the file. If the setting cannot be read, the test runs.
  std::ifstream policy("/proc/sys/vm/overcommit_memory");
  int overcommit = 0;
  if (policy >> overcommit && overcommit == 1)
    GTEST_SKIP() << "memory is overcommitted without limit here";
  TempDir dir;
  for (const auto& [name, contents] : scene()) dir.write(name, contents);
  // 2147483647 samples of 8 points at 12 bytes each come to 206158430112 bytes.
  const std::size_t samples = 0x7fffffff;  // of the cage's 8 points: 206 GB
  // Keeps the first 28 bytes of a valid cache and puts a new sample count behind them, low byte
  // first, so ff ff ff 7f reads as 0x7fffffff. Signature, point count, start and rate stay valid.
  dir.write("huge.pc2", cageCache(1).substr(0, 28) + std::string("\xff\xff\xff\x7f", 4));
  // Extends the file to exactly the 32 bytes of header and the samples it promises. If it were
  // shorter, the cache would be refused as truncated and no large allocation would be tried.
  ASSERT_EQ(truncate(dir.file("huge.pc2").c_str(), static_cast<off_t>(32 + samples * 8 * 12)), 0);
  const ProgramRun run =
      skerrow(dir, with(with(kWrap, "--driver", "huge.pc2"), "--output", "out.#.obj"));
  // A status of its own shows that the program ended by itself: an abort would be reported as a
  // signal.
  EXPECT_EQ(run.status, kExitEvaluation) << describe(run);
  EXPECT_EQ(lastLine(run.err), "skerrow: out of memory") << describe(run);
  // Nothing was written, and no partial output is left behind.
  EXPECT_EQ(dir.list(),
            (std::vector<std::string>{"driver.obj", "geometry.obj", "huge.pc2", "rest.obj"}));
}

// A file that is not text is refused at its first byte that is not, and
// its size plays no part: here 4 GB of zeros (sparse, so it takes no room
// on the disk) read in a run that may not map 1 GB.
TEST(WrapTest, ABinaryInputIsRefusedAtItsFirstBadByteNotReadWhole) {
#if defined(__SANITIZE_ADDRESS__)
  // The sanitizer reserves far more address space than 1 GB for its own bookkeeping, so the
  // program could not even start under the limit.
  GTEST_SKIP() << "the address sanitizer maps more than the limit by itself";
#endif
  const struct {
    const char* option;
    const char* file;
    std::string message;
  } cases[] = {
      {"--geometry", "geometry.obj",
       "skerrow: geometry.obj:17: byte 0x00 is not text; this is not an OBJ file"},
      {"--weights", "w.txt", "skerrow: w.txt:2: '\\x00' is not a number"},
  };
  for (const auto& c : cases) {
    TempDir dir;
    // A fresh, valid scene for each case, so that only the file being extended is at fault.
    for (const auto& [name, contents] : scene({{"w.txt", "1 1 1 1\n"}})) dir.write(name, contents);
    // Growing a file this way fills it with zero bytes and keeps the text at its start. The type
    // is given so that the shift is done in the width of off_t: 4 << 30 does not fit a 32-bit int.
    ASSERT_EQ(truncate(dir.file(c.file).c_str(), off_t{4} << 30), 0);
    ProgramLimits limits;
    // A quarter of the file's size, so reading or mapping it whole is bound to fail and would give
    // another message than the one expected.
    limits.addressSpace = rlim_t{1} << 30;
    // Both cases pass the weights file. In the geometry case it is valid and plays no part in the
    // fault.
    const ProgramRun run = skerrow(dir, wrapWith({"--weights", "w.txt"}), false, limits);
    EXPECT_EQ(run.status, kExitInput) << c.option << ": " << describe(run);
    EXPECT_EQ(lastLine(run.err), c.message) << c.option;
    EXPECT_FALSE(dir.exists("out.obj"));
  }
}

// A demo into the folder of a longer one leaves the folder as one run:
// the longer run's extra frames go, and nothing that is not the demo's.
TEST(DemoTest, ReplacesItsOwnFilesAndRemovesAnEarlierRunsExtraFrames) {
  // The folder is filled by a run of four frames, given some files of the user's, and then used
  // again for a run of two.
  TempDir dir;
  ASSERT_EQ(skerrow(dir, {"demo", "--frames", "4", "--output", "d", "-q"}).status, kExitSuccess);
  // Three files that must survive. The last two look like frames but are not named as the demo
  // names them, with four digits: one has a single digit, the other five.
  dir.write("d/notes.txt", "mine\n");
  dir.write("d/driver.7.obj", "not the demo's name\n");
  dir.write("d/deformed.00012.obj", "nor is this\n");
  const ProgramRun run = skerrow(dir, {"demo", "--frames", "2", "--output", "d"});
  ASSERT_EQ(run.status, kExitSuccess) << describe(run);
  std::vector<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(dir.path() / "d"))
    names.push_back(entry.path().filename().string());
  // A directory iterator gives names in no fixed order.
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names,
            (std::vector<std::string>{
                "deformed.0001.obj", "deformed.00012.obj", "deformed.0002.obj", "deformed.pc2",
                "driver.0001.obj", "driver.0002.obj", "driver.7.obj", "geometry.obj", "notes.txt",
                "plugin.pc2", "preview.png", "rest_driver.obj"}));
  // Frames 3 and 4 each had a driver and a deformed file, which makes the four. The message names
  // the frames, so the user can tell what went.
  EXPECT_EQ(lastLine(run.err), "removed 4 files of frames 3-4 of an earlier, longer demo")
      << run.err;
}

// The demo joins its folder's name to file names that have a frame number field. If the whole path
// were treated as a pattern, `take#2` would become `take12` for frame 1.
TEST(DemoTest, WritesItsFramesIntoADirectoryOfAnyName) {
  // Characters that mean a frame number in a file name are plain text in
  // the directory's.
  for (const char* name : {"take#2", "100%", "run.%03d"}) {
    // A new folder for each name, so that no output of one case can satisfy the checks of another.
    TempDir dir;
    const ProgramRun run = skerrow(dir, {"demo", "--frames", "1", "--output", name, "-q"});
    EXPECT_EQ(run.status, kExitSuccess) << name << ": " << describe(run);
    for (const char* file : {"driver.0001.obj", "deformed.0001.obj", "deformed.pc2"})
      EXPECT_TRUE(dir.exists(std::string(name) + "/" + file)) << name << "/" << file;
  }
}

// Follows the demo from its files to its geometry: the listing, the shape of the last frame
// against the motion it was made from, then the same inputs through wrap as OBJ frames and as a
// cache.
TEST(DemoTest, WritesEveryFrameAndWrapReproducesIt) {
  TempDir dir;
  const ProgramRun run = skerrow(dir, {"demo", "--frames", "2", "--output", "demo"});
  ASSERT_EQ(run.status, kExitSuccess) << describe(run);
  // Messages go to standard error, as wrap's do.
  EXPECT_EQ(run.out, "");
  // These three cover the introduction, the timing summary and the log line of one frame. The
  // times themselves vary and are left out.
  EXPECT_NE(run.err.find("a mesh of 250000 vertices over 2 frames"), std::string::npos) << run.err;
  EXPECT_NE(run.err.find("median evaluation"), std::string::npos) << run.err;
  EXPECT_NE(run.err.find("frame 2: demo/deformed.0002.obj, "), std::string::npos) << run.err;
  const TempDir& d = dir;
  std::vector<std::string> files;
  for (const auto& entry : std::filesystem::directory_iterator(d.path() / "demo"))
    files.push_back(entry.path().filename().string());
  std::sort(files.begin(), files.end());
  EXPECT_EQ(files,
            (std::vector<std::string>{"deformed.0001.obj", "deformed.0002.obj", "deformed.pc2",
                                      "driver.0001.obj", "driver.0002.obj", "geometry.obj",
                                      "plugin.pc2", "preview.png", "rest_driver.obj"}));
  // Written to a folder of its own, `q`, so that the shorter run does not remove frame 2 from the
  // folder compared below.
  for (const char* flag : {"-q", "--quiet"}) {
    const ProgramRun quiet = skerrow(dir, {"demo", "--frames", "1", "--output", "q", flag});
    EXPECT_EQ(quiet.status, kExitSuccess) << describe(quiet);
    EXPECT_EQ(quiet.err + quiet.out, "") << flag;
  }

  const std::vector<Point> rest = readPoints(dir.read("demo/geometry.obj"));
  const std::vector<Point> last = readPoints(dir.read("demo/deformed.0002.obj"));
  // Fatal, together with the next line, because the loops below index both lists and the posed
  // points by the same number.
  ASSERT_EQ(rest.size(), 250000u);
  ASSERT_EQ(last.size(), rest.size());
  // The dense mesh follows the cage: every vertex lands near where the
  // bend and twist themselves take it, up to the coarseness of the cage,
  // while the far end swings by several units.
  const scene::DemoScene demo = scene::demoScene();
  // poseDemo takes x, y, z in one flat array, while readPoints gives a triple per vertex.
  std::vector<double> flat;
  for (const Point& p : rest) flat.insert(flat.end(), p.begin(), p.end());
  std::vector<double> posed;
  // Applies the motion directly to the dense mesh, at the progress of frame 2 of 2. This is the
  // ideal that the cage can only follow approximately.
  scene::poseDemo(demo.length, scene::demoProgress(2, 2), flat, &posed);
  double worst = 0.0;
  double farthest = 0.0;
  for (std::size_t i = 0; i < rest.size(); ++i) {
    const Point target = {posed[3 * i], posed[3 * i + 1], posed[3 * i + 2]};
    // `off` is the distance from the ideal and `moved` the distance from rest, both as sums of
    // squares until the roots are taken below.
    double off = 0.0, moved = 0.0;
    for (int c = 0; c < 3; ++c) {
      off += std::pow(last[i][c] - target[c], 2);
      moved += std::pow(last[i][c] - rest[i][c], 2);
    }
    worst = std::max(worst, std::sqrt(off));
    farthest = std::max(farthest, std::sqrt(moved));
  }
  // The two limits need each other. A mesh left at rest would fail the first, and the second makes
  // sure that the frame had a large motion to follow, so that the first means something.
  EXPECT_LT(worst, 0.25 * demo.cageRadius);
  EXPECT_GT(farthest, 5.0);

  // The same files through `wrap` give the same frames.
  const ProgramRun again = skerrow(
      dir, {"wrap", "--rest-driver", "demo/rest_driver.obj", "--driver", "demo/driver.####.obj",
            "--geometry", "demo/geometry.obj", "--output", "again.#.obj", "--frames", "1-2",
            "--auto-rebind", "off", "--smooth", "--quiet"});
  // Fatal, since the frames compared next come from this run.
  ASSERT_EQ(again.status, kExitSuccess) << describe(again);
  // The demo numbers its frames with four digits and this run with none, so frame 1 is compared as
  // again.1.obj with demo/deformed.0001.obj.
  for (int f = 1; f <= 2; ++f) {
    expectPoints(readPoints(dir.read("again." + std::to_string(f) + ".obj")),
                 readPoints(dir.read("demo/deformed.000" + std::to_string(f) + ".obj")), 1e-6,
                 "frame " + std::to_string(f));
  }

  // Its cache holds the same frames, float for float, as wrap makes them.
  PointCache cache;
  std::string why;
  // Also proves that the cache is complete, as its reader refuses damaged ones.
  ASSERT_TRUE(readPointCache(dir.read("demo/deformed.pc2"), CacheFormat::Pc2, &cache, &why)) << why;
  ASSERT_EQ(cache.pointCount, 250000u);
  ASSERT_EQ(cache.sampleCount, 2u);
  // Sample 0 stands for frame 1 and the samples are one frame apart, which is how a program
  // importing the cache lines it up with the OBJ frames.
  EXPECT_EQ(cache.start, 1.0f);
  EXPECT_EQ(cache.rate, 1.0f);
  const ProgramRun cached =
      skerrow(dir, {"wrap", "--rest-driver", "demo/rest_driver.obj", "--driver",
                    "demo/driver.####.obj", "--geometry", "demo/geometry.obj", "--output",
                    "again.pc2", "--frames", "1-2", "--smooth", "--quiet"});
  ASSERT_EQ(cached.status, kExitSuccess) << describe(cached);
  // Compared as a condition, because EXPECT_EQ would print both strings on a difference, and each
  // is about 6 MB: 250000 points of 12 bytes in two samples.
  EXPECT_TRUE(dir.read("again.pc2") == dir.read("demo/deformed.pc2"));
  for (std::size_t k = 0; k < 2; ++k) {
    const std::vector<Point> frame =
        readPoints(dir.read("demo/deformed.000" + std::to_string(k + 1) + ".obj"));
    const float* sample = cache.sample(k);
    // Steps through every 997th vertex, 251 for each frame, which covers the whole mesh without
    // three quarters of a million comparisons.
    for (std::size_t i = 0; i < frame.size(); i += 997)
      for (int c = 0; c < 3; ++c)
        ASSERT_EQ(sample[3 * i + c], static_cast<float>(frame[i][c])) << "vertex " << i;
  }
}

// A framed scene on disk: the cube cage moved along x by a quarter per
// frame, as OBJ frames drv.N.obj.
void writeFramedScene(const TempDir& dir, const std::vector<int>& frames) {
  // Also used to restore single frames in the middle of a test: the rest driver and the geometry
  // are written again with the same contents.
  dir.write("rest.obj", cage());
  dir.write("geometry.obj", kGeometry);
  // Multiples of a quarter are exact in binary, so no error enters through the inputs. Frame f's
  // result is the geometry moved by 0.25 * f, and negative frames move it the other way.
  for (int f : frames)
    dir.write("drv." + std::to_string(f) + ".obj", cage(translate(0.25 * f, 0, 0)));
}

// The frame list and output are parameters because most framed tests vary just these two. Further
// options go to the end.
std::vector<std::string> framedRun(const std::string& frames, const std::string& output,
                                   std::vector<std::string> extra = {}) {
  std::vector<std::string> args = {"wrap",      "--rest-driver", "rest.obj",     "--driver",
                                   "drv.#.obj", "--geometry",    "geometry.obj", "--output",
                                   output,      "--frames",      frames};
  args.insert(args.end(), extra.begin(), extra.end());
  return args;
}

// Three runs over one folder: with some frames there, without the flag, and with every frame
// there.
TEST(WrapTest, SkipExistingLeavesWrittenFramesAloneAndSaysHowMany) {
  TempDir dir;
  writeFramedScene(dir, {1, 2, 3, 4});
  // Not valid OBJ text, so the run must go by the presence of an OBJ frame and not by its
  // contents, and any rewrite is visible.
  dir.write("out.2.obj", "kept as it is\n");
  dir.write("out.4.obj", "kept too\n");
  // A frame that will be skipped needs no driver.
  std::filesystem::remove(dir.path() / "drv.4.obj");
  // The driver of frame 4 is gone by now. If the check for missing drivers did not leave out
  // skipped frames, this run would fail.
  const ProgramRun run = skerrow(dir, framedRun("1-4", "out.#.obj", {"--skip-existing"}));
  ASSERT_EQ(run.status, kExitSuccess) << describe(run);
  EXPECT_EQ(dir.read("out.2.obj"), "kept as it is\n");
  EXPECT_EQ(dir.read("out.4.obj"), "kept too\n");
  // The two frames that were not there get their proper positions: skipping frame 2 must not shift
  // frame 3 onto another driver.
  for (int f : {1, 3})
    expectPoints(readPoints(dir.read("out." + std::to_string(f) + ".obj")),
                 moved(translate(0.25 * f, 0, 0)), kTolerance, "frame " + std::to_string(f));
  EXPECT_EQ(lastLine(run.err).rfind("skerrow: wrote 2 frames (2 skipped) of 4 vertices in ", 0), 0u)
      << run.err;
  // A skipped frame has no line in the log and is counted in the summary alone.
  EXPECT_EQ(run.err.find("frame 2:"), std::string::npos) << run.err;

  // Without the flag every frame is written again.
  writeFramedScene(dir, {4});
  const ProgramRun again = skerrow(dir, framedRun("1-4", "out.#.obj"));
  ASSERT_EQ(again.status, kExitSuccess) << describe(again);
  // Frame 2 held the placeholder text before. It must now be the geometry moved by 2 * 0.25 = 0.5.
  expectPoints(readPoints(dir.read("out.2.obj")), moved(translate(0.5, 0, 0)), kTolerance, "2");

  // Everything there: nothing to do, and nothing bound.
  const ProgramRun none = skerrow(dir, framedRun("1-4", "out.#.obj", {"--skip-existing"}));
  ASSERT_EQ(none.status, kExitSuccess) << describe(none);
  // The summary still gives the vertex count, so the geometry is read even when no frame is left
  // to do.
  EXPECT_EQ(lastLine(none.err).rfind("skerrow: wrote 0 frames (4 skipped) of 4 vertices in ", 0),
            0u)
      << none.err;
}

// A pre-flight check: the run's plan, one line per kind of output, and
// nothing written.
TEST(WrapTest, CheckPrintsThePlanAndWritesNothing) {
  // One frame is there already, so the plan has to tell frames to write from frames to leave.
  TempDir dir;
  writeFramedScene(dir, {1, 2, 3});
  dir.write("out.2.obj", "an earlier frame\n");
  // Taken after the scene is complete, and compared after both checks, so any file either of them
  // makes will show.
  const std::vector<std::string> before = dir.list();
  // The options are combined because they affect each other: with --skip-existing the picture
  // covers only the frames that will be written, 1 and 3. The plug-in is named so that its path in
  // the plan is known.
  const ProgramRun run = skerrow(dir, framedRun("1-3", "out.#.obj",
                                                {"--check", "--skip-existing", "--preview",
                                                 "sheet.png", "--plugin", SKERROW_PLUGIN_PATH}));
  ASSERT_EQ(run.status, kExitSuccess) << describe(run);
  EXPECT_EQ(dir.list(), before);
  EXPECT_EQ(dir.read("out.2.obj"), "an earlier frame\n");
  // The whole of standard error is compared, so a warning or a log line that does not belong there
  // would fail the test.
  EXPECT_EQ(lines(run.err),
            (std::vector<std::string>{
                "skerrow: check: 3 frames (1-3) of 4 vertices on 8 driver points, from 3 driver "
                "files; plug-in " +
                    std::string(SKERROW_PLUGIN_PATH),
                "skerrow: check: --output: 3 OBJ files, out.1.obj to out.3.obj; 2 to write, 1 left "
                "alone (there already)",
                "skerrow: check: --preview sheet.png: a picture of 2 frames (1,3)",
                "skerrow: check: the run is ready; nothing was written"}));
  // A cache holds the frames asked for, which need not be every frame.
  const ProgramRun cache = skerrow(dir, framedRun("1-3x2", "out.mdd", {"--check"}));
  ASSERT_EQ(cache.status, kExitSuccess) << describe(cache);
  EXPECT_NE(cache.err.find("skerrow: check: --output out.mdd: an MDD cache of the 2 frames; new\n"),
            std::string::npos)
      << cache.err;
  EXPECT_EQ(dir.list(), before);
}

// A write that fails (here past a file size limit, as on a full disk) says
// which frames were written before it, as an interruption does.
TEST(WrapTest, AFailedWriteNamesTheFramesWrittenBeforeIt) {
  // The limit stands in for a full disk, which a test cannot easily arrange.
  TempDir dir;
  dir.write("rest.obj", cage());
  // Kept very small so that its frames lie on either side of the limit. A line like `v 1 0 0`
  // takes 8 bytes with its newline, while one with three numbers of nine characters takes 32, so
  // three of those alone pass 80.
  dir.write("geometry.obj", "v 0 0 0\nv 0.5 0 0\nv 0 0.5 0\nf 1 2 3\n");
  // Whole moves give short numbers; the last frame's long ones make its
  // file the one that does not fit.
  for (int f : {1, 2}) dir.write("drv." + std::to_string(f) + ".obj", cage(translate(f, 0, 0)));
  dir.write("drv.3.obj", cage(translate(0.1234567, 0.7654321, 0.3333333)));
  ProgramLimits limits;
  // Applies to each file and not to their sum, which is why frames 1 and 2 can both be written
  // before frame 3 fails.
  limits.fileSize = 80;
  const ProgramRun run = skerrow(dir, framedRun("1-3", "out.#.obj"), false, limits);
  EXPECT_EQ(run.status, kExitOutput) << describe(run);
  // The reason is the system's own text for a file over the limit. The range after it tells the
  // user which frames to keep and where to resume.
  EXPECT_EQ(lastLine(run.err),
            "skerrow: out.3.obj: cannot write: File too large; frames 1-2 were written")
      << describe(run);
  EXPECT_TRUE(dir.exists("out.1.obj") && dir.exists("out.2.obj"));
  // The failed frame leaves neither a half-written file under its own name nor, by the loop below,
  // a temporary one.
  EXPECT_FALSE(dir.exists("out.3.obj"));
  for (const std::string& name : dir.list())
    EXPECT_EQ(name.find("skerrow-tmp"), std::string::npos) << name;
}

// Checks how frame lists are read and how each kind of pattern spells a number, in both cases
// through the files that come out.
TEST(WrapTest, FrameListsAndPatterns) {
  TempDir dir;
  // Has gaps on purpose: no drivers exist for 2 and 4, so a list read wrongly would often fail on
  // a missing file.
  writeFramedScene(dir, {-2, -1, 0, 1, 3, 5, 9});
  // The rows cover a step (1-5x2 is 1, 3, 5), a range that starts below zero (-2-0 is -2, -1, 0),
  // a list out of order with a repeat (9,1,1 gives 1 and 9 once each) and folders still to be
  // made. A minus sign comes on top of the padded digits, so -2 becomes -02 with `##`.
  const struct {
    const char* frames;
    const char* output;
    std::vector<std::pair<int, std::string>> written;  // frame, file name
  } cases[] = {
      {"1-5x2,9",
       "a.###.obj",
       {{1, "a.001.obj"}, {3, "a.003.obj"}, {5, "a.005.obj"}, {9, "a.009.obj"}}},
      {"-2-0", "b.##.obj", {{-2, "b.-02.obj"}, {-1, "b.-01.obj"}, {0, "b.00.obj"}}},
      {"9,1,1", "c.%03d.obj", {{1, "c.001.obj"}, {9, "c.009.obj"}}},
      {"3", "d.%d.obj", {{3, "d.3.obj"}}},
      // Missing directories are made.
      {"1,3", "new/deep/e.#.obj", {{1, "new/deep/e.1.obj"}, {3, "new/deep/e.3.obj"}}},
  };
  // All rows share one folder, and each has its own first letter in the output, so none can pass
  // on the files of another.
  for (const auto& c : cases) {
    const ProgramRun run = skerrow(dir, framedRun(c.frames, c.output));
    ASSERT_EQ(run.status, kExitSuccess) << c.frames << "\n" << describe(run);
    // The shift depends on the frame, so this checks that a name holds its own frame and not
    // merely that the file exists.
    for (const auto& [frame, name] : c.written)
      expectPoints(readPoints(dir.read(name)), moved(translate(0.25 * frame, 0, 0)), kTolerance,
                   name);
    // The count catches what the loop above cannot see: extra frames, or a repeated one written
    // twice. The wording changes for a single frame.
    EXPECT_EQ(lastLine(run.err).rfind("skerrow: wrote " + std::to_string(c.written.size()) +
                                          (c.written.size() == 1 ? " frame " : " frames "),
                                      0),
              0u)
        << run.err;
  }
}

// Replacing a file by renaming another over it would replace the link itself if it were done at
// the link's own name. The test shows that the target is replaced instead.
TEST(WrapTest, WritesThroughASymbolicLinkThatStaysALink) {
  TempDir dir;
  writeFramedScene(dir, {1});
  std::filesystem::create_directory(dir.path() / "store");
  dir.write("store/kept.obj", "old\n");
  // The link is relative, so it has to be resolved from its own folder.
  ASSERT_EQ(symlink("store/kept.obj", dir.file("out.obj").c_str()), 0);
  const ProgramRun run =
      skerrow(dir, with(with(kWrap, "--driver", "drv.1.obj"), "--output", "out.obj"));
  ASSERT_EQ(run.status, kExitSuccess) << describe(run);
  // Both checks are needed: the first would also accept a link that had been made again with
  // another target.
  EXPECT_TRUE(std::filesystem::is_symlink(dir.path() / "out.obj"));
  EXPECT_EQ(std::filesystem::read_symlink(dir.path() / "out.obj").string(), "store/kept.obj");
  expectPoints(readPoints(dir.read("store/kept.obj")), moved(translate(0.25, 0, 0)), kTolerance,
               "the link's target");
  // Nothing left beside the link or the target.
  EXPECT_EQ(dir.list(), (std::vector<std::string>{"drv.1.obj", "geometry.obj", "out.obj",
                                                  "rest.obj", "store"}));
  // A temporary file would most likely be next to the file it replaces, which here is in the
  // target's folder, so that one is listed as well.
  std::vector<std::string> store;
  for (const auto& entry : std::filesystem::directory_iterator(dir.path() / "store"))
    store.push_back(entry.path().filename().string());
  EXPECT_EQ(store, std::vector<std::string>{"kept.obj"});
}

TEST(WrapTest, SummarySpeaksOfOneVertexAndOneFrame) {
  TempDir dir;
  dir.write("rest.obj", cage());
  dir.write("driver.obj", cage());
  // A single vertex without a face: geometry needs no faces, unlike a driver.
  dir.write("geometry.obj", "v 0.1 0.2 0.3\n");
  const ProgramRun run = skerrow(dir, kWrap);
  ASSERT_EQ(run.status, kExitSuccess) << describe(run);
  const std::vector<std::string> err = lines(run.err);
  // One line for the output and one summary. Without --frames there is no number to give, so the
  // first line starts with the file's name.
  ASSERT_EQ(err.size(), 2u) << run.err;
  EXPECT_TRUE(matchesWithNumbers(err[0], "out.obj, # ms")) << err[0];
  // Both nouns in the singular, ended by the words around them, so `1 frames` or `1 vertices`
  // would not match.
  EXPECT_EQ(err[1].rfind("skerrow: wrote 1 frame (0 skipped) of 1 vertex in ", 0), 0u) << err[1];
}

// Writes the same four frames as OBJ files and as caches, then compares them sample by sample.
TEST(WrapTest, WritesPointCachesThatHoldTheObjFrames) {
  TempDir dir;
  writeFramedScene(dir, {2, 4, 6, 8});
  // The reference for every case below. It is quiet because only its files matter.
  ASSERT_EQ(skerrow(dir, framedRun("2-8x2", "obj.#.obj", {"-q"})).status, kExitSuccess);
  // The upper-case name shows that the format is chosen by the extension whatever its case. The
  // last row changes the frame rate, which only an MDD cache records.
  const struct {
    const char* output;
    CacheFormat format;
    std::vector<std::string> extra;
  } cases[] = {{"out.pc2", CacheFormat::Pc2, {}},
               {"OUT.MDD", CacheFormat::Mdd, {}},
               {"slow.mdd", CacheFormat::Mdd, {"--fps", "12.5"}}};
  for (const auto& c : cases) {
    const ProgramRun run = skerrow(dir, framedRun("2-8x2", c.output, c.extra));
    ASSERT_EQ(run.status, kExitSuccess) << describe(run);
    // Frames going into a cache are logged one by one too, each with the cache's name.
    EXPECT_NE(run.err.find(std::string("frame 8: ") + c.output + ", "), std::string::npos)
        << run.err;
    PointCache cache;
    std::string why;
    ASSERT_TRUE(readPointCache(dir.read(c.output), c.format, &cache, &why)) << why;
    ASSERT_EQ(cache.pointCount, 4u);
    ASSERT_EQ(cache.sampleCount, 4u);
    if (c.format == CacheFormat::Pc2) {
      // PC2 stores where the samples begin and how far apart they are: frames 2, 4, 6, 8 give
      // start 2 and rate 2.
      EXPECT_EQ(cache.start, 2.0f);
      EXPECT_EQ(cache.rate, 2.0f);
    } else {
      // MDD stores a time in seconds for each sample. Frame 2 is at 2 / 24 s by default and at 2 /
      // 12.5 = 0.16 s in the last row. The quotient is taken in double and then rounded, and the
      // match has to be exact.
      const double fps = c.extra.empty() ? 24.0 : 12.5;
      for (std::size_t k = 0; k < 4; ++k)
        EXPECT_EQ(cache.times[k], static_cast<float>((2.0 + 2.0 * k) / fps)) << k;
    }
    for (std::size_t k = 0; k < 4; ++k) {
      // Sample k belongs to frame 2 + 2k, so the last, k = 3, is compared with obj.8.obj.
      const std::vector<Point> frame =
          readPoints(dir.read("obj." + std::to_string(2 + 2 * k) + ".obj"));
      for (std::size_t i = 0; i < 4; ++i)
        for (int a = 0; a < 3; ++a)
          EXPECT_EQ(cache.sample(k)[3 * i + a], static_cast<float>(frame[i][a]))
              << c.output << " sample " << k;
    }
  }
  // No stray temporary files.
  for (const std::string& name : dir.list())
    EXPECT_EQ(name.find("skerrow-tmp"), std::string::npos) << name;
}

// A cache is one output: --skip-existing leaves it alone only when it holds
// exactly the frames asked for, of as many points as the geometry has.
TEST(WrapTest, SkipExistingLeavesACacheAloneOnlyWhenItHoldsTheFramesAskedFor) {
  // Caches made by real runs serve both as the files found and as the results expected.
  TempDir dir;
  writeFramedScene(dir, {2, 4, 6, 8});
  // Runs the frames into `output` and returns its bytes. A failure is only recorded, as a lambda
  // that returns a value cannot hold a fatal assertion.
  const auto make = [&](const std::string& frames, const std::string& output,
                        std::vector<std::string> extra = {}) {
    const ProgramRun run = skerrow(dir, framedRun(frames, output, std::move(extra)));
    EXPECT_EQ(run.status, kExitSuccess) << describe(run);
    return dir.read(output);
  };
  // Complete caches in both formats, and one that holds only frames 4 and 6.
  const std::string whole = make("2-8x2", "whole.pc2");
  const std::string wholeMdd = make("2-8x2", "whole.mdd");
  const std::string part = make("4-6x2", "part.pc2");
  // Has the same start, rate and sample count as the cache asked for, so the number of points is
  // all that can give it away. Its 60 floats are 4 samples of 5 points with 3 coordinates.
  PointCache fivePoints;
  fivePoints.format = CacheFormat::Pc2;
  fivePoints.pointCount = 5;
  fivePoints.sampleCount = 4;
  fivePoints.start = 2.0f;
  fivePoints.rate = 2.0f;
  fivePoints.points.assign(4 * 5 * 3, 0.5f);
  // `before` is put in place under the name in `output` ahead of the run. Just two rows are left
  // alone, one per format. The others each differ in one way, and `note` says which way was found.
  const struct {
    const char* name;
    std::string before;  // what out.pc2 or out.mdd holds first
    const char* output;
    std::vector<std::string> extra;
    bool leftAlone;
    std::string note;  // a line the run prints
  } cases[] = {
      {"the frames asked for",
       whole,
       "out.pc2",
       {},
       true,
       "skerrow: out.pc2 holds the frames asked for already: left as it is"},
      {"the same MDD times",
       wholeMdd,
       "out.mdd",
       {},
       true,
       "skerrow: out.mdd holds the frames asked for already: left as it is"},
      {"some of the frames",
       part,
       "out.pc2",
       {},
       false,
       "skerrow: out.pc2 holds 2 frames, 4,6, not the frames asked for: it is written again "
       "whole"},
      {"the frames at another rate",
       wholeMdd,
       "out.mdd",
       {"--fps", "25"},
       false,
       "skerrow: out.mdd holds 4 frames, 2-8x2, not the frames asked for: it is written again "
       "whole"},
      {"no cache",
       "an older cache",
       "out.pc2",
       {},
       false,
       "skerrow: out.pc2: not a PC2 file: it does not start with POINTCACHE2: it is written "
       "again whole"},
      {"another geometry's points",
       encodePointCache(fivePoints),
       "out.pc2",
       {},
       false,
       "skerrow: out.pc2 holds 5 points a frame, not the 4 vertices of geometry.obj: it is written "
       "again whole"},
  };
  for (const auto& c : cases) {
    // Adds the row's name to any failure, since the checks below are the same for all rows.
    SCOPED_TRACE(c.name);
    dir.write(c.output, c.before);
    // Added to a copy, because the row's own options are used once more below to make the
    // reference without --skip-existing.
    std::vector<std::string> extra = c.extra;
    extra.push_back("--skip-existing");
    const ProgramRun run = skerrow(dir, framedRun("2-8x2", c.output, extra));
    ASSERT_EQ(run.status, kExitSuccess) << describe(run);
    // The newline is part of the search, so the note must end there and not merely begin a longer
    // line.
    EXPECT_NE(run.err.find(c.note + "\n"), std::string::npos) << run.err;
    if (c.leftAlone) {
      // Byte for byte, so rewriting the same frames in another form would be noticed too.
      EXPECT_EQ(dir.read(c.output), c.before);
      EXPECT_EQ(lastLine(run.err).rfind("skerrow: wrote 0 frames (4 skipped) of 4 vertices", 0), 0u)
          << run.err;
    } else {
      // What a run into an empty place would have made. For the row with its own frame rate this
      // is made now with the same options, and the other rows use the caches from the start. The
      // name is turned into a std::string because comparing two char pointers would compare
      // addresses.
      const std::string wanted = c.extra.empty()
                                     ? (std::string(c.output) == "out.pc2" ? whole : wholeMdd)
                                     : make("2-8x2", "again.mdd", c.extra);
      // The cache is written again whole: frames it already held are not kept and patched.
      EXPECT_EQ(dir.read(c.output), wanted);
      EXPECT_EQ(lastLine(run.err).rfind("skerrow: wrote 4 frames (0 skipped) of 4 vertices", 0), 0u)
          << run.err;
    }
  }
}

// Gives the program the same motion as OBJ frames and as two kinds of cache, and expects the same
// output from each.
TEST(WrapTest, TakesDriverFramesFromACache) {
  TempDir dir;
  writeFramedScene(dir, {3, 4, 5, 6});
  // The same animation as the OBJ frames, as PC2 (start 3) and MDD (at 24 fps).
  PointCache pc2;
  pc2.format = CacheFormat::Pc2;
  pc2.pointCount = 8;
  pc2.sampleCount = 4;
  pc2.start = 3.0f;
  pc2.rate = 1.0f;
  // Copied before the points exist, so the MDD cache gets them further down, once the loop has
  // filled them.
  PointCache mdd = pc2;
  mdd.format = CacheFormat::Mdd;
  for (int f = 3; f <= 6; ++f) {
    ObjFile driver;
    ReadError error;
    // Reads the OBJ drivers back instead of computing the corners again, so the caches hold
    // exactly that motion, rounded to floats.
    ASSERT_TRUE(readObj(dir.read("drv." + std::to_string(f) + ".obj"), &driver, &error, false));
    for (double v : driver.mesh.points) pc2.points.push_back(static_cast<float>(v));
    // Frame 3 is at 3 / 24 = 0.125 s. The runs below give no --fps, so the default of 24 turns the
    // times back into frames 3 to 6.
    mdd.times.push_back(static_cast<float>(f / 24.0));
  }
  mdd.points = pc2.points;
  dir.write("drv.pc2", encodePointCache(pc2));
  dir.write("drv.mdd", encodePointCache(mdd));
  // The reference frames, made from the OBJ drivers.
  ASSERT_EQ(skerrow(dir, framedRun("3-6", "obj.#.obj", {"-q"})).status, kExitSuccess);

  // Without a frame list the cache decides: all four of its frames are written under their own
  // numbers, from 3 on. With a list, only those frames are taken.
  const struct {
    const char* driver;
    std::vector<std::string> frames;  // --frames, if any
    std::vector<int> written;
  } cases[] = {{"drv.pc2", {}, {3, 4, 5, 6}},
               {"drv.mdd", {}, {3, 4, 5, 6}},
               {"drv.pc2", {"--frames", "4,6"}, {4, 6}},
               {"drv.mdd", {"--frames", "5"}, {5}}};
  for (const auto& c : cases) {
    // Outputs go to a folder of their own, so its listing shows them and nothing else. The inputs
    // therefore have to be named by their full paths.
    TempDir out;
    std::vector<std::string> args = {"wrap",
                                     "--rest-driver",
                                     dir.file("rest.obj"),
                                     "--driver",
                                     dir.file(c.driver),
                                     "--geometry",
                                     dir.file("geometry.obj"),
                                     "--output",
                                     "cached.#.obj",
                                     "-q"};
    args.insert(args.end(), c.frames.begin(), c.frames.end());
    const ProgramRun run = skerrow(out, args);
    ASSERT_EQ(run.status, kExitSuccess) << c.driver << "\n" << describe(run);
    std::vector<std::string> expected;
    // The frames in each row are in rising order, so the names built here are already sorted as
    // the listing is.
    for (int f : c.written) {
      const std::string name = "cached." + std::to_string(f) + ".obj";
      expected.push_back(name);
      // The cache's floats are the OBJ frame's numbers rounded: nearly equal.
      expectPoints(readPoints(out.read(name)),
                   readPoints(dir.read("obj." + std::to_string(f) + ".obj")), 1e-6, name);
    }
    // Catches a frame that was written without being asked for, which the comparison of positions
    // would miss.
    EXPECT_EQ(out.list(), expected) << c.driver;
  }
}

// The geometry names scene.mtl from its own folder; frames written elsewhere
// name it from theirs.
TEST(WrapTest, MaterialLibrariesResolveFromTheOutputsFolder) {
  // The material file itself is not there, and none of these runs needs it: only the line that
  // names it is rewritten.
  TempDir dir;
  writeFramedScene(dir, {1, 2});
  // Returns the first such line of an output, or `none`, so a line that was lost shows up as a
  // mismatch.
  const auto mtllib = [&](const std::string& file) {
    for (const std::string& line : lines(dir.read(file)))
      if (line.rfind("mtllib ", 0) == 0) return line;
    return std::string("none");
  };
  // Covers the three situations: the geometry's own folder, where the line stays; one other
  // folder, where a relative path works; and a folder per frame, where the full path is used
  // because the one line must hold for all of them.
  const struct {
    const char* output;
    std::vector<std::string> written;
    std::string line;
    std::string note;
  } cases[] = {
      {"same.#.obj", {"same.1.obj", "same.2.obj"}, "mtllib scene.mtl", ""},
      {"out/o.#.obj",
       {"out/o.1.obj", "out/o.2.obj"},
       "mtllib ../scene.mtl",
       "skerrow: mtllib scene.mtl is written as ../scene.mtl, to resolve from the outputs' "
       "folder\n"},
      {"f#/o.obj",
       {"f1/o.obj", "f2/o.obj"},
       "mtllib " + dir.file("scene.mtl"),
       "skerrow: mtllib scene.mtl is written as " + dir.file("scene.mtl") +
           ", to resolve from every output's folder\n"},
  };
  for (const auto& c : cases) {
    const ProgramRun run = skerrow(dir, framedRun("1-2", c.output));
    ASSERT_EQ(run.status, kExitSuccess) << describe(run);
    // Each frame is looked at, as the same line goes into all of them.
    for (const std::string& file : c.written) EXPECT_EQ(mtllib(file), c.line) << file;
    // An empty note means more than no check: when the line is unchanged, the run must not mention
    // it at all.
    if (c.note.empty())
      EXPECT_EQ(run.err.find("mtllib"), std::string::npos) << run.err;
    else
      EXPECT_NE(run.err.find(c.note), std::string::npos) << run.err;
  }
}

// Driver frames are taken by vertex id; one whose faces are not the rest
// driver's is most likely another mesh, which a warning says once.
TEST(WrapTest, WarnsOnceOfDriverFramesWithOtherFaces) {
  // Frames 3 and 4 both differ from the rest driver, and only the first may be reported.
  TempDir dir;
  writeFramedScene(dir, {1, 2, 3, 4});
  // One extra face on the same eight vertices, so the vertex count still fits and the run can go
  // on.
  dir.write("drv.3.obj", cage() + "f 1 2 3\n");
  dir.write("drv.4.obj", cage() + "f 2 3 4\n");
  // A frame of points alone has no faces to differ.
  dir.write("drv.2.obj", cage().substr(0, cage().find("f ")));
  const ProgramRun run = skerrow(dir, framedRun("1-4", "out.#.obj"));
  // The difference is no error: the run succeeds and writes all its frames.
  ASSERT_EQ(run.status, kExitSuccess) << describe(run);
  const std::string warning =
      "skerrow: warning: frame 3: drv.3.obj has other faces than the rest driver rest.obj; its "
      "points are taken by vertex id all the same (said once)\n";
  EXPECT_NE(run.err.find(warning), std::string::npos) << run.err;
  // Searches again behind the first warning, so one for frame 4 or for frame 2 would be found.
  EXPECT_EQ(run.err.find("warning", run.err.find(warning) + warning.size()), std::string::npos)
      << run.err;
}

// Names reach the terminal in every line with what would act on it quoted:
// the log line of each frame and the summary alike.
TEST(WrapTest, ControlBytesOfNamesAreQuotedInLogLines) {
  // Uses a newline and an escape sequence, the two that could forge a line of output or change the
  // terminal's state.
  TempDir dir;
  writeFramedScene(dir, {1});
  // The # between them is the frame number field, so frame 1 gives a name with a 1 there.
  const ProgramRun run = skerrow(dir, framedRun("1", "out\n#\x1b[1m.obj"));
  ASSERT_EQ(run.status, kExitSuccess) << describe(run);
  // On disk the name has its real bytes. Quoting is for display only and must not change the file.
  EXPECT_TRUE(dir.exists("out\n1\x1b[1m.obj"));
  const std::vector<std::string> shown = lines(run.err);
  // A newline sent as it is would make three lines of two.
  ASSERT_EQ(shown.size(), 2u) << run.err;
  EXPECT_EQ(shown[0].rfind("frame 1: out\\x0a1\\x1b[1m.obj, ", 0), 0u) << run.err;
  // Searches the whole of standard error, which covers the summary as well. The run is not on a
  // terminal, so the program has no escape sequence of its own to write.
  EXPECT_EQ(run.err.find('\x1b'), std::string::npos) << run.err;
}

// Runs the two ways of treating normals. The first run gives no --normals and so shows the default
// as well.
TEST(WrapTest, NormalsTurnWithARigidMotionOrAreDropped) {
  TempDir dir;
  // A quarter turn about x takes (x, y, z) to (x, z, -y): the normal of a
  // flat square facing +z turns to +y.
  const Motion turn = [](const Point& p) { return Point{p[0], p[2], -p[1]}; };
  dir.write("rest.obj", cage());
  dir.write("driver.obj", cage(turn));
  // A square inside the cage, with all four corners sharing one normal, so the result has a single
  // direction to check.
  dir.write("square.obj",
            "v -0.5 -0.5 0.2\nv 0.5 -0.5 0.2\nv 0.5 0.5 0.2\nv -0.5 0.5 0.2\nvn 0 0 1\n"
            "f 1//1 2//1 3//1 4//1\n");
  const ProgramRun rotate = skerrow(dir, with(kWrap, "--geometry", "square.obj"));
  ASSERT_EQ(rotate.status, kExitSuccess) << describe(rotate);
  ObjFile out;
  ReadError error;
  ASSERT_TRUE(readObj(dir.read("out.obj"), &out, &error, false)) << error.format("out.obj");
  // Still one normal shared by four corners, not one for each, and fatal because its three numbers
  // are read next.
  ASSERT_EQ(out.mesh.normalCount(), 1u);
  // The turn takes (x, y, z) to (x, z, -y), so (0, 0, 1) becomes (0, 1, 0).
  const double expected[3] = {0, 1, 0};
  for (int c = 0; c < 3; ++c) EXPECT_NEAR(out.mesh.normals[c], expected[c], kTolerance);
  // The face must still refer to the normal, or the turned one would be in the file without being
  // used.
  EXPECT_EQ(lines(dir.read("out.obj")).back(), "f 1//1 2//1 3//1 4//1");

  dir.write("geometry.obj", kGeometry);
  // Back to the geometry with both kinds of face corners, as dropping the normals has to rewrite
  // each kind.
  const ProgramRun drop = skerrow(dir, wrapWith({"--normals", "drop"}));
  ASSERT_EQ(drop.status, kExitSuccess) << describe(drop);
  std::vector<std::string> kept;
  // Leaves out positions only, so a `vn` line that was not dropped would be in the list and fail
  // the comparison.
  for (const std::string& line : lines(dir.read("out.obj")))
    if (line.rfind("v ", 0) != 0) kept.push_back(line);
  // `1/1/1` becomes `1/1` and `1//1` becomes `1`. A reference to a normal that is no longer there
  // would make the file invalid.
  EXPECT_EQ(kept, (std::vector<std::string>{"# four points inside the cage", "mtllib scene.mtl",
                                            "o thing", "vt 0 0", "vt 1 0", "vt 0 1", "g body",
                                            "usemtl skin", "s off", "f 1/1 2/2 3/3", "f 1 3 4"}));
}

TEST(WrapTest, WarnsOfVerticesClosestToZeroAreaTrianglesAndBindsThemToAnother) {
  // A degenerate triangle is allowed in a driver, but no vertex can be bound to it. The run warns
  // and goes on.
  TempDir dir;
  // The cube cage with three more corners on one line just outside the
  // +x face, and a triangle through them that the first vertex is closest to.
  std::string rest = kCageVertices + "v 1.5 0.2 0.3\nv 1.5 0.2 0.3\nv 1.5 0.2 0.3\n" +
                     cage().substr(cage().find("f ")) + "f 9 10 11\n";
  // The added corners are vertices 9 to 11, all at the same place, and come before the faces, so
  // the numbers in the cage's own faces stay right.
  dir.write("rest.obj", rest);
  dir.write("driver.obj", rest);
  // The first vertex is 0.1 from the collapsed triangle at x = 1.5 and 0.6 from the cage's side at
  // x = 1, so only the warning's rule sends it to the cage. The other two are well inside.
  dir.write("geometry.obj", "v 1.6 0.2 0.3\nv 0 0 0\nv 0.1 0.1 0.1\n");
  const ProgramRun run = skerrow(dir, kWrap);
  EXPECT_EQ(run.status, kExitSuccess) << describe(run);
  // The warning comes first, ahead of any frame line, and counts the vertices concerned as well as
  // the triangles.
  EXPECT_EQ(lines(run.err).front(),
            "skerrow: warning: 1 vertex is closest to 1 triangle of zero area in rest.obj; bound "
            "to the closest triangle of non-zero area instead")
      << run.err;
  // The driver is the rest driver: nothing moves, the first vertex is not
  // snapped onto the three corners in one.
  expectPoints(readPoints(dir.read("out.obj")), {{1.6, 0.2, 0.3}, {0, 0, 0}, {0.1, 0.1, 0.1}},
               kTolerance, "the rest pose");

  // The plain cage: no warning.
  dir.write("rest.obj", cage());
  // The same geometry as before: with no zero-area triangle in the way the first vertex has
  // nothing to warn of, though it is still outside the cage.
  dir.write("driver.obj", cage());
  const ProgramRun plain = skerrow(dir, kWrap);
  EXPECT_EQ(plain.status, kExitSuccess) << describe(plain);
  EXPECT_EQ(plain.err.find("warning"), std::string::npos) << plain.err;
}

TEST(WrapTest, RefusesADriverWithNoTriangleOfNonZeroAreaInFloats) {
  // The cube cage scaled to 1e-30: in the deformation's floats, no frame
  // can be built on any of its triangles, and every vertex would collapse
  // onto the cage.
  TempDir dir;
  // The edges are 2e-30 long, which a float can hold, but their products are near 4e-60, far below
  // the smallest float above zero. Every area therefore becomes 0 in floats although it is not 0
  // in doubles.
  const std::string tiny = cage([](const Point& p) {
    return Point{p[0] * 1e-30, p[1] * 1e-30, p[2] * 1e-30};
  });
  dir.write("rest.obj", tiny);
  dir.write("driver.obj", tiny);
  dir.write("geometry.obj", "v 1e-31 2e-31 3e-31\nv 0 0 0\n");
  // The check and the real run must refuse alike. The check comes first, in a folder no run has
  // touched.
  for (const bool check : {true, false}) {
    const ProgramRun run = skerrow(dir, check ? wrapWith({"--check"}) : kWrap);
    EXPECT_EQ(run.status, kExitInput) << describe(run);
    // All of standard error, so the refusal stands alone, without a warning or a frame line before
    // it.
    EXPECT_EQ(run.err,
              "skerrow: rest.obj: every triangle has zero area in the deformation's 32-bit floats "
              "(its corners on one line, or too close together or too far apart for a float); "
              "the geometry would collapse onto it\n");
    EXPECT_FALSE(dir.exists("out.obj"));
  }
}

// Both are answers and not errors, so they go to standard output with status 0.
TEST(HelpTest, HelpListsExitStatusesAndNormalsAndVersionPrints) {
  TempDir dir;
  const ProgramRun help = skerrow(dir, {"wrap", "--help"});
  EXPECT_EQ(help.status, kExitSuccess);
  // A sample of what a user would look for, so the text around these can be reworded freely.
  for (const char* text :
       {"Exit status: 0 done", "128+N stopped by signal N", "--normals", "turned",
        "--skip-existing", "--check", "--threads", "--fps", "-q,--quiet"})
    EXPECT_NE(help.out.find(text), std::string::npos) << text << "\n" << help.out;
  // The subcommands answer --version too, although the options they otherwise require are not
  // given.
  for (const std::vector<std::string>& args : {std::vector<std::string>{"--version"},
                                               {"wrap", "--version"},
                                               {"demo", "--version"},
                                               {"preview", "--version"}}) {
    const ProgramRun version = skerrow(dir, args);
    EXPECT_EQ(version.status, kExitSuccess);
    // Only the beginning is fixed, so a new release within the same major version does not break
    // the test.
    EXPECT_EQ(version.out.rfind("skerrow 0.", 0), 0u) << version.out;
  }
}

}  // namespace
}  // namespace skerrow::app

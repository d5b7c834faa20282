// The skerrow program run as a user runs it, through the real plug-in.

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <string>
#include <vector>

#include "demo_scene.h"
#include "obj_io.h"
#include "program_runner.h"
#include "temp_dir.h"

namespace skerrow::app {
namespace {

using Point = std::array<double, 3>;
using Motion = std::function<Point(const Point&)>;

ProgramRun skerrow(const TempDir& dir, const std::vector<std::string>& args,
                   bool terminal = false) {
  return runProgram(SKERROW_PROGRAM_PATH, args, dir.path().string(), terminal);
}

std::string describe(const ProgramRun& run) {
  return "exit " + std::to_string(run.status) + "\nstdout:\n" + run.out + "stderr:\n" + run.err;
}

std::vector<std::string> lines(const std::string& text) {
  std::vector<std::string> out;
  std::size_t start = 0;
  while (start < text.size()) {
    const std::size_t end = text.find('\n', start);
    out.push_back(text.substr(start, end - start));
    if (end == std::string::npos) break;
    start = end + 1;
  }
  return out;
}

std::string lastLine(const std::string& text) {
  const std::vector<std::string> all = lines(text);
  return all.empty() ? "" : all.back();
}

// A cube cage around the origin, corner k at (±1, ±1, ±1) from its bits,
// moved by `motion`.
std::string cage(const Motion& motion = [](const Point& p) { return p; }) {
  std::string text = "# cage\n";
  for (int k = 0; k < 8; ++k) {
    const Point p = motion({k & 1 ? 1.0 : -1.0, k & 2 ? 1.0 : -1.0, k & 4 ? 1.0 : -1.0});
    char line[128];
    std::snprintf(line, sizeof line, "v %.17g %.17g %.17g\n", p[0], p[1], p[2]);
    text += line;
  }
  return text + "f 1 3 4 2\nf 5 6 8 7\nf 1 2 6 5\nf 3 7 8 4\nf 1 5 7 3\nf 2 4 8 6\n";
}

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

// What must come out around the positions: all but the normals.
const std::vector<std::string> kKeptLines = {"# four points inside the cage",
                                             "mtllib scene.mtl",
                                             "o thing",
                                             "vt 0 0",
                                             "vt 1 0",
                                             "vt 0 1",
                                             "g body",
                                             "usemtl skin",
                                             "s off",
                                             "f 1/1 2/2 3/3",
                                             "f 1 3 4"};

std::vector<Point> readPoints(const std::string& text) {
  ObjFile file;
  ReadError error;
  EXPECT_TRUE(readObj(text, &file, &error, false)) << error.format("output");
  std::vector<Point> points;
  for (std::size_t i = 0; i + 2 < file.mesh.points.size(); i += 3)
    points.push_back({file.mesh.points[i], file.mesh.points[i + 1], file.mesh.points[i + 2]});
  return points;
}

void expectPoints(const std::vector<Point>& actual, const std::vector<Point>& expected,
                  double tolerance, const std::string& what) {
  ASSERT_EQ(actual.size(), expected.size()) << what;
  for (std::size_t i = 0; i < actual.size(); ++i)
    for (int c = 0; c < 3; ++c)
      EXPECT_NEAR(actual[i][c], expected[i][c], tolerance) << what << ", vertex " << i;
}

std::vector<Point> moved(const Motion& motion) {
  std::vector<Point> points;
  for (const Point& p : kGeometryPoints) points.push_back(motion(p));
  return points;
}

Motion translate(double x, double y, double z) {
  return [=](const Point& p) { return Point{p[0] + x, p[1] + y, p[2] + z}; };
}

// A quarter turn about z, then a translation.
Motion quarterTurn(double x, double y, double z) {
  return [=](const Point& p) { return Point{-p[1] + x, p[0] + y, p[2] + z}; };
}

const std::vector<std::string> kWrap = {"wrap",         "--rest-driver", "rest.obj",
                                        "--driver",     "driver.obj",    "--geometry",
                                        "geometry.obj", "--output",      "out.obj"};

std::vector<std::string> wrapWith(std::vector<std::string> extra) {
  std::vector<std::string> args = kWrap;
  args.insert(args.end(), extra.begin(), extra.end());
  return args;
}

// Float rounding in the deformation, on coordinates of about 1.
constexpr double kTolerance = 2e-5;

struct WrapCase {
  const char* name;
  Motion driverMotion;             // applied to the cage in driver.obj
  std::vector<std::string> extra;  // options
  std::string weights;             // weights.txt, when not empty
  Motion expected;                 // where each geometry point must go
};

void PrintTo(const WrapCase& c, std::ostream* os) { *os << c.name; }

class WrapResultTest : public testing::TestWithParam<WrapCase> {};

TEST_P(WrapResultTest, MovesTheGeometryAsTheDriverMoves) {
  const WrapCase& c = GetParam();
  TempDir dir;
  dir.write("rest.obj", cage());
  dir.write("driver.obj", cage(c.driverMotion));
  dir.write("geometry.obj", kGeometry);
  if (!c.weights.empty()) dir.write("weights.txt", c.weights);
  const ProgramRun run = skerrow(dir, wrapWith(c.extra));
  ASSERT_EQ(run.status, 0) << describe(run);
  const std::string out = dir.read("out.obj");
  expectPoints(readPoints(out), moved(c.expected), kTolerance, c.name);

  std::vector<std::string> kept;
  for (const std::string& line : lines(out))
    if (line.rfind("v ", 0) != 0) kept.push_back(line);
  EXPECT_EQ(kept, kKeptLines);
}

const Motion kStill = [](const Point& p) { return p; };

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
                   const double w = p[0] == 0.1 ? 0 : p[0] == -0.4 ? 1 : p[0] == 0.3 ? 0.5 : 0.25;
                   return Point{p[0], p[1] + 4 * w, p[2]};
                 }},
        WrapCase{
            "AutoRebindOff", translate(0, 0, 1), {"--auto-rebind", "off"}, "", translate(0, 0, 1)}),
    [](const testing::TestParamInfo<WrapCase>& info) { return std::string(info.param.name); });

TEST(WrapTest, ZeroEnvelopeWritesTheGeometryBackUnchanged) {
  TempDir dir;
  dir.write("rest.obj", cage());
  dir.write("driver.obj", cage(translate(1, 1, 1)));
  dir.write("geometry.obj", kGeometry);
  const ProgramRun run = skerrow(dir, wrapWith({"--envelope", "0"}));
  ASSERT_EQ(run.status, 0) << describe(run);
  const std::vector<std::string> out = lines(dir.read("out.obj"));
  ASSERT_GE(out.size(), 7u);
  EXPECT_EQ(std::vector<std::string>(out.begin() + 3, out.begin() + 7),
            (std::vector<std::string>{"v 0.1 0.2 0.3", "v -0.4 0.5 0.25", "v 0.3 -0.6 -0.2",
                                      "v -0.2 -0.1 0.6"}));
}

TEST(WrapTest, EvaluatesEveryFrameInOrder) {
  TempDir dir;
  dir.write("rest.obj", cage());
  for (int f = 8; f <= 10; ++f)
    dir.write("drv." + std::string(f < 10 ? "0" : "") + std::to_string(f) + ".obj",
              cage(translate(f, 0, 0)));
  dir.write("geometry.obj", kGeometry);
  const ProgramRun run =
      skerrow(dir, {"wrap", "--rest-driver", "rest.obj", "--driver", "drv.##.obj", "--geometry",
                    "geometry.obj", "--output", "out.###.obj", "--frames", "8-10"});
  ASSERT_EQ(run.status, 0) << describe(run);
  for (int f = 8; f <= 10; ++f) {
    const std::string name = "out.0" + std::string(f < 10 ? "0" : "") + std::to_string(f) + ".obj";
    expectPoints(readPoints(dir.read(name)), moved(translate(f, 0, 0)), kTolerance, name);
  }
  EXPECT_EQ(dir.list(),
            (std::vector<std::string>{"drv.08.obj", "drv.09.obj", "drv.10.obj", "geometry.obj",
                                      "out.008.obj", "out.009.obj", "out.010.obj", "rest.obj"}));
  // Not a terminal: no progress, one summary line.
  const std::vector<std::string> err = lines(run.err);
  ASSERT_EQ(err.size(), 1u) << run.err;
  EXPECT_EQ(err[0].rfind("skerrow: wrote 3 frames of 4 vertices; bind + first evaluation ", 0), 0u)
      << err[0];
  EXPECT_NE(err[0].find(" ms, median evaluation "), std::string::npos) << err[0];
  EXPECT_NE(err[0].find(" ms (each rebinds)"), std::string::npos) << err[0];
}

TEST(WrapTest, ShowsProgressOnlyOnATerminalAndNothingWhenQuiet) {
  TempDir dir;
  dir.write("rest.obj", cage());
  dir.write("drv.1.obj", cage());
  dir.write("drv.2.obj", cage());
  dir.write("geometry.obj", kGeometry);
  const std::vector<std::string> framed = {"wrap",      "--rest-driver", "rest.obj",     "--driver",
                                           "drv.#.obj", "--geometry",    "geometry.obj", "--output",
                                           "out.#.obj", "--frames",      "1-2"};
  const ProgramRun live = skerrow(dir, framed, /*terminal=*/true);
  ASSERT_EQ(live.status, 0) << describe(live);
  EXPECT_NE(live.err.find("\rframe 1 (1/2), "), std::string::npos) << live.err;
  EXPECT_NE(live.err.find("\rframe 2 (2/2), "), std::string::npos) << live.err;
  EXPECT_NE(live.err.find("skerrow: wrote 2 frames of 4 vertices"), std::string::npos) << live.err;

  std::vector<std::string> quiet = framed;
  quiet.push_back("--quiet");
  for (bool terminal : {false, true}) {
    const ProgramRun run = skerrow(dir, quiet, terminal);
    EXPECT_EQ(run.status, 0) << describe(run);
    EXPECT_EQ(run.err, "") << "terminal " << terminal;
    EXPECT_EQ(run.out, "");
  }
}

// One bad input each: the exit status, the exact last line on standard
// error, and which outputs exist afterwards.
struct BadRun {
  const char* name;
  std::vector<std::pair<std::string, std::string>> files;  // written before the run
  std::vector<std::string> args;
  int status;
  std::string message;                    // the last line on standard error
  std::vector<std::string> written = {};  // outputs that must exist; no others may
};

const std::pair<std::string, std::string> kRest = {"rest.obj", cage()};
const std::pair<std::string, std::string> kDriver = {"driver.obj", cage(translate(1, 0, 0))};
const std::pair<std::string, std::string> kGeometryFile = {"geometry.obj", kGeometry};

std::vector<std::pair<std::string, std::string>> scene(
    std::vector<std::pair<std::string, std::string>> replacing = {}) {
  std::vector<std::pair<std::string, std::string>> files = {kRest, kDriver, kGeometryFile};
  for (const auto& r : replacing) {
    bool found = false;
    for (auto& f : files)
      if (f.first == r.first) f.second = r.second, found = true;
    if (!found) files.push_back(r);
  }
  return files;
}

const std::string kCageVertices = cage().substr(0, cage().find("f "));
const std::string kIdentity15 = "1 0 0 0 0 1 0 0 0 0 1 0 0 0 0";
const std::vector<std::string> kFramed = {"wrap",      "--rest-driver", "rest.obj",     "--driver",
                                          "drv.#.obj", "--geometry",    "geometry.obj", "--output",
                                          "out.#.obj", "--frames",      "1-3"};

void PrintTo(const BadRun& c, std::ostream* os) { *os << c.name; }

class BadInputTest : public testing::TestWithParam<BadRun> {};

TEST_P(BadInputTest, FailsClearlyWithoutWritingThatFrame) {
  const BadRun& c = GetParam();
  TempDir dir;
  std::vector<std::string> expected;
  for (const auto& [name, contents] : c.files) {
    dir.write(name, contents);
    expected.push_back(name);
  }
  const ProgramRun run = skerrow(dir, c.args);
  EXPECT_EQ(run.status, c.status) << describe(run);
  EXPECT_EQ(lastLine(run.err), c.message) << describe(run);
  expected.insert(expected.end(), c.written.begin(), c.written.end());
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(dir.list(), expected);
  EXPECT_EQ(run.out, "");
}

INSTANTIATE_TEST_SUITE_P(
    Table, BadInputTest,
    testing::Values(
        BadRun{"EmptyGeometry", scene({{"geometry.obj", ""}}), kWrap, 3,
               "skerrow: geometry.obj: empty file"},
        BadRun{"BinaryGarbage",
               scene({{"geometry.obj", std::string("\x7f"
                                                   "ELF\x02\x01\x01\0\0",
                                                   9)}}),
               kWrap, 3, "skerrow: geometry.obj:1: byte 0x7f is not text; this is not an OBJ file"},
        BadRun{"ZeroIndex", scene({{"rest.obj", kCageVertices + "f 1 2 3\nf 0 1 2\n"}}), kWrap, 3,
               "skerrow: rest.obj:11: face corner '0': vertex index 0 is not allowed; indices "
               "start at 1"},
        BadRun{"NegativeBeyondTheVertices", scene({{"geometry.obj", kGeometry + "f -1 -2 -5\n"}}),
               kWrap, 3,
               "skerrow: geometry.obj:17: face corner '-5': relative vertex index -5 reaches "
               "before the first vertex (4 vertices so far)"},
        BadRun{"IndexPastTheEnd", scene({{"driver.obj", kCageVertices + "f 1 2 9\n"}}), kWrap, 3,
               "skerrow: driver.obj:10: face corner '9': vertex index 9 is past the last vertex (8 "
               "vertices)"},
        BadRun{"TwoCornerFace", scene({{"geometry.obj", kGeometry + "f 1 2\n"}}), kWrap, 3,
               "skerrow: geometry.obj:17: face has 2 corners; a face needs at least 3"},
        BadRun{"NanCoordinate", scene({{"geometry.obj", "v 0 0 0\nv 0 nan 0\n"}}), kWrap, 3,
               "skerrow: geometry.obj:2: vertex coordinate 'nan' is not a finite number"},
        BadRun{"InfCoordinate", scene({{"driver.obj", "v inf 0 0\n" + cage().substr(7)}}), kWrap, 3,
               "skerrow: driver.obj:1: vertex coordinate 'inf' is not a finite number"},
        BadRun{"TooFewWeights", scene({{"w.txt", "1 1 1"}}), wrapWith({"--weights", "w.txt"}), 3,
               "skerrow: w.txt: 3 weights for the 4 vertices of geometry.obj"},
        BadRun{"TooManyWeights", scene({{"w.txt", "1 1 1 1\n1\n"}}),
               wrapWith({"--weights", "w.txt"}), 3,
               "skerrow: w.txt: 5 weights for the 4 vertices of geometry.obj"},
        BadRun{"NonNumericWeight", scene({{"w.txt", "1 1\n1 x\n"}}),
               wrapWith({"--weights", "w.txt"}), 3, "skerrow: w.txt:2: 'x' is not a number"},
        BadRun{"MissingWeights", scene(), wrapWith({"--weights", "w.txt"}), 3,
               "skerrow: w.txt: cannot read: No such file or directory"},
        BadRun{"ShortMatrix", scene(), wrapWith({"--geometry-matrix", kIdentity15}), 2,
               "skerrow: --geometry-matrix: expected 16 numbers, found 15"},
        BadRun{"WordInMatrix", scene(), wrapWith({"--driver-matrix", kIdentity15 + " one"}), 2,
               "skerrow: --driver-matrix: 'one' is not a number"},
        BadRun{"NanInMatrix", scene(), wrapWith({"--rest-driver-matrix", kIdentity15 + " nan"}), 2,
               "skerrow: --rest-driver-matrix: 'nan' is not a finite number"},
        BadRun{"BadEnvelope", scene(), wrapWith({"--envelope", "half"}), 2,
               "skerrow: --envelope 'half' is not a number"},
        BadRun{"PatternWithoutRun", scene(), wrapWith({"--frames", "1-2"}), 2,
               "skerrow: --driver 'driver.obj' has no run of '#' for the frame number"},
        BadRun{"OutputPatternWithoutRun",
               scene({{"drv.1.obj", cage()}}),
               {"wrap", "--rest-driver", "rest.obj", "--driver", "drv.#.obj", "--geometry",
                "geometry.obj", "--output", "out.obj", "--frames", "1"},
               2,
               "skerrow: --output 'out.obj' has no run of '#' for the frame number"},
        BadRun{"BackwardFrames", scene(), wrapWith({"--frames", "3-1"}), 2,
               "skerrow: --frames '3-1': the last frame comes before the first"},
        BadRun{"MissingFrameInTheMiddle",
               scene({{"drv.1.obj", cage()}, {"drv.3.obj", cage()}}),
               kFramed,
               3,
               "skerrow: drv.2.obj: cannot read: No such file or directory",
               {"out.1.obj"}},
        BadRun{"BadFrameInTheMiddle",
               scene({{"drv.1.obj", cage()},
                      {"drv.2.obj", "v 1 1 1\nv 1 1 nan\n" + cage().substr(7)},
                      {"drv.3.obj", cage()}}),
               kFramed,
               3,
               "skerrow: drv.2.obj:2: vertex coordinate 'nan' is not a finite number",
               {"out.1.obj"}},
        BadRun{"OutputDirectoryMissing",
               scene(),
               {"wrap", "--rest-driver", "rest.obj", "--driver", "driver.obj", "--geometry",
                "geometry.obj", "--output", "nowhere/out.obj"},
               4,
               "skerrow: nowhere/out.obj: cannot write: No such file or directory"},
        BadRun{"OutputUnderAFile",
               scene(),
               {"wrap", "--rest-driver", "rest.obj", "--driver", "driver.obj", "--geometry",
                "geometry.obj", "--output", "geometry.obj/out.obj"},
               4,
               "skerrow: geometry.obj/out.obj: cannot write: Not a directory"},
        BadRun{"DriverVertexCountDiffers", scene({{"driver.obj", "v 5 5 5\n" + cage()}}), kWrap, 3,
               "skerrow: driver.obj: 9 vertices, but the rest driver rest.obj has 8"},
        BadRun{"RestDriverWithoutFaces", scene({{"rest.obj", kCageVertices}}), kWrap, 3,
               "skerrow: rest.obj: a driver needs at least one face"},
        BadRun{"MissingRestDriver",
               {kDriver, kGeometryFile},
               kWrap,
               3,
               "skerrow: rest.obj: cannot read: No such file or directory"},
        BadRun{"DirectoryAsGeometry",
               scene({{"geometry.obj", ""}}),
               {"wrap", "--rest-driver", "rest.obj", "--driver", "driver.obj", "--geometry", ".",
                "--output", "out.obj"},
               3,
               "skerrow: .: cannot read: Is a directory"},
        BadRun{"UnknownOption", scene(), wrapWith({"--bogus"}), 2,
               "skerrow wrap: The following argument was not expected: --bogus (see skerrow "
               "wrap --help)"},
        BadRun{"MissingRequiredOption",
               scene(),
               {"wrap", "--rest-driver", "rest.obj", "--driver", "driver.obj", "--geometry",
                "geometry.obj"},
               2,
               "skerrow wrap: --output is required (see skerrow wrap --help)"},
        BadRun{"BadSwitchValue", scene(), wrapWith({"--use-transform", "yes"}), 2,
               "skerrow wrap: --use-transform: yes not in {on,off} (see skerrow wrap --help)"},
        BadRun{"NoCommand", {}, {}, 2, "skerrow: A subcommand is required (see skerrow --help)"},
        BadRun{"DemoOutputUnderAFile",
               {{"plain", "x"}},
               {"demo", "--output", "plain/demo"},
               4,
               "skerrow: plain/demo: cannot create the directory: Not a directory"}),
    [](const testing::TestParamInfo<BadRun>& info) { return std::string(info.param.name); });

TEST(WrapTest, MissingPluginIsNamed) {
  TempDir dir;
  for (const auto& [name, contents] : scene()) dir.write(name, contents);
  const ProgramRun run = skerrow(dir, wrapWith({"--plugin", "missing.so"}));
  EXPECT_EQ(run.status, 5) << describe(run);
  EXPECT_EQ(lastLine(run.err).rfind("skerrow: cannot load plug-in missing.so: ", 0), 0u)
      << describe(run);
  EXPECT_FALSE(dir.exists("out.obj"));
}

// The node itself must refuse a geometry matrix it cannot invert.
TEST(WrapTest, SingularGeometryMatrixFailsTheEvaluation) {
  TempDir dir;
  for (const auto& [name, contents] : scene()) dir.write(name, contents);
  const ProgramRun run = skerrow(dir, wrapWith({"--use-transform", "on", "--geometry-matrix",
                                                "1 0 0 0 0 1 0 0 0 0 0 0 0 0 0 1"}));
  EXPECT_EQ(run.status, 1) << describe(run);
  const std::string last = lastLine(run.err);
  EXPECT_EQ(last.rfind("skerrow: the evaluation failed (", 0), 0u) << describe(run);
  const std::string tail = "; out.obj not written";
  EXPECT_EQ(last.substr(last.size() - std::min(last.size(), tail.size())), tail) << describe(run);
  EXPECT_GE(lines(run.err).size(), 2u) << "the node says why: " << describe(run);
  EXPECT_FALSE(dir.exists("out.obj"));

  // Without use_transform the matrix plays no part.
  const ProgramRun off = skerrow(dir, wrapWith({"--use-transform", "off", "--geometry-matrix",
                                                "0 0 0 0 0 0 0 0 0 0 0 0 0 0 0 0"}));
  EXPECT_EQ(off.status, 0) << describe(off);
}

TEST(DemoTest, WritesEveryFrameAndWrapReproducesIt) {
  TempDir dir;
  const ProgramRun run = skerrow(dir, {"demo", "--frames", "2", "--output", "demo"});
  ASSERT_EQ(run.status, 0) << describe(run);
  EXPECT_EQ(run.err, "");
  EXPECT_NE(run.out.find("a mesh of 250000 vertices over 2 frames"), std::string::npos) << run.out;
  EXPECT_NE(run.out.find("median evaluation"), std::string::npos) << run.out;
  const TempDir& d = dir;
  std::vector<std::string> files;
  for (const auto& entry : std::filesystem::directory_iterator(d.path() / "demo"))
    files.push_back(entry.path().filename().string());
  std::sort(files.begin(), files.end());
  EXPECT_EQ(files,
            (std::vector<std::string>{"deformed.0001.obj", "deformed.0002.obj", "driver.0001.obj",
                                      "driver.0002.obj", "geometry.obj", "rest_driver.obj"}));

  const std::vector<Point> rest = readPoints(dir.read("demo/geometry.obj"));
  const std::vector<Point> last = readPoints(dir.read("demo/deformed.0002.obj"));
  ASSERT_EQ(rest.size(), 250000u);
  ASSERT_EQ(last.size(), rest.size());
  // The dense mesh follows the cage: every vertex lands near where the
  // bend and twist themselves take it, up to the coarseness of the cage,
  // while the far end swings by several units.
  const DemoScene scene = makeDemoScene();
  std::vector<double> flat;
  for (const Point& p : rest) flat.insert(flat.end(), p.begin(), p.end());
  std::vector<double> posed;
  poseDemoPoints(scene, demoProgress(2, 2), flat, &posed);
  double worst = 0.0;
  double farthest = 0.0;
  for (std::size_t i = 0; i < rest.size(); ++i) {
    const Point target = {posed[3 * i], posed[3 * i + 1], posed[3 * i + 2]};
    double off = 0.0, moved = 0.0;
    for (int c = 0; c < 3; ++c) {
      off += std::pow(last[i][c] - target[c], 2);
      moved += std::pow(last[i][c] - rest[i][c], 2);
    }
    worst = std::max(worst, std::sqrt(off));
    farthest = std::max(farthest, std::sqrt(moved));
  }
  EXPECT_LT(worst, 0.25 * scene.cageRadius);
  EXPECT_GT(farthest, 5.0);

  // The same files through `wrap` give the same frames.
  const ProgramRun again =
      skerrow(dir, {"wrap", "--rest-driver", "demo/rest_driver.obj", "--driver",
                    "demo/driver.####.obj", "--geometry", "demo/geometry.obj", "--output",
                    "again.#.obj", "--frames", "1-2", "--auto-rebind", "off", "--quiet"});
  ASSERT_EQ(again.status, 0) << describe(again);
  for (int f = 1; f <= 2; ++f) {
    expectPoints(readPoints(dir.read("again." + std::to_string(f) + ".obj")),
                 readPoints(dir.read("demo/deformed.000" + std::to_string(f) + ".obj")), 1e-6,
                 "frame " + std::to_string(f));
  }
}

}  // namespace
}  // namespace skerrow::app

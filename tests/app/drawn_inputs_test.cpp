// The commands that draw, preview and view, read what they draw with one
// reader: the same bad mesh or cache is refused by both with the same exit
// status and the same line, naming the same file, and neither writes
// anything.

#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <vector>

#include "app/exit_status.h"
#include "meshio/point_cache.h"
#include "program_runner.h"
#include "temp_dir.h"

namespace skerrow::app {
namespace {

using meshio::CacheFormat;
using meshio::PointCache;

// Vertices run with x fastest, then y, then z. They are kept apart from the faces so that a mesh
// can have the same eight points and nothing to draw.
const std::string kCubePoints =
    "v 0 0 0\nv 1 0 0\nv 0 1 0\nv 1 1 0\nv 0 0 1\nv 1 0 1\nv 0 1 1\nv 1 1 1\n";
const std::string kCubeFaces = "f 1 2 4 3\nf 5 7 8 6\nf 1 5 6 2\nf 3 4 8 7\nf 1 3 7 5\nf 2 6 8 4\n";

// A cache of `samples` poses of `points` points, sample k at time `times[k]`
// (MDD) or frame start + k (PC2).
std::string cacheOf(CacheFormat format, std::size_t points, std::size_t samples, float start = 1.0f,
                    std::vector<float> times = {}) {
  // The counts and the two arrays are set independently, so a caller must pass as many times as
  // samples for MDD. The defaults suit PC2, which is timed by its start alone.
  PointCache cache;
  cache.format = format;
  cache.pointCount = points;
  cache.sampleCount = samples;
  cache.start = start;
  cache.times = std::move(times);
  // Three floats per point, so 8 points in 2 samples give 48 values. Zero samples leave the array
  // empty. One value serves for all of them because the refusals tested turn on counts, times and
  // file length, not on positions.
  cache.points.assign(points * samples * 3, 0.5f);
  return encodePointCache(cache);
}

// One bad input with the single outcome that both commands must share; nothing here can differ
// between preview and view.
struct DrawnCase {
  const char* name;
  std::vector<std::string> args;  // after the command and its --output
  int status;
  std::string line;  // the whole of standard error, after "skerrow: "
};
// GoogleTest finds this by argument-dependent lookup, so it has to stay in the namespace of
// DrawnCase. Failures then show the case's name.
void PrintTo(const DrawnCase& c, std::ostream* os) { *os << c.name; }

class DrawnInputsTest : public testing::TestWithParam<DrawnCase> {};

TEST_P(DrawnInputsTest, PreviewAndViewRefuseABadInputAlike) {
  const DrawnCase& c = GetParam();
  TempDir dir;
  // Every case gets the same folder and picks its files by name. gone.obj is deliberately not
  // among them, as the missing-file case needs it absent.
  dir.write("cube.obj", kCubePoints + kCubeFaces);
  dir.write("points.obj", kCubePoints);
  dir.write("lines.obj", kCubePoints + "l 1 2 4\n");
  dir.write("empty.obj", "");
  dir.write("cube.pc2", cacheOf(CacheFormat::Pc2, 8, 3));
  dir.write("seven.pc2", cacheOf(CacheFormat::Pc2, 7, 2));
  dir.write("none.pc2", cacheOf(CacheFormat::Pc2, 8, 0));
  // A start of 0.5 puts sample 0 on frame 0.5, which is no whole frame.
  dir.write("half.pc2", cacheOf(CacheFormat::Pc2, 8, 2, 0.5f));
  const std::string whole = cacheOf(CacheFormat::Pc2, 8, 2);
  // Two samples of 8 points take 2 * 8 * 3 * 4 = 192 bytes after a 32-byte header, 224 in all.
  // Cutting one float leaves the 220 that the expected message quotes.
  dir.write("short.pc2", whole.substr(0, whole.size() - 4));
  // MDD times are in seconds: at 24 fps, 0.5 is frame 12 and 0.25 is frame 6, so the second sample
  // goes backwards.
  dir.write("back.mdd", cacheOf(CacheFormat::Mdd, 8, 2, 0.0f, {0.5f, 0.25f}));
  // Taken once all inputs exist and before either command runs, so an output, a folder or a
  // leftover temporary file shows up as a difference.
  const std::vector<std::string> before = dir.list();
  // The element types are spelled out because a range-for cannot deduce a type from nested braces.
  for (const std::vector<std::string>& command :
       {std::vector<std::string>{"preview", "--output", "o.png"},
        std::vector<std::string>{"view", "--output", "page"}}) {
    std::vector<std::string> args = command;
    args.insert(args.end(), c.args.begin(), c.args.end());
    // Running inside the folder lets the cases use bare file names, which the expected messages
    // repeat as given.
    const ProgramRun run = runProgram(SKERROW_PROGRAM_PATH, args, dir.path().string());
    EXPECT_EQ(run.status, c.status) << command[0] << ": " << run.err;
    // Compared whole, not searched, so an extra warning or a second error line fails too.
    EXPECT_EQ(run.err, "skerrow: " + c.line + "\n") << command[0];
    EXPECT_EQ(dir.list(), before) << command[0] << " left something behind";
  }
}

// The file name is put in front by each case, which is what shows the input blamed when two of
// them are bad.
const std::string kNoFaces = ": the mesh has no faces to draw";

INSTANTIATE_TEST_SUITE_P(
    Cases, DrawnInputsTest,
    testing::Values(
        DrawnCase{"MeshWithoutFaces", {"points.obj"}, kExitInput, "points.obj" + kNoFaces},
        DrawnCase{"MeshOfLinesAlone", {"lines.obj"}, kExitInput, "lines.obj" + kNoFaces},
        // view used to find the faces unlike the first mesh's, and say so.
        DrawnCase{"FacelessMeshAfterAMesh",
                  {"cube.obj", "points.obj"},
                  kExitInput,
                  "points.obj" + kNoFaces},
        DrawnCase{"GeometryWithoutFaces",
                  {"--geometry", "points.obj", "cube.pc2"},
                  kExitInput,
                  "points.obj" + kNoFaces},
        DrawnCase{"OverlayWithoutFaces",
                  {"--overlay", "points.obj", "cube.obj"},
                  kExitInput,
                  "points.obj" + kNoFaces},
        // The cage is read first, before the mesh or the faces.
        DrawnCase{"CageBeforeTheMesh",
                  {"--overlay", "points.obj", "empty.obj"},
                  kExitInput,
                  "points.obj" + kNoFaces},
        DrawnCase{"CageBeforeTheFaces",
                  {"--overlay", "points.obj", "--geometry", "empty.obj", "cube.pc2"},
                  kExitInput,
                  "points.obj" + kNoFaces},
        DrawnCase{"EmptyMesh", {"empty.obj"}, kExitInput, "empty.obj: empty file"},
        DrawnCase{"MissingMesh",
                  {"gone.obj"},
                  kExitInput,
                  "gone.obj: cannot read: No such file or directory"},
        DrawnCase{"GeometryNotAnObj",
                  {"--geometry", "cube.pc2", "cube.pc2"},
                  kExitInput,
                  "cube.pc2:1: byte 0x00 is not text; this is not an OBJ file"},
        DrawnCase{"CacheWithoutGeometry",
                  {"cube.pc2"},
                  kExitUsage,
                  "a point cache holds no faces: give them with --geometry TOPOLOGY.obj"},
        DrawnCase{"CacheOfOtherPoints",
                  {"--geometry", "cube.obj", "cube.pc2", "seven.pc2"},
                  kExitInput,
                  "seven.pc2: 7 points for the 8 vertices of cube.obj"},
        DrawnCase{"CacheWithoutSamples",
                  {"--geometry", "cube.obj", "none.pc2"},
                  kExitInput,
                  "none.pc2: the cache has no samples"},
        DrawnCase{"TruncatedCache",
                  {"--geometry", "cube.obj", "short.pc2"},
                  kExitInput,
                  "short.pc2: truncated: 2 samples of 8 points need 224 bytes, the file has 220"},
        DrawnCase{"SamplesBetweenFrames",
                  {"--geometry", "cube.obj", "half.pc2"},
                  kExitInput,
                  "half.pc2: sample 0 falls on frame 0.5, not a whole frame"},
        DrawnCase{"TimesGoingBack",
                  {"--geometry", "cube.obj", "back.mdd"},
                  kExitInput,
                  "back.mdd: sample 1 falls on frame 6, not after frame 12 of the sample before "
                  "(at 24 fps)"}),
    [](const testing::TestParamInfo<DrawnCase>& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace skerrow::app

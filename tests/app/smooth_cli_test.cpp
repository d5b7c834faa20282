// Seam smoothing as a user meets it: the demo that shows it, wrap --smooth
// beside wrap without it, and --smooth with the run's other options.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include "app/exit_status.h"
#include "meshio/obj_reader.h"
#include "meshio/point_cache.h"
#include "program_runner.h"
#include "scene/procedural_scene.h"
#include "tear/edges.h"
#include "temp_dir.h"
#include "text_match.h"

namespace skerrow::app {
namespace {

// The run works inside dir, so a relative name in args, such as d/plugin.pc2, is the same file
// that dir.read and dir.write reach.
ProgramRun skerrow(const TempDir& dir, const std::vector<std::string>& args) {
  return runProgram(SKERROW_PROGRAM_PATH, args, dir.path().string());
}

// A failed read is recorded as a test failure but does not stop the caller. The points come back
// flat, three coordinates to a vertex, as against() indexes them.
std::vector<double> pointsOf(const std::string& text) {
  meshio::ObjFile file;
  meshio::ReadError error;
  EXPECT_TRUE(meshio::readObj(text, &file, &error)) << error.message;
  return file.mesh.points;
}

// Samples count from 0, so k = 2 is the third frame of a run over frames 1-3. The cached floats
// are widened to doubles for against(); a k past the last sample gives an empty vector.
std::vector<double> sampleOf(const std::string& bytes, std::size_t k) {
  meshio::PointCache cache;
  std::string why;
  EXPECT_TRUE(meshio::readPointCache(bytes, meshio::CacheFormat::Pc2, &cache, &why)) << why;
  if (k >= cache.sampleCount) return {};
  const float* sample = cache.sample(k);
  return std::vector<double>(sample, sample + 3 * cache.pointCount);
}

struct Against {
  double mean = 0.0;
  std::size_t past2 = 0;  // edges more than twice as long or short
};

// A pose against the closed-form one.
Against against(const std::vector<double>& pose, const std::vector<double>& reference,
                const tear::MeshEdges& edges) {
  // The pose must hold at least as many coordinates as the reference, in the same vertex order,
  // since vertex i of one is measured against vertex i of the other.
  Against a;
  const std::size_t n = reference.size() / 3;
  for (std::size_t i = 0; i < 3 * n; i += 3)
    a.mean += std::hypot(pose[i] - reference[i], pose[i + 1] - reference[i + 1],
                         pose[i + 2] - reference[i + 2]) /
              static_cast<double>(n);
  const auto length = [](const std::vector<double>& p, std::size_t u, std::size_t v) {
    return std::hypot(p[3 * u] - p[3 * v], p[3 * u + 1] - p[3 * v + 1],
                      p[3 * u + 2] - p[3 * v + 2]);
  };
  // ends holds two vertex ids for an edge, at 2e and 2e + 1: edge 3 joins vertices ends[6] and
  // ends[7].
  for (std::size_t e = 0; e < edges.edgeCount(); ++e) {
    const double r = length(pose, edges.ends[2 * e], edges.ends[2 * e + 1]) /
                     length(reference, edges.ends[2 * e], edges.ends[2 * e + 1]);
    // The larger of r and 1 / r counts stretched and shrunk edges alike: r = 0.4 gives 2.5 and is
    // counted, r = 1.8 is not.
    if (std::max(r, 1.0 / r) > 2.0) ++a.past2;
  }
  return a;
}

// There is no --output here, so callers append their own. The -q silences the run's messages, so a
// test that looks for them cannot start from this list.
const std::vector<std::string> kWrapDemo = {
    "wrap",       "--rest-driver",  "d/rest_driver.obj", "--driver", "d/driver.####.obj",
    "--geometry", "d/geometry.obj", "--frames",          "1-3",      "-q"};

std::vector<std::string> with(std::vector<std::string> args, const std::vector<std::string>& more) {
  args.insert(args.end(), more.begin(), more.end());
  return args;
}

// The demo runs once and its directory is shared by the tests of this fixture. A test must leave
// the files under d as they are and pick output names of its own, or results would depend on test
// order.
class SmoothDemoTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    dir_ = new TempDir;
    // The status is not checked here, so each test of the fixture asserts it before reading
    // anything under d.
    run_ = new ProgramRun(skerrow(*dir_, {"demo", "--frames", "3", "--output", "d"}));
  }
  static void TearDownTestSuite() {
    delete run_;
    delete dir_;
  }
  static TempDir* dir_;
  static ProgramRun* run_;
};
TempDir* SmoothDemoTest::dir_ = nullptr;
ProgramRun* SmoothDemoTest::run_ = nullptr;

TEST_F(SmoothDemoTest, ShowsASmoothTubeCloseToTheClosedFormPoseAndSaysWhatIsThePluginsOwn) {
  ASSERT_EQ(run_->status, kExitSuccess) << describe(*run_);
  EXPECT_NE(run_->err.find("plugin.pc2 holds the plug-in's own frames, which wrap writes "
                           "without --smooth"),
            std::string::npos)
      << run_->err;
  EXPECT_NE(run_->err.find("distance to the closed-form pose"), std::string::npos) << run_->err;
  EXPECT_NE(run_->err.find("--frames 1-3 --smooth"), std::string::npos) << run_->err;

  const scene::DemoScene demo = scene::demoScene();
  const tear::MeshEdges edges = tear::meshEdges(demo.dense);
  std::vector<double> reference;
  scene::poseDemo(demo.length, 1.0, demo.dense.points, &reference);
  const Against smoothed = against(pointsOf(dir_->read("d/deformed.0003.obj")), reference, edges);
  // Sample 2 is frame 3, the same frame as deformed.0003.obj, so one reference pose serves both.
  const Against own = against(sampleOf(dir_->read("d/plugin.pc2"), 2), reference, edges);
  EXPECT_EQ(smoothed.past2, 0u);
  EXPECT_LE(smoothed.mean, 0.004);
  // The plug-in's own frames are there as they are: torn at the seams.
  EXPECT_GT(own.past2, 1000u);
  EXPECT_GT(own.mean, 2 * smoothed.mean);
}

TEST_F(SmoothDemoTest, WrapWritesThePluginsOwnBytesWithoutSmoothAndTheDemosWithIt) {
  ASSERT_EQ(run_->status, kExitSuccess) << describe(*run_);
  // Bare --smooth and --smooth 1 are both held to files of the same demo run, so leaving the
  // strength out has to give what a strength of 1 gives.
  const struct {
    std::vector<std::string> extra;
    const char* output;
    const char* expected;
  } runs[] = {{{}, "own.pc2", "d/plugin.pc2"},
              {{"--smooth"}, "smooth.pc2", "d/deformed.pc2"},
              {{"--smooth", "1"}, "again.####.obj", "d/deformed.0003.obj"}};
  for (const auto& r : runs) {
    const ProgramRun run = skerrow(*dir_, with(with(kWrapDemo, {"--output", r.output}), r.extra));
    ASSERT_EQ(run.status, kExitSuccess) << describe(run);
    const std::string written =
        std::string(r.output).find('#') == std::string::npos ? r.output : "again.0003.obj";
    EXPECT_TRUE(dir_->read(written) == dir_->read(r.expected)) << r.output;
  }
  // The loop above would also pass if --smooth changed nothing in wrap and in the demo alike; this
  // comparison rules that out.
  EXPECT_FALSE(dir_->read("own.pc2") == dir_->read("smooth.pc2"));
}

TEST_F(SmoothDemoTest, GoesWithCheckSkipExistingAndTheMeasuresOfTheRun) {
  ASSERT_EQ(run_->status, kExitSuccess) << describe(*run_);
  // The arguments are spelled out because kWrapDemo carries -q, and the check's line on err is
  // what is looked for.
  const ProgramRun checked =
      skerrow(*dir_, {"wrap", "--rest-driver", "d/rest_driver.obj", "--driver", "d/driver.####.obj",
                      "--geometry", "d/geometry.obj", "--frames", "1-3", "--output", "c.####.obj",
                      "--smooth", "2", "--check"});
  ASSERT_EQ(checked.status, kExitSuccess) << describe(checked);
  EXPECT_NE(checked.err.find("skerrow: check: --smooth: every frame smoothed across its seams, "
                             "strength 2 (a grid of "),
            std::string::npos)
      << checked.err;
  EXPECT_FALSE(dir_->exists("c.0001.obj"));

  // A resumed run smooths the frames it writes as a whole run does.
  dir_->write("k.0002.obj", "left alone\n");
  const ProgramRun resumed =
      skerrow(*dir_, with(kWrapDemo, {"--output", "k.####.obj", "--smooth", "--skip-existing"}));
  ASSERT_EQ(resumed.status, kExitSuccess) << describe(resumed);
  EXPECT_EQ(dir_->read("k.0002.obj"), "left alone\n");
  EXPECT_TRUE(dir_->read("k.0003.obj") == dir_->read("d/deformed.0003.obj"));

  // The run's measures are of what it writes.
  std::string worst[2];
  for (int smooth = 0; smooth < 2; ++smooth) {
    const std::string name = smooth ? "s" : "r";
    std::vector<std::string> args = with(kWrapDemo, {"--output", name + ".pc2", "--report",
                                                     name + ".json", "--stretch", name + ".png"});
    if (smooth) args.push_back("--smooth");
    const ProgramRun run = skerrow(*dir_, args);
    ASSERT_EQ(run.status, kExitSuccess) << describe(run);
    EXPECT_EQ(dir_->read(name + ".png").rfind("\x89PNG", 0), 0u);
    const std::string report = dir_->read(name + ".json");
    // The key is searched for from "worst" on, so a stretch reported earlier is passed over. If
    // "worst" is absent, both searches give npos and the assertion stops the test.
    const std::size_t at = report.find("\"stretch\": ", report.find("\"worst\""));
    ASSERT_NE(at, std::string::npos) << report.substr(0, 400);
    // The key with its colon and space is 11 characters long. With at = 100 and a value of 3.5,
    // the number starts at 111, the comma is at 114, and the length is 114 - 100 - 11 = 3.
    worst[smooth] = report.substr(at + 11, report.find_first_of(",}\n", at + 11) - at - 11);
  }
  EXPECT_LT(std::stod(worst[1]), std::stod(worst[0]) / 2) << worst[0] << " " << worst[1];
}

// Each vertex's normal from the polygons around it, by their areas.
std::vector<double> surfaceNormals(const Mesh& mesh, const std::vector<double>& points) {
  std::vector<double> normals(points.size(), 0.0);
  std::size_t at = 0;
  for (const int count : mesh.faceCounts) {
    const int* f = &mesh.faceVertices[at];
    // Each side's term goes to all corners of the polygon, so after the last side every corner has
    // the whole sum. For the unit square (0,0), (1,0), (1,1), (0,1) the z terms are 0, 0, 2, 0:
    // twice its area. The sums stay unnormalised, which gives larger polygons more weight.
    for (int k = 0; k < count; ++k) {
      const double* a = &points[3 * f[k]];
      const double* b = &points[3 * f[(k + 1) % count]];
      // Newell's sum: twice the polygon's area along its normal.
      const double n[3] = {(a[1] - b[1]) * (a[2] + b[2]), (a[2] - b[2]) * (a[0] + b[0]),
                           (a[0] - b[0]) * (a[1] + b[1])};
      for (int j = 0; j < count; ++j)
        for (int c = 0; c < 3; ++c) normals[3 * f[j] + c] += n[c];
    }
    at += static_cast<std::size_t>(count);
  }
  return normals;
}

double meanAngle(const std::vector<double>& a, const std::vector<double>& b) {
  double sum = 0.0;
  const std::size_t n = a.size() / 3;
  for (std::size_t i = 0; i < 3 * n; i += 3) {
    // The tube winds inwards: a normal's sense is not what is looked at.
    const double dot = std::fabs(a[i] * b[i] + a[i + 1] * b[i + 1] + a[i + 2] * b[i + 2]);
    const double la = std::hypot(a[i], a[i + 1], a[i + 2]);
    const double lb = std::hypot(b[i], b[i + 1], b[i + 2]);
    // Rounding can leave the cosine of two parallel normals just above 1, where acos gives NaN and
    // would spoil the whole mean.
    sum += std::acos(std::clamp(dot / (la * lb), -1.0, 1.0));
  }
  return sum / static_cast<double>(n) * 180.0 / 3.14159265358979323846;
}

TEST_F(SmoothDemoTest, NormalsFollowTheSmoothedSurface) {
  ASSERT_EQ(run_->status, kExitSuccess) << describe(*run_);
  // A tube inside the demo's cage with a normal of its own at every vertex.
  const Mesh body = scene::tube(160, 96, 0.6, 7.0);
  std::string text;
  char line[160];
  for (std::size_t i = 0; i < body.points.size(); i += 3) {
    const double* p = &body.points[i];
    // The normal (x, 0, z) points straight away from the y axis, so moving the points 0.5 along y
    // leaves it right. %.17g is enough digits to read back the same double.
    std::snprintf(line, sizeof line, "v %.17g %.17g %.17g\nvn %.17g 0 %.17g\n", p[0], p[1] + 0.5,
                  p[2], p[0], p[2]);
    text += line;
  }
  std::size_t at = 0;
  for (const int count : body.faceCounts) {
    text += "f";
    for (int k = 0; k < count; ++k) {
      // OBJ ids start at 1, and each vertex wrote one normal, so one id serves both: vertex 0
      // becomes 1//1, with no texture coordinate between.
      const std::string id = std::to_string(body.faceVertices[at++] + 1);
      text += " " + id + "//" + id;
    }
    text += "\n";
  }
  dir_->write("normals.obj", text);
  double off[2];
  std::vector<double> written[2];
  for (int smooth = 0; smooth < 2; ++smooth) {
    std::vector<std::string> args = {
        "wrap",       "--rest-driver", "d/rest_driver.obj", "--driver", "d/driver.0003.obj",
        "--geometry", "normals.obj",   "--output",          "n.obj",    "-q"};
    if (smooth) args.push_back("--smooth");
    const ProgramRun run = skerrow(*dir_, args);
    ASSERT_EQ(run.status, kExitSuccess) << describe(run);
    meshio::ObjFile out;
    meshio::ReadError error;
    ASSERT_TRUE(meshio::readObj(dir_->read("n.obj"), &out, &error)) << error.message;
    ASSERT_EQ(out.mesh.normals.size(), out.mesh.points.size());
    off[smooth] = meanAngle(out.mesh.normals, surfaceNormals(body, out.mesh.points));
    written[smooth] = out.mesh.normals;
  }
  // The written normals turn with the surface they are written with, which
  // smoothing turns away from the plug-in's own.
  EXPECT_LT(off[0], 0.5);
  EXPECT_LT(off[1], 0.5);
  // If both runs wrote the same surface, normals within 0.5 degrees of it on average could differ
  // by less than 1 degree on average. Passing 1 therefore shows that the surface itself turned,
  // and the normals with it.
  EXPECT_GT(meanAngle(written[0], written[1]), 1.0);
}

TEST(SmoothOptionTest, RefusesStrengthsItCannotUse) {
  TempDir dir;
  const struct {
    const char* value;
    const char* said;
  } cases[] = {{"0", "--smooth '0': the smoothing strength must be from 0.05 to 20"},
               {"-1", "--smooth '-1': the smoothing strength must be from 0.05 to 20"},
               {"1e9", "--smooth '1e9': the smoothing strength must be from 0.05 to 20"},
               {"nan", "--smooth 'nan' is not a number"},
               {"soft", "--smooth 'soft' is not a number"}};
  // The test creates none of the files named here, yet a usage status is expected, so the strength
  // has to be refused ahead of any missing input.
  for (const auto& c : cases) {
    const ProgramRun run =
        skerrow(dir, {"wrap", "--rest-driver", "r.obj", "--driver", "d.obj", "--geometry", "g.obj",
                      "--output", "o.obj", "--smooth", c.value});
    EXPECT_EQ(run.status, kExitUsage) << c.value;
    EXPECT_NE(run.err.find(c.said), std::string::npos) << run.err;
  }
}

}  // namespace
}  // namespace skerrow::app

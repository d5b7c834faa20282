// A run that ends without drawing its pictures or writing its report
// leaves none of an earlier run's in their place, where they would look
// like its own; its check says so beforehand.

#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "app/exit_status.h"
#include "program_runner.h"
#include "temp_dir.h"

namespace skerrow::app {
namespace {

std::string cageAt(double x, double y) {
  std::string text;
  for (int k = 0; k < 8; ++k) {
    char line[96];
    std::snprintf(line, sizeof line, "v %.17g %.17g %.17g\n", (k & 1 ? 1.0 : -1.0) + x,
                  (k & 2 ? 1.0 : -1.0) + y, k & 4 ? 1.0 : -1.0);
    text += line;
  }
  return text + "f 1 3 4 2\nf 5 6 8 7\nf 1 2 6 5\nf 3 7 8 4\nf 1 5 7 3\nf 2 4 8 6\n";
}

// Three frames; whole moves keep the first two frames' files short, the
// last one's long numbers make its file the longest.
struct Scene {
  Scene() {
    dir.write("rest.obj", cageAt(0, 0));
    dir.write("geometry.obj", "v 0 0 0\nv 0.5 0 0\nv 0 0.5 0\nf 1 2 3\n");
    dir.write("drv.1.obj", cageAt(1, 0));
    dir.write("drv.2.obj", cageAt(2, 0));
    dir.write("drv.3.obj", cageAt(0.1234567, 0.7654321));
  }
  ProgramRun run(std::vector<std::string> extra, const ProgramLimits& limits = {}) const {
    std::vector<std::string> args = {
        "wrap",         "--rest-driver", "rest.obj",  "--driver", "drv.#.obj", "--geometry",
        "geometry.obj", "--output",      "out.#.obj", "--frames", "1-3",       "--preview",
        "p.png",        "--stretch",     "s.png",     "--report", "r.json"};
    args.insert(args.end(), extra.begin(), extra.end());
    return runProgram(SKERROW_PROGRAM_PATH, args, dir.path().string(), false, {}, limits);
  }
  TempDir dir;
};

bool has(const std::string& text, const std::string& part) {
  return text.find(part) != std::string::npos;
}

TEST(EarlierOutputsTest, ARunThatEvaluatesNoFrameRemovesTheEarlierPictures) {
  const Scene scene;
  ASSERT_EQ(scene.run({}).status, kExitSuccess);
  const std::string earlierReport = scene.dir.read("r.json");

  const ProgramRun check = scene.run({"--skip-existing", "--check"});
  EXPECT_EQ(check.status, kExitSuccess) << check.err;
  for (const char* option : {"--preview p.png", "--stretch s.png"})
    EXPECT_TRUE(has(check.err, std::string("skerrow: check: ") + option +
                                   ": no picture, as no frame is evaluated; the earlier file "
                                   "there is removed\n"))
        << check.err;
  EXPECT_TRUE(scene.dir.exists("p.png") && scene.dir.exists("s.png"));

  const ProgramRun run = scene.run({"--skip-existing"});
  EXPECT_EQ(run.status, kExitSuccess) << run.err;
  EXPECT_FALSE(scene.dir.exists("p.png"));
  EXPECT_FALSE(scene.dir.exists("s.png"));
  for (const char* removed : {"removed the earlier p.png", "removed the earlier s.png"})
    EXPECT_TRUE(has(run.err, removed)) << run.err;
  // The report is this run's: it says every frame was left alone.
  EXPECT_TRUE(scene.dir.read("r.json") != earlierReport);
  std::string report;
  for (char c : scene.dir.read("r.json"))
    if (c != ' ' && c != '\n') report += c;
  EXPECT_TRUE(has(report, "\"skipped\":[1,2,3]")) << report;
}

TEST(EarlierOutputsTest, AFailedRunRemovesTheEarlierPicturesAndReport) {
  const Scene scene;
  ASSERT_EQ(scene.run({}).status, kExitSuccess);
  ProgramLimits limits;
  limits.fileSize = 80;  // the last frame's file does not fit
  const ProgramRun run = scene.run({}, limits);
  EXPECT_EQ(run.status, kExitOutput) << run.err;
  for (const char* name : {"p.png", "s.png", "r.json"})
    EXPECT_FALSE(scene.dir.exists(name)) << name;
  EXPECT_TRUE(
      has(run.err, "removed the earlier p.png, s.png, r.json, which this run did not write"))
      << run.err;
}

}  // namespace
}  // namespace skerrow::app

// skerrow inspect, and wrap's --stretch and --report, run as a user runs
// them: on a sphere in a loose box cage that tears when twisted.

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

#include "app/exit_status.h"
#include "program_runner.h"
#include "scene/cage_scene.h"
#include "temp_dir.h"
#include "text_match.h"

namespace skerrow::app {
namespace {

// The run works inside dir, so the bare file names in the tests' arguments are the files that
// dir.write made and dir.read opens.
ProgramRun skerrow(const TempDir& dir, const std::vector<std::string>& args) {
  return runProgram(SKERROW_PROGRAM_PATH, args, dir.path().string());
}

// Polygons come from the mesh and positions from points, so one cage can be written at rest and in
// any pose with the same faces. The points must be in the mesh's own vertex order.
std::string objText(const Mesh& mesh, const std::vector<double>& points) {
  std::string text;
  // A %.17g number takes at most 24 characters, so the longest vertex line is 77 characters and
  // fits without being cut.
  char line[128];
  for (std::size_t i = 0; i + 2 < points.size(); i += 3) {
    std::snprintf(line, sizeof line, "v %.17g %.17g %.17g\n", points[i], points[i + 1],
                  points[i + 2]);
    text += line;
  }
  std::size_t at = 0;
  for (int count : mesh.faceCounts) {
    text += "f";
    // at runs on from one face to the next through the flat list of corners. OBJ ids start at 1,
    // hence the + 1.
    for (int k = 0; k < count; ++k) text += " " + std::to_string(mesh.faceVertices[at++] + 1);
    text += "\n";
  }
  return text;
}

// points is a copy, so the caller's mesh stays where it was; x alone is moved.
std::vector<double> shifted(std::vector<double> points, double dx) {
  for (std::size_t i = 0; i < points.size(); i += 3) points[i] += dx;
  return points;
}

// The loose cage, its body, and the cage twisted and stretched over two
// frames.
struct LooseFiles {
  // dir and scene are declared further down, but members are initialised before the constructor's
  // body runs, so both are ready here.
  LooseFiles() {
    dir.write("cage.obj", objText(scene.cage, scene.cage.points));
    dir.write("body.obj", objText(scene.body, scene.body.points));
    for (int frame = 1; frame <= 2; ++frame) {
      std::vector<double> posed;
      // Frame 1 goes half the way and frame 2 the whole way. The stretch runs from 1, not 0: a
      // scene stretch of 1.5 would give 1.25 and then 1.5.
      scene::twistAndStretch(scene.cage.points, scene.twist * frame / 2,
                             1.0 + (scene.stretch - 1.0) * frame / 2, &posed);
      dir.write("cage." + std::to_string(frame) + ".obj", objText(scene.cage, posed));
    }
  }
  TempDir dir;
  scene::LooseCageScene scene = scene::looseCageScene(16);
};

// The eight bytes are the PNG signature. Searching backwards from position 0 can match only at the
// start, so this is a prefix test.
bool isPng(const std::string& bytes) { return bytes.rfind("\x89PNG\r\n\x1a\n", 0) == 0; }

const std::vector<std::string> kInspect = {"inspect", "--rest-driver", "cage.obj", "--geometry",
                                           "body.obj"};

std::vector<std::string> with(std::vector<std::string> args, const std::vector<std::string>& more) {
  args.insert(args.end(), more.begin(), more.end());
  return args;
}

TEST(InspectTest, SaysHowManyVerticesPassEachThresholdAndWritesItsReportAndPicture) {
  LooseFiles files;
  const ProgramRun run =
      skerrow(files.dir, with(kInspect, {"--report", "out/risk.json", "--preview", "risk.png",
                                         "--size", "200x160", "--camera", "iso"}));
  ASSERT_EQ(run.status, kExitSuccess) << describe(run);
  // The checks below go by line number, so the order of the messages is part of what is tested.
  // Adding or moving a line in the summary means renumbering them, and counts() with them.
  const std::vector<std::string> said = lines(run.err);
  ASSERT_GE(said.size(), 7u) << run.err;
  EXPECT_EQ(said[0], "skerrow: " + std::to_string(files.scene.body.vertexCount()) +
                         " vertices of body.obj bound to cage.obj (driver size 3.464)");
  EXPECT_EQ(said[1].rfind("skerrow: tear risk above 1.25: ", 0), 0u) << said[1];
  EXPECT_NE(said[1].find("; above 1.5 (flagged): "), std::string::npos) << said[1];
  EXPECT_EQ(said[2], "skerrow: no vertex is closest to a triangle of zero area");
  EXPECT_EQ(said[3].rfind("skerrow: worst (0-based ids): vertex ", 0), 0u) << said[3];
  EXPECT_NE(said[4].find("what helps: smoothing the seams after the node (wrap --smooth), or a "
                         "driver that lies closer to the geometry there"),
            std::string::npos)
      << said[4];
  EXPECT_EQ(said[5], "skerrow: wrote out/risk.json");
  EXPECT_EQ(said[6], "skerrow: wrote risk.png: body.obj coloured by its tear risk, iso camera");
  EXPECT_NE(files.dir.read("out/risk.json").find("\"flagged\": ["), std::string::npos);
  EXPECT_TRUE(isPng(files.dir.read("risk.png")));

  // No report or picture is asked for here, and with -q even the summary has to stay away, so err
  // is empty.
  const ProgramRun quiet = skerrow(files.dir, with(kInspect, {"-q"}));
  EXPECT_EQ(quiet.status, kExitSuccess) << describe(quiet);
  EXPECT_EQ(quiet.err, "");
}

// The counts of the summary, which say whether two runs bound alike.
std::string counts(const ProgramRun& run) {
  const std::vector<std::string> said = lines(run.err);
  return said.size() > 1 ? said[1] : run.err;
}

TEST(InspectTest, BindsWhereWrapBindsThroughTheMatricesAndUseTransform) {
  LooseFiles files;
  // The body moved in its file and moved back by its matrix.
  files.dir.write("moved.obj", objText(files.scene.body, shifted(files.scene.body.points, 5.0)));
  // The matrix is written row by row with the translation in its last row, so this one moves x by
  // -5: a vertex at 0.3 was written at 5.3 and comes back to 0.3.
  const std::string back = "1 0 0 0 0 1 0 0 0 0 1 0 -5 0 0 1";
  const ProgramRun plain = skerrow(files.dir, kInspect);
  ASSERT_EQ(plain.status, kExitSuccess) << describe(plain);
  const std::vector<std::string> moved = {
      "inspect", "--rest-driver", "cage.obj", "--geometry", "moved.obj", "--geometry-matrix", back};
  const ProgramRun placed = skerrow(files.dir, moved);
  ASSERT_EQ(placed.status, kExitSuccess) << describe(placed);
  EXPECT_EQ(counts(placed), counts(plain));
  // Without use_transform the node binds the points as they are: off the
  // cage, where the body follows the cage's one side.
  const ProgramRun objectSpace = skerrow(files.dir, with(moved, {"--use-transform", "off"}));
  ASSERT_EQ(objectSpace.status, kExitSuccess) << describe(objectSpace);
  // The matrix no longer brings the body back, so it is bound from 5 units away and the counts
  // have to change. This also shows that the match above came from the matrix.
  EXPECT_NE(counts(objectSpace), counts(plain));
  // The rest driver moved too.
  const ProgramRun both =
      skerrow(files.dir, {"inspect", "--rest-driver", "cage.obj", "--geometry", "body.obj",
                          "--rest-driver-matrix", "1 0 0 0 0 1 0 0 0 0 1 0 5 0 0 1",
                          "--geometry-matrix", "1 0 0 0 0 1 0 0 0 0 1 0 5 0 0 1"});
  ASSERT_EQ(both.status, kExitSuccess) << describe(both);
  // Both matrices add 5 to x, so the body keeps its place relative to the cage and the binding is
  // the same as with no matrices.
  EXPECT_EQ(counts(both), counts(plain));
}

// With a pose of the driver, the risk takes that pose's turns: the
// twist turns the cage's sides and not its top and bottom, which a risk
// without a pose cannot tell apart.
TEST(InspectTest, TakesTheTurnsOfAPoseOfTheDriver) {
  LooseFiles files;
  const ProgramRun nominal = skerrow(files.dir, with(kInspect, {"--report", "nominal.json"}));
  ASSERT_EQ(nominal.status, kExitSuccess) << describe(nominal);
  const ProgramRun posed = skerrow(
      files.dir, with(kInspect, {"--driver", "cage.2.obj", "--report", "posed.json", "-q"}));
  ASSERT_EQ(posed.status, kExitSuccess) << describe(posed);
  // The posed run above was quiet and left no counts to read, so it is repeated without -q for its
  // summary.
  const ProgramRun said = skerrow(files.dir, with(kInspect, {"--driver", "cage.2.obj"}));
  ASSERT_GE(lines(said.err).size(), 2u) << said.err;
  EXPECT_NE(lines(said.err)[1].find(", in the pose of cage.2.obj"), std::string::npos) << said.err;
  const std::string a = files.dir.read("nominal.json"), b = files.dir.read("posed.json");
  EXPECT_NE(a.find("\"driver\": null"), std::string::npos) << a;
  EXPECT_NE(b.find("\"driver\": \"cage.2.obj\""), std::string::npos) << b;
  EXPECT_NE(counts(said), counts(nominal));
  // The pose placed by a matrix that only moves it: the same turns.
  const ProgramRun moved =
      skerrow(files.dir, with(kInspect, {"--driver", "cage.2.obj", "--driver-matrix",
                                         "1 0 0 0 0 1 0 0 0 0 1 0 3 0 0 1"}));
  ASSERT_EQ(moved.status, kExitSuccess) << describe(moved);
  // Both summaries name cage.2.obj as the pose, so the whole lines can be compared and not just
  // their numbers.
  EXPECT_EQ(counts(moved), counts(said));
}

TEST(InspectTest, NamesTheVerticesBoundToZeroAreaTriangles) {
  TempDir dir;
  // A triangle whose corners lie on one line, and a square below it.
  dir.write(
      "rest.obj",
      "v 0 1 0\nv 1 1 0\nv 2 1 0\nv -1 0 -1\nv 3 0 -1\nv 3 0 1\nv -1 0 1\nf 1 2 3\nf 4 5 6 7\n");
  // Vertex 0 is 0.1 above the flat triangle's line at y = 1 and 1.1 above the square at y = 0, so
  // the zero-area triangle is its closest. The other two are 0.1 above the square and about 1.03
  // from the line, so one vertex is counted.
  dir.write("body.obj", "v 0.5 1.1 0\nv 0.5 0.1 0.5\nv 1.5 0.1 0.5\nf 1 2 3\n");
  const ProgramRun run = skerrow(dir, {"inspect", "--rest-driver", "rest.obj", "--geometry",
                                       "body.obj", "--report", "r.json"});
  ASSERT_EQ(run.status, kExitSuccess) << describe(run);
  EXPECT_EQ(lines(run.err)[2],
            "skerrow: 1 vertex is closest to a triangle of zero area, bound to the closest of "
            "non-zero area instead");
  const std::string report = dir.read("r.json");
  // The report's ids are 0-based, so the first vertex of body.obj is listed as 0.
  EXPECT_NE(report.find("\"degenerate\": [\n    0\n  ]"), std::string::npos) << report;
}

TEST(InspectTest, RefusesWhatWrapRefusesAndWritesNothing) {
  const struct {
    const char* name;
    std::vector<std::string> more;
    int status;
    const char* message;
  } cases[] = {
      {"report over an input", {"--report", "body.obj"}, kExitUsage, "--report"},
      {"two outputs in one file", {"--report", "x.png", "--preview", "x.png"}, kExitUsage, "x.png"},
      {"bad matrix", {"--geometry-matrix", "1 2 3"}, kExitUsage, "--geometry-matrix"},
      {"not invertible",
       {"--rest-driver-matrix", "0 0 0 0 0 0 0 0 0 0 0 0 0 0 0 1"},
       kExitUsage,
       "cannot be inverted"},
      {"bad size", {"--preview", "p.png", "--size", "big"}, kExitUsage, "--size big"},
      {"report is a directory", {"--report", "out"}, kExitOutput, "out"},
      {"unknown option", {"--frames", "1-2"}, kExitUsage, "unknown option --frames"},
      {"report over the pose",
       {"--driver", "cage.1.obj", "--report", "cage.1.obj"},
       kExitUsage,
       "--report"},
      {"pose missing", {"--driver", "cage.9.obj"}, kExitInput, "cage.9.obj"},
      {"pose of other polygons",
       {"--driver", "body.obj", "--preview", "p.png"},
       kExitInput,
       "body.obj: the driver's polygons are not the rest driver's (cage.obj)"},
      {"pose of another vertex count",
       {"--driver", "more.obj"},
       kExitInput,
       "more.obj: the driver has 57 vertices, the rest driver (cage.obj) 56"},
  };
  for (const auto& c : cases) {
    // Each case gets fresh files, so a file left behind by one cannot make the next pass or fail.
    LooseFiles files;
    // The directory stands where one case asks for a report file, which must end as an output
    // error and not a usage error.
    std::filesystem::create_directory(files.dir.path() / "out");
    // The added vertex is used by no face, so the polygons still match the rest driver's and it is
    // the vertex count, 57 against 56, that gets this pose refused.
    files.dir.write("more.obj", files.dir.read("cage.obj") + "v 9 9 9\n");
    const ProgramRun run = skerrow(files.dir, with(kInspect, c.more));
    EXPECT_EQ(run.status, c.status) << c.name << "\n" << describe(run);
    EXPECT_NE(run.err.find(c.message), std::string::npos) << c.name << "\n" << run.err;
    EXPECT_FALSE(files.dir.exists("p.png") || files.dir.exists("x.png")) << c.name;
  }
  TempDir dir;
  dir.write("cage.obj", "v 0 0 0\nv 1 0 0\nv 0 1 0\nf 1 2 3\n");
  dir.write("body.obj", "v 0 0 1\n");
  const ProgramRun missing =
      skerrow(dir, {"inspect", "--rest-driver", "cage.obj", "--geometry", "none.obj"});
  EXPECT_EQ(missing.status, kExitInput) << describe(missing);
  // This body is a single point with no faces. The message has to name --preview, the option that
  // needs faces to draw.
  const ProgramRun faceless = skerrow(dir, with(kInspect, {"--preview", "p.png"}));
  EXPECT_EQ(faceless.status, kExitInput) << describe(faceless);
  EXPECT_NE(faceless.err.find("body.obj: the mesh has no faces to draw, for --preview p.png"),
            std::string::npos)
      << faceless.err;
  EXPECT_FALSE(dir.exists("p.png"));
}

// The geometry's file name is element 6, which a test below replaces by position; keep the order
// when adding options. There is no -q, since the messages are read.
const std::vector<std::string> kWrapLoose = {
    "wrap",     "--rest-driver", "cage.obj",       "--driver", "cage.#.obj", "--geometry",
    "body.obj", "--output",      "out/body.#.obj", "--frames", "1-2"};

TEST(WrapStretchTest, NamesTheWorstStretchAndDrawsAndReportsIt) {
  LooseFiles files;
  const ProgramRun run =
      skerrow(files.dir, with(kWrapLoose, {"--stretch", "stretch.png", "--report", "run.json"}));
  ASSERT_EQ(run.status, kExitSuccess) << describe(run);
  // These lines are counted from the end: the picture, the summary, then the report. What a run
  // says before them can change without breaking the test.
  const std::vector<std::string> said = lines(run.err);
  ASSERT_GE(said.size(), 2u);
  EXPECT_EQ(said[said.size() - 3],
            "skerrow: wrote stretch.png: the rest pose and the frame that stretched most");
  const std::string& summary = said[said.size() - 2];
  EXPECT_NE(summary.find("; largest edge stretch "), std::string::npos) << summary;
  // Frame 2 has the full twist and stretch and frame 1 half of each, so the worst edge is expected
  // at frame 2.
  EXPECT_NE(summary.find(" than at rest) at frame 2, vertex "), std::string::npos) << summary;
  EXPECT_EQ(said.back(), "skerrow: wrote run.json");
  EXPECT_TRUE(isPng(files.dir.read("stretch.png")));
  const std::string report = files.dir.read("run.json");
  for (const char* field : {"\"frames\"", "\"worst\"", "\"written\"", "\"out/body.2.obj\""})
    EXPECT_NE(report.find(field), std::string::npos) << field << "\n" << report;
}

TEST(WrapStretchTest, ItsFilesArePlannedWithTheRunsOthers) {
  LooseFiles files;
  // cage.1.obj is what the driver pattern cage.#.obj names for frame 1, so the report would
  // overwrite an input of the same run.
  const ProgramRun clash = skerrow(files.dir, with(kWrapLoose, {"--report", "cage.1.obj"}));
  EXPECT_EQ(clash.status, kExitUsage) << describe(clash);
  // The frames go into out, so its absence shows that the clash was found before any frame was
  // written.
  EXPECT_FALSE(files.dir.exists("out"));
  const ProgramRun twice =
      skerrow(files.dir, with(kWrapLoose, {"--stretch", "same.png", "--preview", "same.png"}));
  EXPECT_EQ(twice.status, kExitUsage) << describe(twice);
  files.dir.write("points.obj", "v 0 0 0\nv 0.1 0 0\n");
  std::vector<std::string> faceless = kWrapLoose;
  // Element 6 is body.obj, the value of --geometry. The points that replace it have no faces,
  // which --stretch needs for its picture.
  faceless[6] = "points.obj";
  const ProgramRun none = skerrow(files.dir, with(faceless, {"--stretch", "s.png"}));
  EXPECT_EQ(none.status, kExitInput) << describe(none);
  EXPECT_NE(none.err.find("points.obj: the mesh has no faces to draw, for --stretch s.png"),
            std::string::npos)
      << none.err;
  EXPECT_FALSE(files.dir.exists("s.png") || files.dir.exists("out"));
}

}  // namespace
}  // namespace skerrow::app

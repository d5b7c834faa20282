// skerrow inspect: where a geometry's binding to its rest driver will
// tear, before any frame is run.

#include "app/tear_command.h"

#include <CLI/CLI.hpp>
#include <cstdio>
#include <string>
#include <vector>

#include "app/bind_options.h"
#include "app/command.h"
#include "app/json_report.h"
#include "app/picture_options.h"
#include "mesh/triangles.h"
#include "meshio/load.h"
#include "meshio/text.h"
#include "preview/measure_colours.h"
#include "preview/png.h"
#include "preview/recorder.h"
#include "session/bind_check.h"
#include "session/console.h"
#include "session/points.h"
#include "tear/risk.h"

namespace skerrow::app {

namespace {

using meshio::plural;

// An upper limit: summarise stops sooner when fewer vertices are above the warning level.
constexpr std::size_t kWorstShown = 5;      // on standard error
// Also an upper limit, but the report applies no risk threshold to these, so its list can include
// vertices that are not flagged.
constexpr std::size_t kWorstReported = 20;  // in the report

// What planInspect settles for the rest of the run. The two output indexes mean something only
// when the matching option was given; runInspect therefore tests the option's text, not the index,
// before using one.
struct InspectPlan {
  bool useTransform = true;
  MatrixValue geometryMatrix;
  MatrixValue driverMatrix;
  MatrixValue restDriverMatrix;
  preview::PreviewLayout layout;
  files::FilePlan files;
  std::size_t reportOutput = 0;
  std::size_t previewOutput = 0;
};

// The options, then every file, checked before any is read.
bool planInspect(const InspectOptions& o, InspectPlan* plan, Fault* fault) {
  // Exactly "on" turns the transforms on; any other text counts as off.
  plan->useTransform = o.useTransform == "on";
  // The chain stops at the first matrix that does not parse, so the fault names that option and
  // the later matrices are left unread.
  if (!parseMatrixOption("--geometry-matrix", o.geometryMatrix, plan->geometryMatrix, fault) ||
      !parseMatrixOption("--driver-matrix", o.driverMatrix, plan->driverMatrix, fault) ||
      !parseMatrixOption("--rest-driver-matrix", o.restDriverMatrix, plan->restDriverMatrix, fault))
    return false;
  // --size and --camera are looked at only when a picture is wanted; without --preview the layout
  // keeps its defaults.
  if (!o.preview.empty() && (!checkPictureName("--preview", o.preview, fault) ||
                             !parsePictureLayout(o.size, o.camera, &plan->layout, fault)))
    return false;
  files::FilePlan& files = plan->files;
  files.addInput("--rest-driver", o.restDriver);
  files.addInput("--geometry", o.geometry);
  std::string unused;
  planRuntime("", &files, &unused);
  // Optional files join the plan only when named, and the index of each output is kept for the
  // moment it is written.
  if (!o.driver.empty()) files.addInput("--driver", o.driver);
  if (!o.report.empty()) plan->reportOutput = files.addOutput("--report", o.report);
  if (!o.preview.empty()) plan->previewOutput = files.addOutput("--preview", o.preview);
  files::PlanFault problem;
  if (!plan->files.check(&problem)) return fail(fault, exitStatusOf(problem), problem.message);
  return true;
}

// The 100.0 makes the division one of doubles: 3 of 8 gives "37.5%", where whole numbers would
// lose the fraction. A whole of zero gives "0.0%" instead of dividing by it.
std::string share(std::size_t part, std::size_t whole) {
  char text[32];
  std::snprintf(text, sizeof text, "%.1f%%", whole ? 100.0 * part / whole : 0.0);
  return text;
}

// Coordinates lie back to back, three to a vertex, so vertex 2 is read from entries 6, 7 and 8.
// `v` must be a valid vertex id, as nothing here checks it.
std::string position(const std::vector<double>& points, std::uint32_t v) {
  return shortNumber(points[3 * v]) + " " + shortNumber(points[3 * v + 1]) + " " +
         shortNumber(points[3 * v + 2]);
}

// Prints the size of the binding, the counts per risk level and the degenerate vertices on every
// run; the worst vertices and the advice follow only when something is flagged.
void summarise(const InspectOptions& o, const Mesh& geometry, const tear::TearRisk& risk,
               session::Console& console) {
  const std::size_t n = geometry.vertexCount();
  console.note("skerrow: " + plural(n, "vertex", "vertices") + " of " + o.geometry + " bound to " +
               o.restDriver + " (driver size " + shortNumber(risk.driverSize) + ")");
  std::string levels = "skerrow: tear risk";
  // risk.past runs parallel to kRiskLevels, so one index serves both. The "(flagged)" mark depends
  // on exact equality of floats, which holds only while kRiskWarning itself is one of the levels.
  for (std::size_t level = 0; level < tear::kRiskLevelCount; ++level) {
    const float threshold = tear::kRiskLevels[level];
    levels += std::string(level ? "; " : " ") + "above " + shortNumber(threshold) +
              (threshold == tear::kRiskWarning ? " (flagged)" : "") + ": " +
              std::to_string(risk.past[level]) + " (" + share(risk.past[level], n) + ")";
  }
  console.note(levels + (risk.posed ? ", in the pose of " + o.driver : ""));
  console.note("skerrow: " +
               (risk.degenerate.empty()
                    ? std::string("no vertex is")
                    : plural(risk.degenerate.size(), "vertex is", "vertices are")) +
               " closest to a triangle of zero area" +
               (risk.degenerate.empty() ? "" : ", bound to the closest of non-zero area instead"));
  if (risk.flagged.empty()) return;
  std::string worst = "skerrow: worst (0-based ids):";
  const std::vector<std::uint32_t> ids = tear::worstVertices(risk.risk, kWorstShown);
  // worstVertices may return ids that are not flagged, to fill its count. The loop ends at the
  // first one not above the warning level, which relies on the ids coming worst first: with 2
  // flagged vertices and 5 ids, two are printed.
  for (std::size_t k = 0; k < ids.size() && risk.risk[ids[k]] > tear::kRiskWarning; ++k)
    worst += std::string(k ? ", " : " ") + "vertex " + std::to_string(ids[k]) + " at " +
             position(geometry.points, ids[k]) + " (" + shortNumber(risk.risk[ids[k]]) + ")";
  console.note(worst);
  console.note(
      "skerrow: the flagged vertices follow driver triangles that turn apart while their offsets "
      "from them are long; what helps: smoothing the seams after the node (wrap --smooth), or a "
      "driver that lies closer to the geometry there");
}

// Builds the whole report in memory and writes nothing; runInspect hands the result to
// writeJsonReport.
nlohmann::json reportOf(const InspectOptions& o, const InspectPlan& plan, const Mesh& geometry,
                        const tear::TearRisk& risk) {
  nlohmann::json report;
  report["command"] = "inspect";
  report["rest_driver"] = o.restDriver;
  report["geometry"] = o.geometry;
  report["use_transform"] = plan.useTransform;
  report["vertices"] = geometry.vertexCount();
  report["driver_size"] = risk.driverSize;
  report["measure"] =
      "tear risk: the largest stretch (edge length over rest, or its inverse) that the turns "
      "between driver triangles give a vertex's edges to neighbours that follow other "
      "triangles";
  // Without a pose the key is still present, holding null, so a reader of the report can tell the
  // two cases apart without testing for a missing key.
  report["driver"] = risk.posed ? nlohmann::json(o.driver) : nlohmann::json();
  // Floats go through jsonNumber because JSON numbers are stored as doubles: 0.1f would otherwise
  // widen to 0.10000000149011612.
  report["thresholds"] = {{"notice", jsonNumber(tear::kRiskNotice)},
                          {"warning", jsonNumber(tear::kRiskWarning)},
                          {"severe", jsonNumber(tear::kRiskSevere)}};
  nlohmann::json above = nlohmann::json::array();
  for (std::size_t level = 0; level < tear::kRiskLevelCount; ++level)
    above.push_back(
        {{"threshold", jsonNumber(tear::kRiskLevels[level])}, {"vertices", risk.past[level]}});
  report["above"] = above;
  report["flagged"] = risk.flagged;
  report["degenerate"] = risk.degenerate;
  nlohmann::json worst = nlohmann::json::array();
  // Taken without regard to the warning level, unlike the list on the terminal. The position is
  // that of the geometry as read from its file, not of the bound points the picture uses.
  for (std::uint32_t v : tear::worstVertices(risk.risk, kWorstReported))
    worst.push_back({{"vertex", v},
                     {"risk", jsonNumber(risk.risk[v])},
                     {"position", jsonPoint(&geometry.points[3 * std::size_t{v}])}});
  report["worst"] = worst;
  return report;
}

}  // namespace

// As with the other commands, the fields of `o` are filled during parsing and must outlive it. An
// empty --driver, --report or --preview means the option was not given, and the run skips that
// part.
CLI::App* addInspectCommand(CLI::App& app, InspectOptions* o) {
  CLI::App* command = addCommand(
      app, "inspect",
      "Bind a geometry as wrap does and tell, before any frame, which vertices would tear open "
      "when the driver turns.");
  addBindMeshOptions(command, &o->restDriver, &o->geometry, "Mesh to bind");
  addUseTransformOption(command, &o->useTransform);
  command
      ->add_option("--driver", o->driver,
                   "A pose of the driver (the rest driver's polygons): the risk then takes the "
                   "turns of that pose, not a nominal one")
      ->type_name("FILE");
  addMatrixOption(command, "--geometry-matrix", &o->geometryMatrix, "Geometry's");
  addMatrixOption(command, "--driver-matrix", &o->driverMatrix, "Driver's");
  addMatrixOption(command, "--rest-driver-matrix", &o->restDriverMatrix, "Rest driver's");
  command
      ->add_option("--report", o->report,
                   "Also write the counts, the flagged and degenerate vertices and the worst "
                   "ones as JSON into this file")
      ->type_name("FILE");
  command
      ->add_option("--preview", o->preview,
                   "Also draw the geometry coloured by its tear risk, the rest driver over it, "
                   "into this PNG")
      ->type_name("FILE");
  addPictureOptions(command, &o->size, &o->camera);
  addThreadsOption(command, &o->threads);
  addCommonOptions(command, &o->quiet);
  return command;
}

// Checks the options, loads the meshes, finds the risk, prints the summary, draws the picture and
// only then writes files. Bad meshes and undrawable pictures return kExitInput, failed writes
// kExitOutput.
int runInspect(const InspectOptions& o) {
  session::Console console(o.quiet);
  // It needs a name: an unnamed temporary would be destroyed at the end of this statement instead
  // of living until the function returns.
  const ThreadLimit threads(o.threads);
  InspectPlan plan;
  Fault fault;
  meshio::ObjFile rest, geometry;
  // The terms run in order and stop at the first failure, so `fault` describes that one. The last
  // is reached only when a picture is wanted of a geometry with no faces to draw; the block is
  // then entered because failNoFaces returns false.
  if (!planInspect(o, &plan, &fault) ||
      !loadBindMeshes(o.restDriver, o.geometry, false, &rest, &geometry, &fault) ||
      (!o.preview.empty() && !hasFacesToDraw(geometry.mesh.faceCounts) &&
       !failNoFaces("--preview", o.preview, o.geometry, &fault))) {
    console.error(fault.message);
    return fault.status;
  }
  std::string error;
  meshio::ObjFile pose;
  if (!o.driver.empty()) {
    if (!meshio::loadObj(o.driver, false, &pose, &error)) {
      console.error(error);
      return kExitInput;
    }
    // Both lists must match, as the corners alone do not fix the polygons: corners 0 to 5 could be
    // two triangles or one hexagon. Equal lists also mean that a face index names the same polygon
    // in both meshes.
    if (pose.mesh.faceCounts != rest.mesh.faceCounts ||
        pose.mesh.faceVertices != rest.mesh.faceVertices) {
      console.error(o.driver + ": the driver's polygons are not the rest driver's (" +
                    o.restDriver + ")");
      return kExitInput;
    }
    // Equal faces do not imply equal vertex counts, since a file can hold vertices that no face
    // uses: the same cube could come with 8 vertices in one file and 9 in the other.
    if (pose.mesh.vertexCount() != rest.mesh.vertexCount()) {
      console.error(o.driver + ": the driver has " + std::to_string(pose.mesh.vertexCount()) +
                    " vertices, the rest driver (" + o.restDriver + ") " +
                    std::to_string(rest.mesh.vertexCount()));
      return kExitInput;
    }
  }
  tear::Binding binding;
  tear::TearRisk risk;
  // A null pose asks for the risk under nominal turns; otherwise the points of --driver are used.
  // The call also fills `binding`, which only the picture needs later.
  if (!session::findTearRisk(rest.mesh, session::toMatrix(plan.restDriverMatrix), geometry.mesh,
                             bindQueryMatrix(plan.useTransform, plan.geometryMatrix),
                             o.driver.empty() ? nullptr : &pose.mesh.points,
                             session::toMatrix(plan.driverMatrix), &binding, &risk, &error)) {
    console.error(o.restDriver + ": " + error);
    return kExitInput;
  }
  // Printed before the picture is drawn or any file written, so the findings are shown even when
  // one of those steps fails.
  summarise(o, geometry.mesh, risk, console);

  // The picture is drawn before anything is written, so that a geometry
  // it cannot show fails the command as a bad input, with nothing written.
  preview::PreviewImage picture;
  if (!o.preview.empty()) {
    // Both meshes where the node binds them.
    preview::PreviewRecorder sheet(geometry.mesh, &rest.mesh);
    // The points come from the binding, not from the meshes as loaded, while the recorder took the
    // faces from those meshes. Colours are made from the risk and the list of degenerate vertices,
    // and the legend goes with them.
    sheet.add(o.geometry, binding.points, &binding.driverPoints,
              preview::tearRiskColours(risk.risk, risk.degenerate), preview::tearRiskLegend());
    if (!sheet.render(plan.layout, &picture, &error)) {
      console.error(o.geometry + ": cannot be drawn: " + error);
      return kExitInput;
    }
  }
  // The report goes out before the PNG, so a failure to write the picture leaves a finished report
  // on disk.
  if (!o.report.empty()) {
    if (!writeJsonReport(plan.files.output(plan.reportOutput),
                         reportOf(o, plan, geometry.mesh, risk), &error)) {
      console.error(error);
      return kExitOutput;
    }
    console.note("skerrow: wrote " + o.report);
  }
  if (!o.preview.empty()) {
    // `picture` was filled above under the same test of o.preview, and the index was set under it
    // in planInspect; the three conditions must stay alike.
    if (!preview::writePng(plan.files.output(plan.previewOutput), picture, &error)) {
      console.error(o.preview + ": cannot write: " + error);
      return kExitOutput;
    }
    console.note("skerrow: wrote " + o.preview + ": " + o.geometry +
                 " coloured by its tear risk, " + o.camera + " camera");
  }
  return kExitSuccess;
}

}  // namespace skerrow::app

// skerrow wrap: deforms a geometry file by a driver, once or per frame.

#include <string>
#include <vector>

#include "commands.h"
#include "file_io.h"
#include "host_session.h"
#include "obj_io.h"
#include "text_input.h"

namespace skerrow::app {

namespace {

// Option values, checked before any file is read.
struct WrapPlan {
  float envelope = 1.0f;
  bool useTransform = true;
  bool autoRebind = true;
  double geometryMatrix[4][4] = {{1, 0, 0, 0}, {0, 1, 0, 0}, {0, 0, 1, 0}, {0, 0, 0, 1}};
  double driverMatrix[4][4] = {{1, 0, 0, 0}, {0, 1, 0, 0}, {0, 0, 1, 0}, {0, 0, 0, 1}};
  double restDriverMatrix[4][4] = {{1, 0, 0, 0}, {0, 1, 0, 0}, {0, 0, 1, 0}, {0, 0, 0, 1}};
  bool framed = false;
  int first = 0;
  int last = 0;
  FramePattern driver;
  FramePattern output;
};

bool planWrap(const WrapOptions& o, WrapPlan* plan, std::string* error) {
  double envelope = 0.0;
  switch (parseNumber(o.envelope, &envelope)) {
    case NumberKind::Finite:
      plan->envelope = static_cast<float>(envelope);
      break;
    case NumberKind::NotFinite:
      *error = "--envelope " + quote(o.envelope) + " is not a finite number";
      return false;
    case NumberKind::NotNumber:
      *error = "--envelope " + quote(o.envelope) + " is not a number";
      return false;
  }
  plan->useTransform = o.useTransform == "on";
  plan->autoRebind = o.autoRebind == "on";
  const struct {
    const char* option;
    const std::string& text;
    double (*matrix)[4];
  } matrices[] = {{"--geometry-matrix", o.geometryMatrix, plan->geometryMatrix},
                  {"--driver-matrix", o.driverMatrix, plan->driverMatrix},
                  {"--rest-driver-matrix", o.restDriverMatrix, plan->restDriverMatrix}};
  for (const auto& m : matrices) {
    std::string why;
    if (!m.text.empty() && !parseMatrix(m.text, m.matrix, &why)) {
      *error = std::string(m.option) + ": " + why;
      return false;
    }
  }
  plan->framed = !o.frames.empty();
  if (plan->framed) {
    std::string why;
    if (!parseFrameRange(o.frames, &plan->first, &plan->last, &why)) {
      *error = "--frames " + why;
      return false;
    }
    if (!FramePattern::parse(o.driver, &plan->driver, &why)) {
      *error = "--driver " + why;
      return false;
    }
    if (!FramePattern::parse(o.output, &plan->output, &why)) {
      *error = "--output " + why;
      return false;
    }
  }
  return true;
}

// Reads and checks one OBJ file; the error names the file.
bool loadObj(const std::string& path, bool withLayout, ObjFile* file, std::string* error) {
  std::string text;
  std::string why;
  if (!readFile(path, &text, &why)) {
    *error = path + ": cannot read: " + why;
    return false;
  }
  ReadError problem;
  if (!readObj(text, file, &problem, withLayout)) {
    *error = problem.format(path);
    return false;
  }
  return true;
}

bool loadWeights(const std::string& path, std::size_t vertices, const std::string& geometry,
                 std::vector<float>* weights, std::string* error) {
  if (path.empty()) {
    weights->assign(vertices, 1.0f);
    return true;
  }
  std::string text;
  std::string why;
  if (!readFile(path, &text, &why)) {
    *error = path + ": cannot read: " + why;
    return false;
  }
  ReadError problem;
  if (!readWeights(text, weights, &problem)) {
    *error = problem.format(path);
    return false;
  }
  if (weights->size() != vertices) {
    *error = path + ": " + std::to_string(weights->size()) + " weights for the " +
             std::to_string(vertices) + " vertices of " + geometry;
    return false;
  }
  return true;
}

}  // namespace

int runWrap(const WrapOptions& options) {
  Console console(options.quiet);
  WrapPlan plan;
  std::string error;
  if (!planWrap(options, &plan, &error)) {
    console.error(error);
    return kExitUsage;
  }

  ObjFile rest;
  ObjFile geometry;
  std::vector<float> weights;
  if (!loadObj(options.restDriver, false, &rest, &error) ||
      !loadObj(options.geometry, true, &geometry, &error) ||
      !loadWeights(options.weights, geometry.mesh.vertexCount(), options.geometry, &weights,
                   &error)) {
    console.error(error);
    return kExitInput;
  }
  if (rest.mesh.faceCounts.empty()) {
    console.error(options.restDriver + ": a driver needs at least one face");
    return kExitInput;
  }

  std::unique_ptr<DeformerSession> session = DeformerSession::open(options.plugin, &error);
  if (!session) {
    console.error(error);
    return kExitPlugin;
  }
  if (!session->connectMesh("rest_affector_mesh", rest.mesh, toMatrix(plan.restDriverMatrix),
                            &error)) {
    console.error(options.restDriver + ": " + error);
    return kExitInput;
  }
  if (!session->setBool("use_transform", plan.useTransform, &error) ||
      !session->setBool("autoLoadRest_Positions", plan.autoRebind, &error) ||
      !session->setFloat("envelope", plan.envelope, &error) ||
      !session->setWeights(std::move(weights), &error)) {
    console.error(error);
    return kExitPlugin;
  }
  const MMatrix geometryMatrix = toMatrix(plan.geometryMatrix);
  const MMatrix driverMatrix = toMatrix(plan.driverMatrix);
  const int count = plan.last - plan.first + 1;
  FrameTimes times;
  std::vector<double> deformed;
  std::string text;
  for (int frame = plan.first; frame <= plan.last; ++frame) {
    const std::string driverPath = plan.framed ? plan.driver.expand(frame) : options.driver;
    const std::string outputPath = plan.framed ? plan.output.expand(frame) : options.output;
    const std::string where = plan.framed ? "frame " + std::to_string(frame) + ": " : "";

    ObjFile driver;
    if (!loadObj(driverPath, false, &driver, &error)) {
      console.error(error);
      return kExitInput;
    }
    if (driver.mesh.vertexCount() != rest.mesh.vertexCount()) {
      console.error(driverPath + ": " + std::to_string(driver.mesh.vertexCount()) +
                    " vertices, but the rest driver " + options.restDriver + " has " +
                    std::to_string(rest.mesh.vertexCount()));
      return kExitInput;
    }
    if (!session->connectMesh("affector_mesh", driver.mesh, driverMatrix, &error)) {
      console.error(driverPath + ": " + error);
      return kExitInput;
    }

    // The host passes the geometry in afresh at every evaluation.
    MPointArray positions = toPointArray(geometry.mesh.points);
    double ms = 0.0;
    const MStatus status = session->deform(positions, geometryMatrix, &ms);
    if (!status) {
      console.error(where + "the evaluation failed " + status.errorString().asChar() + "; " +
                    outputPath + " not written");
      return kExitEvaluation;
    }
    if (positions.length() != geometry.mesh.vertexCount() ||
        !fromPointArray(positions, &deformed)) {
      console.error(where + "the evaluation gave " +
                    (positions.length() != geometry.mesh.vertexCount()
                         ? "the wrong number of positions"
                         : "positions that are not finite") +
                    "; " + outputPath + " not written");
      return kExitEvaluation;
    }
    times.add(ms);

    text.clear();
    geometry.layout.write(deformed.data(), &text);
    std::string why;
    if (!writeFileAtomic(outputPath, text, &why)) {
      console.error(outputPath + ": cannot write: " + why);
      return kExitOutput;
    }
    console.progress("frame " + std::to_string(frame) + " (" +
                     std::to_string(frame - plan.first + 1) + "/" + std::to_string(count) + "), " +
                     milliseconds(ms) + " per evaluation");
  }

  std::string summary = "skerrow: wrote " + std::to_string(count) +
                        (count == 1 ? " frame" : " frames") + " of " +
                        std::to_string(geometry.mesh.vertexCount()) +
                        " vertices; bind + first evaluation " + milliseconds(times.first());
  if (count > 1) {
    summary += ", median evaluation " + milliseconds(times.medianAfterFirst());
    if (plan.autoRebind) summary += " (each rebinds)";
  }
  console.note(summary);
  return kExitSuccess;
}

}  // namespace skerrow::app

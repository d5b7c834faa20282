// skerrow demo: a procedural scene through the plug-in, written out as OBJ.

#include <cstdio>
#include <filesystem>
#include <string>
#include <system_error>
#include <vector>

#include "commands.h"
#include "demo_scene.h"
#include "file_io.h"
#include "host_session.h"
#include "obj_io.h"
#include "text_input.h"

namespace skerrow::app {

int runDemo(const DemoOptions& options) {
  Console console(options.quiet);
  const std::string& dir = options.output;
  std::error_code ec;
  std::filesystem::create_directories(dir, ec);
  if (ec || !std::filesystem::is_directory(dir)) {
    console.error(dir + ": cannot create the directory: " +
                  (ec ? ec.message() : std::string("Not a directory")));
    return kExitOutput;
  }
  const auto path = [&](const std::string& name) {
    return (std::filesystem::path(dir) / name).string();
  };

  const DemoScene scene = makeDemoScene();
  std::string error;
  std::unique_ptr<DeformerSession> session = DeformerSession::open(options.plugin, &error);
  if (!session) {
    console.error(error);
    return kExitPlugin;
  }
  // Bound once at rest, then only deformed, as an animated scene would be.
  const MMatrix identity;
  if (!session->connectMesh("rest_affector_mesh", scene.cage, identity, &error) ||
      !session->setBool("use_transform", true, &error) ||
      !session->setBool("autoLoadRest_Positions", false, &error) ||
      !session->setFloat("envelope", 1.0f, &error) ||
      !session->setWeights(std::vector<float>(scene.dense.vertexCount(), 1.0f), &error)) {
    console.error(error);
    return kExitPlugin;
  }

  const ObjLayout cageLayout = ObjLayout::forMesh(scene.cage, "skerrow demo: driver cage");
  const ObjLayout denseLayout = ObjLayout::forMesh(scene.dense, "skerrow demo: dense mesh");
  std::string text;
  const auto save = [&](const ObjLayout& layout, const std::vector<double>& points,
                        const std::string& file) {
    text.clear();
    layout.write(points.data(), &text);
    std::string why;
    if (writeFileAtomic(file, text, &why)) return true;
    console.error(file + ": cannot write: " + why);
    return false;
  };
  if (!save(cageLayout, scene.cage.points, path("rest_driver.obj")) ||
      !save(denseLayout, scene.dense.points, path("geometry.obj"))) {
    return kExitOutput;
  }

  FramePattern driverFiles, deformedFiles;
  FramePattern::parse(path("driver.####.obj"), &driverFiles, &error);
  FramePattern::parse(path("deformed.####.obj"), &deformedFiles, &error);
  ObjMesh driver = scene.cage;
  std::vector<double> deformed;
  FrameTimes times;
  for (int frame = 1; frame <= options.frames; ++frame) {
    poseDemoPoints(scene, demoProgress(frame, options.frames), scene.cage.points, &driver.points);
    if (!session->connectMesh("affector_mesh", driver, identity, &error)) {
      console.error(error);
      return kExitPlugin;
    }
    MPointArray positions = toPointArray(scene.dense.points);
    double ms = 0.0;
    const MStatus status = session->deform(positions, identity, &ms);
    if (!status || !fromPointArray(positions, &deformed) ||
        deformed.size() != scene.dense.points.size()) {
      console.error(
          "frame " + std::to_string(frame) + ": the evaluation failed " +
          (status ? std::string("(non-finite positions)") : status.errorString().asChar()));
      return kExitEvaluation;
    }
    times.add(ms);
    if (!save(cageLayout, driver.points, driverFiles.expand(frame)) ||
        !save(denseLayout, deformed, deformedFiles.expand(frame))) {
      return kExitOutput;
    }
    console.progress("frame " + std::to_string(frame) + "/" + std::to_string(options.frames) +
                     ", " + milliseconds(ms) + " per evaluation");
  }
  console.endProgress();

  if (!options.quiet) {
    const double median = times.medianAfterFirst();
    FramePattern digits;
    FramePattern::parse("####", &digits, &error);
    const std::string range =
        digits.expand(1) + (options.frames > 1 ? "-" + digits.expand(options.frames) : "");
    std::printf(
        "skerrow demo: a cage of %zu vertices bends and twists a mesh of %zu vertices over %d "
        "frame%s\n",
        scene.cage.vertexCount(), scene.dense.vertexCount(), options.frames,
        options.frames == 1 ? "" : "s");
    if (options.frames == 1) {
      std::printf("bind + evaluation %s\n", milliseconds(times.first()).c_str());
    } else {
      // Only the first evaluation binds; the others show the deformation alone.
      std::printf(
          "bind + first evaluation %s; median evaluation of the others %s (%.0f million "
          "vertices/s)\n",
          milliseconds(times.first()).c_str(), milliseconds(median).c_str(),
          median > 0.0 ? scene.dense.vertexCount() / median / 1000.0 : 0.0);
    }
    std::printf(
        "wrote %d files to %s: rest_driver.obj, geometry.obj, driver.%s.obj, deformed.%s.obj\n",
        2 + 2 * options.frames, dir.c_str(), range.c_str(), range.c_str());
    std::printf(
        "the same through skerrow wrap:\n  skerrow wrap --rest-driver %s --driver '%s' "
        "--geometry %s --output 'deformed-again.####.obj' --frames 1-%d --auto-rebind off\n",
        path("rest_driver.obj").c_str(), path("driver.####.obj").c_str(),
        path("geometry.obj").c_str(), options.frames);
  }
  return kExitSuccess;
}

}  // namespace skerrow::app

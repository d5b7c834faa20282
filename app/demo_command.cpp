// skerrow demo: a procedural scene through the plug-in, written out as OBJ.

#include <tbb/global_control.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <string>
#include <system_error>
#include <vector>

#include "commands.h"
#include "demo_scene.h"
#include "file_io.h"
#include "frame_loop.h"
#include "frame_outputs.h"
#include "host_session.h"
#include "interrupts.h"
#include "obj_io.h"
#include "point_cache.h"
#include "preview.h"
#include "text_input.h"

namespace skerrow::app {

int runDemo(const DemoOptions& options) {
  const auto start = std::chrono::steady_clock::now();
  Console console(options.quiet);
  std::unique_ptr<tbb::global_control> threads;
  if (options.threads > 0) {
    threads = std::make_unique<tbb::global_control>(tbb::global_control::max_allowed_parallelism,
                                                    static_cast<std::size_t>(options.threads));
  }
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
      !session->configure(/*useTransform=*/true, /*autoRebind=*/false, /*envelope=*/1.0f,
                          std::vector<float>(scene.dense.vertexCount(), 1.0f), &error)) {
    console.error(error);
    return kExitPlugin;
  }

  const ObjLayout cageLayout = ObjLayout::forMesh(scene.cage, "skerrow demo: driver cage");
  const ObjLayout denseLayout = ObjLayout::forMesh(scene.dense, "skerrow demo: dense mesh");
  const ObjWriter cageWriter(scene.cage, cageLayout, NormalsMode::Drop);
  const ObjWriter denseWriter(scene.dense, denseLayout, NormalsMode::Drop);
  ObjFrameFiles cageFiles(cageWriter, /*recordsFrames=*/false);
  ObjFrameFiles denseFiles(denseWriter);
  std::string text;
  const auto save = [&](const ObjLayout& layout, const std::vector<double>& points,
                        const std::string& file) {
    text.clear();
    layout.write(points.data(), &text);
    if (writeFileAtomic(file, text, &error)) return true;
    error = file + ": cannot write: " + error;
    return false;
  };
  if (!save(cageLayout, scene.cage.points, path("rest_driver.obj")) ||
      !save(denseLayout, scene.dense.points, path("geometry.obj"))) {
    console.error(error);
    return kExitOutput;
  }

  // Frame names come from the file names alone, since the directory may hold
  // a '#' or '%' of its own.
  FramePattern driverNames, deformedNames;
  parseFramePattern("driver.####.obj", &driverNames, &error);
  parseFramePattern("deformed.####.obj", &deformedNames, &error);
  const auto driverFile = [&](int frame) { return path(driverNames.expand(frame)); };
  const auto deformedFile = [&](int frame) { return path(deformedNames.expand(frame)); };

  FrameLoop loop;
  for (int frame = 1; frame <= options.frames; ++frame) loop.frames.push_back(frame);
  loop.driverTopology = &scene.cage;
  loop.geometry = &scene.dense.points;
  loop.describe = [&](std::size_t index) { return deformedFile(loop.frames[index]); };
  loop.loadDriver = [&](int frame, std::size_t, std::vector<double>* points, std::string*) {
    poseDemoPoints(scene, demoProgress(frame, options.frames), scene.cage.points, points);
    return true;
  };
  // The frames go to OBJ files and, all together, to one point cache.
  CacheHeader header;
  CacheFile cache;
  const std::string cachePath = path("deformed.pc2");
  if (!makeCacheHeader(CacheFormat::Pc2, scene.dense.vertexCount(), loop.frames, kDefaultFps,
                       &header, &error) ||
      !cache.open(cachePath, header, &error)) {
    console.error(error);
    return kExitOutput;
  }
  // The driver's file goes first: a frame counts as written once its
  // deformed file is there.
  loop.prepare = [&](const FrameView& frame, std::string* why) {
    cageFiles.prepare(*frame.driver, frame.slot);
    denseFiles.prepare(*frame.deformed, frame.slot);
    return cache.prepare(*frame.deformed, frame.slot, why);
  };
  loop.write = [&](const FrameView& frame, std::string* why) {
    return cageFiles.write(driverFile(frame.frame), frame.frame, frame.slot, why) &&
           cache.write(frame.slot, why) &&
           denseFiles.write(deformedFile(frame.frame), frame.frame, frame.slot, why);
  };

  // A picture of the rest pose and a few frames, the cage over each.
  PreviewRecorder preview(scene.dense, &scene.cage);
  preview.add("rest", scene.dense.points, &scene.cage.points);
  // The first frame is the rest pose again; the others show the motion.
  std::vector<bool> restAgain(loop.frames.size(), false);
  if (loop.frames.size() > 1) restAgain[0] = true;
  const std::vector<std::size_t> shown = spreadFrames(loop.frames.size(), restAgain, 5);
  loop.onFrame = [&](const FrameView& frame) {
    if (std::find(shown.begin(), shown.end(), frame.index) != shown.end())
      preview.add("frame " + std::to_string(frame.frame), *frame.deformed, frame.driver);
  };

  FrameLoopReport report;
  const int status = runFrameLoop(*session, loop, console, &report);
  if (status != kExitSuccess) return status;
  if (!cache.finish(loop.frames, &error)) {
    console.error(error);
    return kExitOutput;
  }
  PreviewLayout sheet;
  sheet.tileWidth = sheet.tileHeight = 272;
  sheet.columns = 3;
  if (!preview.write(path("preview.png"), sheet, &error)) {
    console.error(error);
    return kExitOutput;
  }

  const std::size_t cageVertices = scene.cage.vertexCount();
  const std::size_t denseVertices = scene.dense.vertexCount();
  console.note("skerrow demo: a cage of " + counted(cageVertices, "vertex", "vertices") +
               " bends and twists a mesh of " + counted(denseVertices, "vertex", "vertices") +
               " over " + counted(report.written, "frame", "frames"));
  console.note("skerrow: " + summaryLine(report, denseVertices, elapsedMilliseconds(start)));
  if (report.written == 1) {
    console.note("bind + evaluation " + milliseconds(report.evaluations.first()));
  } else {
    // Only the first evaluation binds; the others show the deformation alone.
    const double median = report.evaluations.medianAfterFirst();
    char rate[64];
    std::snprintf(rate, sizeof rate, "%.0f million vertices/s",
                  median > 0.0 ? static_cast<double>(denseVertices) / median / 1000.0 : 0.0);
    console.note("bind + first evaluation " + milliseconds(report.evaluations.first()) +
                 "; median evaluation of the others " + milliseconds(median) + " (" + rate + ")");
  }
  FramePattern digits;
  parseFramePattern("####", &digits, &error);
  const std::string range =
      digits.expand(1) + (options.frames > 1 ? "-" + digits.expand(options.frames) : "");
  console.note("wrote " + std::to_string(4 + 2 * options.frames) + " files to " + dir +
               ": rest_driver.obj, geometry.obj, driver." + range + ".obj, deformed." + range +
               ".obj, deformed.pc2, preview.png");
  console.note("picture of the rest pose and " + counted(shown.size(), "frame", "frames") +
               ", the cage in orange: " + path("preview.png"));
  console.note("the same through skerrow wrap:\n  skerrow wrap --rest-driver " +
               path("rest_driver.obj") + " --driver '" + path("driver.####.obj") + "' --geometry " +
               path("geometry.obj") + " --output 'deformed-again.####.obj' --frames 1-" +
               std::to_string(options.frames));
  return kExitSuccess;
}

}  // namespace skerrow::app

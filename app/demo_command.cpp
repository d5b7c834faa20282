// skerrow demo: a procedural scene through the plug-in, written out as OBJ.

#include "app/demo_command.h"

#include <CLI/CLI.hpp>
#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <string>
#include <system_error>
#include <vector>

#include "app/command.h"
#include "files/atomic_file.h"
#include "files/interrupts.h"
#include "meshio/frames.h"
#include "meshio/obj_writer.h"
#include "meshio/point_cache.h"
#include "meshio/text.h"
#include "preview/recorder.h"
#include "run/frame_files.h"
#include "run/frame_loop.h"
#include "scene/procedural_scene.h"
#include "session/console.h"
#include "session/deformer.h"
#include "session/node_setup.h"
#include "session/smoothing.h"

namespace skerrow::app {

namespace {

using meshio::plural;

// The demo's files, all in its directory: the inputs of a wrap run, each
// frame's driver and deformed mesh (smoothed after the plug-in), the frames
// again as one cache, the plug-in's own frames as another, and a picture.
struct DemoFiles {
  std::string dir;
  files::FilePlan plan;
  std::size_t restDriver = 0, geometry = 0, cache = 0, ownCache = 0, picture = 0;
  std::vector<std::size_t> drivers, deformed;  // one per frame
  std::vector<std::size_t> stale;              // files of an earlier, longer demo
  // In the order the directory was read, while the stale ids are sorted afterwards, so the two
  // lists do not pair up by index. A frame is here twice when both its driver and its deformed
  // file are stale.
  std::vector<int> staleFrames;                // and their frames

  std::string path(const std::string& name) const {
    return (std::filesystem::path(dir) / name).string();
  }
};

std::string planFiles(const DemoOptions& o, DemoFiles* files, std::string* pluginError) {
  files::FilePlan& plan = files->plan;
  const std::string plugin = planRuntime(o.plugin, &plan, pluginError);
  files->restDriver = plan.addOutput("--output", files->path("rest_driver.obj"));
  files->geometry = plan.addOutput("--output", files->path("geometry.obj"));
  // Frame names come from the file names alone, since the directory may
  // hold a '#' or '%' of its own.
  meshio::FramePattern driverNames, deformedNames;
  std::string unused;
  meshio::parseFramePattern("driver.####.obj", &driverNames, &unused);
  meshio::parseFramePattern("deformed.####.obj", &deformedNames, &unused);
  for (int frame = 1; frame <= o.frames; ++frame) {
    files->drivers.push_back(plan.addOutput("--output", files->path(driverNames.expand(frame))));
    files->deformed.push_back(plan.addOutput("--output", files->path(deformedNames.expand(frame))));
  }
  files->cache = plan.addOutput("--output", files->path("deformed.pc2"));
  files->ownCache = plan.addOutput("--output", files->path("plugin.pc2"));
  files->picture = plan.addOutput("--output", files->path("preview.png"));
  // Frames of an earlier demo beyond this one's go, so that the folder
  // holds one run; only names the demo itself gives are looked at.
  std::error_code ec;
  for (const auto& entry : std::filesystem::directory_iterator(files->dir, ec)) {
    const std::string name = entry.path().filename().string();
    for (const meshio::FramePattern* names : {&driverNames, &deformedNames}) {
      const std::size_t dot = name.find('.');
      const std::size_t end = name.rfind('.');
      if (dot == std::string::npos || end <= dot + 1) continue;
      const std::string digits = name.substr(dot + 1, end - dot - 1);
      if (digits.size() > 9 || digits.find_first_not_of("0123456789") != std::string::npos)
        continue;
      const int frame = std::stoi(digits);
      if (frame > o.frames && names->expand(frame) == name) {
        files->stale.push_back(plan.addOutput("--output", files->path(name)));
        files->staleFrames.push_back(frame);
      }
    }
  }
  std::sort(files->stale.begin(), files->stale.end(), [&](std::size_t a, std::size_t b) {
    return plan.outputs()[a].path < plan.outputs()[b].path;
  });
  return plugin;
}

// Removes the stale frames of an earlier demo; `removed` gets how many went.
bool removeStaleFrames(const DemoFiles& files, std::size_t* removed, std::string* error) {
  *removed = 0;
  // Stops at the first file that will not go. Those before it stay removed, and the count tells
  // how many they were.
  for (std::size_t id : files.stale) {
    const files::PlannedOutput output = files.plan.output(id);
    std::string why;
    if (!files::removeOutput(output, &why)) {
      *error = output.path() + ": cannot remove a frame of an earlier run: " + why;
      return false;
    }
    ++*removed;
  }
  return true;
}

// Keeps the order of the ids, so that a frame's index finds its own file in the result.
std::vector<files::PlannedOutput> outputsOf(const files::FilePlan& plan,
                                            const std::vector<std::size_t>& ids) {
  std::vector<files::PlannedOutput> outputs;
  for (std::size_t id : ids) outputs.push_back(plan.output(id));
  return outputs;
}

// Each frame goes to its driver's file, the caches and its deformed file,
// in that order: a frame counts as written once its deformed file is there.
class DemoFrames : public run::FrameSink {
 public:
  DemoFrames(const DemoFiles& files, const meshio::ObjWriter& cage, const meshio::ObjWriter& dense,
             const meshio::CacheHeader& header, const std::vector<int>& frames,
             run::WrittenFrames* written)
      : cage_(cage, outputsOf(files.plan, files.drivers), nullptr,
              run::ObjFrameFiles::Points::Driver),
        dense_(dense, outputsOf(files.plan, files.deformed), written),
        cache_(files.plan.output(files.cache), header, frames, written),
        ownCache_(files.plan.output(files.ownCache), header, frames, nullptr) {}

  bool open(std::string* error) { return cache_.open(error) && ownCache_.open(error); }
  std::string describe(std::size_t index) const override { return dense_.describe(index); }
  bool prepare(const run::FrameView& frame, std::string* error) override {
    run::FrameView own = frame;
    own.deformed = frame.raw;
    return cage_.prepare(frame, error) && dense_.prepare(frame, error) &&
           cache_.prepare(frame, error) && ownCache_.prepare(own, error);
  }
  bool write(const run::FrameView& frame, std::string* error) override {
    return cage_.write(frame, error) && cache_.write(frame, error) &&
           ownCache_.write(frame, error) && dense_.write(frame, error);
  }
  bool finish(std::string* error) override {
    return cache_.finish(error) && ownCache_.finish(error);
  }

 private:
  run::ObjFrameFiles cage_;
  run::ObjFrameFiles dense_;
  run::CacheFile cache_;
  run::CacheFile ownCache_;  // the plug-in's own frames, before smoothing
};

// How far the frames lie from the closed-form pose: the demo's bend and
// twist applied to the dense tube itself, the surface the deformation
// should follow. The worst frame's figures, for the result and for the
// plug-in's own output.
class PoseDistance {
 public:
  struct Figures {
    double mean = 0.0;
    double largest = 0.0;
  };

  PoseDistance(const scene::DemoScene& scene, std::size_t frames)
      : scene_(scene), frames_(static_cast<int>(frames)) {}

  void add(const run::FrameView& frame) {
    scene::poseDemo(scene_.length, scene::demoProgress(frame.frame, frames_), scene_.dense.points,
                    &reference_);
    fold(*frame.deformed, &result_);
    fold(*frame.raw, &own_);
  }
  const Figures& result() const { return result_; }
  const Figures& own() const { return own_; }

 private:
  void fold(const std::vector<double>& points, Figures* worst) const {
    double sum = 0.0, largest = 0.0;
    const std::size_t n = reference_.size() / 3;
    for (std::size_t i = 0; i < 3 * n; i += 3) {
      const double d = std::hypot(points[i] - reference_[i], points[i + 1] - reference_[i + 1],
                                  points[i + 2] - reference_[i + 2]);
      sum += d;
      largest = std::max(largest, d);
    }
    worst->mean = std::max(worst->mean, n > 0 ? sum / static_cast<double>(n) : 0.0);
    worst->largest = std::max(worst->largest, largest);
  }

  const scene::DemoScene& scene_;
  int frames_;
  std::vector<double> reference_;
  Figures result_, own_;
};

// The pose of the demo's cage at each frame.
class DemoPoses : public run::DriverFrames {
 public:
  // Keeps references, so the scene and the frame list must outlive this object. The list's length
  // also sets the pace of the motion, so it has to be complete before the first load.
  DemoPoses(const scene::DemoScene& scene, const std::vector<int>& frames)
      : scene_(scene), frames_(frames) {}
  // Each pose is computed from the rest points, not from the frame before, so frames can be asked
  // for in any order. Nothing here can fail, hence the unnamed error.
  bool load(std::size_t index, std::vector<double>* points, std::string*) override {
    const int frame = frames_[index];
    scene::poseDemo(scene_.length, scene::demoProgress(frame, static_cast<int>(frames_.size())),
                    scene_.cage.points, points);
    return true;
  }

 private:
  const scene::DemoScene& scene_;
  const std::vector<int>& frames_;
};

// The mesh is turned into text in memory first and then written in one atomic step. On failure the
// reason already in the error is kept and the path put before it.
bool saveMesh(const files::PlannedOutput& output, const meshio::ObjLayout& layout,
              const std::vector<double>& points, std::string* error) {
  std::string text;
  layout.write(points.data(), &text);
  if (files::writeFileAtomic(output, text, error)) return true;
  *error = output.path() + ": cannot write: " + *error;
  return false;
}

void describeRun(const DemoOptions& o, const DemoFiles& files, const scene::DemoScene& scene,
                 const run::FrameLoopReport& report, const PoseDistance& distance,
                 std::size_t shown, double wallMs, session::Console& console) {
  const std::size_t cageVertices = scene.cage.vertexCount();
  const std::size_t denseVertices = scene.dense.vertexCount();
  console.note("skerrow demo: a cage of " + plural(cageVertices, "vertex", "vertices") +
               " bends and twists a mesh of " + plural(denseVertices, "vertex", "vertices") +
               " over " + plural(report.written, "frame", "frames"));
  console.note("skerrow: " + run::summaryLine(report, denseVertices, wallMs));
  if (report.written == 1) {
    console.note("bind + evaluation " + run::milliseconds(report.evaluations.first()));
  } else {
    // Only the first evaluation binds; the others show the deformation alone.
    const double median = report.evaluations.medianAfterFirst();
    char rate[64];
    std::snprintf(rate, sizeof rate, "%.0f million vertices/s",
                  median > 0.0 ? static_cast<double>(denseVertices) / median / 1000.0 : 0.0);
    console.note("bind + first evaluation " + run::milliseconds(report.evaluations.first()) +
                 "; median evaluation of the others " + run::milliseconds(median) + " (" + rate +
                 ")");
  }
  meshio::FramePattern digits;
  std::string unused;
  meshio::parseFramePattern("####", &digits, &unused);
  const std::string range = digits.expand(1) + (o.frames > 1 ? "-" + digits.expand(o.frames) : "");
  console.note("wrote " + std::to_string(5 + 2 * o.frames) + " files to " + files.dir +
               ": rest_driver.obj, geometry.obj, driver." + range + ".obj, deformed." + range +
               ".obj, deformed.pc2, plugin.pc2, preview.png");
  console.note(
      "the deformed frames are smoothed across their seams after the plug-in (wrap "
      "--smooth); plugin.pc2 holds the plug-in's own frames, which wrap writes "
      "without --smooth");
  char figures[256];
  std::snprintf(figures, sizeof figures,
                "distance to the closed-form pose (the same bend and twist applied to the dense "
                "mesh itself), at the worst frame: mean %.4f, largest %.4f; the plug-in's own "
                "frames: mean %.4f, largest %.4f",
                distance.result().mean, distance.result().largest, distance.own().mean,
                distance.own().largest);
  console.note(figures);
  console.note("picture of the rest pose and " + plural(shown, "frame", "frames") +
               ", the cage in orange: " + files.path("preview.png"));
  // The program by the path it was started from, which works where a
  // bare name would not (a build tree is not on PATH); every word quoted
  // for the shell where it needs to be.
  std::string unknown;
  const std::string program = session::programFile(&unknown);
  const auto word = [](const std::string& text) {
    if (!text.empty() &&
        text.find_first_not_of("abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ"
                               "0123456789-_./+:,=@") == std::string::npos)
      return text;
    std::string quoted = "'";
    for (char c : text) quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return quoted + "'";
  };
  console.note("the same through skerrow wrap:");
  console.note("  " + word(program.empty() ? std::string("skerrow") : program) +
               " wrap --rest-driver " + word(files.path("rest_driver.obj")) + " --driver " +
               word(files.path("driver.####.obj")) + " --geometry " +
               word(files.path("geometry.obj")) + " --output " + word("deformed-again.####.obj") +
               " --frames 1-" + std::to_string(o.frames) + " --smooth");
  console.note(
      "in a browser, the cage moving with the mesh, coloured by its stretch (add "
      "--compare " +
      word(files.path("plugin.pc2")) + " to see the plug-in's own frames beside it):");
  console.note("  " + word(program.empty() ? std::string("skerrow") : program) +
               " view --geometry " + word(files.path("geometry.obj")) + " --overlay " +
               word(files.path("driver.####.obj")) + " --frames 1-" + std::to_string(o.frames) +
               " --color stretch " + word(files.path("deformed.pc2")));
}

}  // namespace

CLI::App* addDemoCommand(CLI::App& app, DemoOptions* o) {
  CLI::App* demo = addCommand(
      app, "demo", "Run a procedural scene through the plug-in and write it out as OBJ files.");
  demo->add_option("--output", o->output, "Directory for the files")
      ->type_name("DIR")
      ->capture_default_str();
  demo->add_option("--frames", o->frames, "Number of frames")
      ->check(CLI::Range(1, 100000))
      ->type_name("N")
      ->capture_default_str();
  demo->add_option("--plugin", o->plugin, "Plug-in library, as for wrap")->type_name("PATH");
  addThreadsOption(demo, &o->threads);
  addCommonOptions(demo, &o->quiet);
  return demo;
}

int runDemo(const DemoOptions& o) {
  const auto start = std::chrono::steady_clock::now();
  session::Console console(o.quiet);
  run::WrittenFrames written;
  const files::StopNote stopNote([&written] { return written.describe(); });
  const ThreadLimit threads(o.threads);
  DemoFiles files;
  files.dir = o.output;
  std::string error;
  const std::string plugin = planFiles(o, &files, &error);
  files::PlanFault fault;
  if (!files.plan.check(&fault)) {
    console.error(fault.message);
    return exitStatusOf(fault);
  }

  const scene::DemoScene scene = scene::demoScene();
  // Bound once at rest, then only deformed, as an animated scene would be,
  // with every setting at its default but the smoothing. The scene is the
  // demo's own, so a step that fails, the rest driver's included, is the
  // plug-in's fault.
  session::WrapSettings settings;
  settings.smoothStrength = smooth::kDefaultStrength;
  session::SetUpFault setUp;
  const std::unique_ptr<session::DeformerNode> node =
      session::setUpNode(plugin, error, scene.cage, settings,
                         std::vector<float>(scene.dense.vertexCount(), 1.0f), &setUp);
  if (!node) {
    console.error(setUp.message);
    return kExitPlugin;
  }

  // Made only now that the run can go ahead, so that a refused one leaves
  // nothing behind.
  std::error_code ec;
  std::filesystem::create_directories(files.dir, ec);
  if (ec || !std::filesystem::is_directory(files.dir)) {
    console.error(files.dir + ": cannot create the directory: " +
                  (ec ? ec.message() : std::string("Not a directory")));
    return kExitOutput;
  }
  const meshio::ObjLayout cageLayout =
      meshio::ObjLayout::forMesh(scene.cage, "skerrow demo: driver cage");
  const meshio::ObjLayout denseLayout =
      meshio::ObjLayout::forMesh(scene.dense, "skerrow demo: dense mesh");
  if (!saveMesh(files.plan.output(files.restDriver), cageLayout, scene.cage.points, &error) ||
      !saveMesh(files.plan.output(files.geometry), denseLayout, scene.dense.points, &error)) {
    console.error(error);
    return kExitOutput;
  }

  run::FrameLoop loop;
  for (int frame = 1; frame <= o.frames; ++frame) loop.frames.push_back(frame);
  loop.driverTopology = &scene.cage;
  loop.geometry = &scene.dense.points;
  DemoPoses poses(scene, loop.frames);
  loop.source = &poses;
  meshio::CacheHeader header;
  const meshio::ObjWriter cageWriter(scene.cage, cageLayout, meshio::NormalsMode::Drop);
  const meshio::ObjWriter denseWriter(scene.dense, denseLayout, meshio::NormalsMode::Drop);
  if (!meshio::makeCacheHeader(meshio::CacheFormat::Pc2, scene.dense.vertexCount(), loop.frames,
                               meshio::kDefaultFps, &header, &error)) {
    console.error(error);
    return kExitOutput;
  }
  DemoFrames sink(files, cageWriter, denseWriter, header, loop.frames, &written);
  if (!sink.open(&error)) {
    console.error(error);
    return kExitOutput;
  }
  loop.sink = &sink;
  loop.written = &written;
  // The cage fits the tube, and the seams it still leaves are smoothed, as
  // a user would run it.
  const std::unique_ptr<smooth::SeamSmoother> smoother = session::makeSmoother(
      scene.dense, scene.cage, settings.restDriverMatrix, settings.geometryMatrix,
      settings.useTransform, settings.smoothStrength, &error);
  if (!smoother) {
    console.error(error);
    return kExitPlugin;
  }
  loop.smoother = smoother.get();

  // A picture of the rest pose and a few frames, the cage over each.
  preview::PreviewRecorder sheet(scene.dense, &scene.cage);
  sheet.add("rest", scene.dense.points, &scene.cage.points);
  // The first frame is the rest pose again; the others show the motion.
  std::vector<bool> restAgain(loop.frames.size(), false);
  if (loop.frames.size() > 1) restAgain[0] = true;
  const std::vector<std::size_t> shown = preview::spreadFrames(loop.frames.size(), restAgain, 5);
  PoseDistance distance(scene, loop.frames.size());
  loop.onFrame = [&](const run::FrameView& frame) {
    distance.add(frame);
    if (std::find(shown.begin(), shown.end(), frame.index) != shown.end())
      sheet.add("frame " + std::to_string(frame.frame), *frame.deformed, frame.driver);
  };

  run::FrameLoopReport report;
  const run::LoopFault loopFault = run::runFrameLoop(*node, loop, console, &report);
  if (loopFault != run::LoopFault::None) return exitStatusOf(loopFault);
  preview::PreviewLayout layout;
  layout.tileWidth = layout.tileHeight = 272;
  layout.columns = 3;
  std::size_t removed = 0;
  if (!sheet.write(files.plan.output(files.picture), layout, &error) ||
      !removeStaleFrames(files, &removed, &error)) {
    console.error(error);
    return kExitOutput;
  }
  describeRun(o, files, scene, report, distance, shown.size(), run::elapsedMilliseconds(start),
              console);
  if (removed > 0)
    console.note("removed " + plural(removed, "file", "files") + " of frames " +
                 meshio::compactFrameList(files.staleFrames) + " of an earlier, longer demo");
  return kExitSuccess;
}

}  // namespace skerrow::app

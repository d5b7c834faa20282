// skerrow wrap: carries out the plan wrap_command.cpp made and checked.

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "app/bind_options.h"
#include "app/command.h"
#include "app/json_report.h"
#include "app/wrap_command.h"
#include "app/wrap_plan.h"
#include "app/wrap_stretch.h"
#include "files/file_identity.h"
#include "files/interrupts.h"
#include "mesh/triangles.h"
#include "meshio/frames.h"
#include "meshio/load.h"
#include "meshio/materials.h"
#include "meshio/obj_writer.h"
#include "meshio/point_cache.h"
#include "meshio/text.h"
#include "preview/recorder.h"
#include "run/driver_frames.h"
#include "run/frame_files.h"
#include "run/frame_loop.h"
#include "session/bind_check.h"
#include "session/console.h"
#include "session/deformer.h"
#include "session/node_setup.h"
#include "session/smoothing.h"

namespace skerrow::app {

namespace {

using meshio::CacheFormat;
using meshio::plural;

// Filled once by loadInputs and then changed in place: relocateMaterials rewrites the geometry's
// layout and setUpNode moves the weights out. The frame loop is given pointers into it, so it has
// to outlive the loop.
struct WrapInputs {
  meshio::ObjFile rest;
  meshio::ObjFile geometry;
  std::vector<float> weights;
};

// Loads the meshes, then the weights, then checks both against the options, stopping at the first
// failure with `fault` filled. The order matters: the weights are checked against the geometry's
// vertex count, and the driver cache against the rest driver's.
bool loadInputs(const WrapOptions& o, const WrapPlan& plan, WrapInputs* in, Fault* fault) {
  std::string error;
  if (!loadBindMeshes(o.restDriver, o.geometry, true, &in->rest, &in->geometry, fault))
    return false;
  if (!meshio::loadWeights(o.weights, in->geometry.mesh.vertexCount(), o.geometry, &in->weights,
                           &error))
    return fail(fault, kExitInput, error);
  // Said now, not after every frame has been evaluated.
  for (const auto& [option, picture] :
       {std::pair<const char*, const std::string&>{"--preview", o.preview},
        {"--stretch", o.stretch}})
    if (!picture.empty() && !hasFacesToDraw(in->geometry.mesh.faceCounts))
      return failNoFaces(option, picture, o.geometry, fault);
  // The loop takes its driver topology from the rest driver, so a cache must supply one point for
  // each of its vertices. A cache of 480 points against a rest driver of 500 vertices is refused
  // here, with both counts in the message.
  if (plan.driverIsCache && plan.driverCache.pointCount != in->rest.mesh.vertexCount())
    return fail(fault, kExitInput,
                o.driver + ": " + plural(plan.driverCache.pointCount, "point", "points") +
                    " per sample, but the rest driver " + o.restDriver + " has " +
                    plural(in->rest.mesh.vertexCount(), "vertex", "vertices"));
  return true;
}

// An existing cache of the run's frames is left alone only when it is of
// the geometry's vertex count too; else every frame's driver is needed.
bool settleCacheSkip(const WrapOptions& o, WrapPlan* plan, const WrapInputs& in, Fault* fault) {
  // A cache is kept or rewritten as a whole, so the first flag answers for every frame. An empty
  // skip list is tested before it is indexed.
  if (!plan->outputIsCache || plan->skip.empty() || !plan->skip[0]) return true;
  const std::size_t vertices = in.geometry.mesh.vertexCount();
  // Example: a cache holding 1200 points a frame is kept for a geometry of 1200 vertices. For a
  // geometry of 1000 the frames may match but the points cannot, so the code goes on to clear the
  // flags.
  if (plan->cachePointsHeld == vertices) {
    plan->notes.push_back(o.output + " holds the frames asked for already: left as it is");
    return true;
  }
  plan->notes.push_back(o.output + " holds " + plural(plan->cachePointsHeld, "point", "points") +
                        " a frame, not the " + plural(vertices, "vertex", "vertices") + " of " +
                        o.geometry + ": it is written again whole");
  // The flags are cleared before checkDrivers is called, since it checks the drivers of the frames
  // that will be read, and frames skipped until now have just joined them. Its result is the
  // function's, so a driver missing for one of them ends the run here.
  plan->skip.assign(plan->frames.size(), false);
  return checkDrivers(*plan, fault);
}

// A relative `mtllib` name resolves from the file's folder, so frames
// written elsewhere name their materials again from theirs (absolutely,
// when the frames go to several folders).
void relocateMaterials(const WrapOptions& o, const WrapPlan& plan, WrapInputs* in,
                       session::Console& console) {
  // The `mtllib` names belong to the OBJ frames; a cache output has none to rewrite.
  if (plan.outputIsCache) return;
  const std::string first = files::directoryOf(plan.files.outputs()[plan.frameOutputs[0]].path);
  bool oneFolder = true;
  // One output in a different folder is enough to clear the flag. With out/a.1.obj and out/a.2.obj
  // it stays true and names are made relative to out; with x/a.obj and y/a.obj a null folder is
  // passed, which asks for an absolute name.
  for (std::size_t id : plan.frameOutputs)
    oneFolder = oneFolder && files::directoryOf(plan.files.outputs()[id].path) == first;
  const std::string from = files::directoryOf(o.geometry);
  std::vector<std::pair<std::string, std::string>> renamed;
  // Edits the layout in place, so this has to run before runWrap builds its ObjWriter from the
  // geometry. The callback's return value is the name written, whether or not it changed.
  meshio::renameMaterialLibraries(&in->geometry.layout, [&](std::string_view name) {
    std::string to = meshio::relocatedPath(name, from, oneFolder ? &first : nullptr);
    // Collects what to tell the user: a name that stays the same is left out, and a library named
    // several times in the file is reported once.
    if (to != name && std::find(renamed.begin(), renamed.end(),
                                std::make_pair(std::string(name), to)) == renamed.end())
      renamed.emplace_back(std::string(name), to);
    return to;
  });
  for (const auto& [name, to] : renamed)
    console.note("skerrow: mtllib " + name + " is written as " + to +
                 (oneFolder ? ", to resolve from the outputs' folder"
                            : ", to resolve from every output's folder"));
}

// One warning for the vertices the node binds to another triangle than
// their closest, which has zero area; a refusal when the driver has no
// other, since then every vertex would collapse onto it.
bool warnOfDegenerateBinding(const WrapOptions& o, const WrapPlan& plan, const WrapInputs& in,
                             session::Console& console, Fault* fault) {
  // There are three outcomes: a failed search or a driver that would collapse every vertex ends
  // the run, some affected vertices give one warning, and none passes silently. The search uses
  // the same matrices and transform setting that the run's settings hold.
  const session::WrapSettings& s = plan.settings;
  session::DegenerateBinding degenerate;
  std::string error;
  if (!session::findDegenerateBinding(in.rest.mesh, s.restDriverMatrix, in.geometry.mesh.points,
                                      bindQueryMatrix(s.useTransform, s.geometryMatrix.matrix),
                                      &degenerate, &error))
    return fail(fault, kExitInput, o.restDriver + ": " + error);
  // An empty reason means that the binding can go ahead. This is tested before the count, so a
  // driver that is refused does not also produce the warning about rebinding.
  if (const std::string why = session::collapseReason(degenerate); !why.empty())
    return fail(fault, kExitInput, o.restDriver + ": " + why);
  if (degenerate.vertices > 0)
    console.warning(plural(degenerate.vertices, "vertex is", "vertices are") + " closest to " +
                    plural(degenerate.triangles, "triangle", "triangles") + " of zero area in " +
                    o.restDriver + "; bound to the closest triangle of non-zero area instead");
  return true;
}

// The plug-in loaded, its node given the rest driver and the settings.
// A rest driver the host or the node refuses is a bad input, named by its
// file; any other step is the plug-in's.
std::unique_ptr<session::DeformerNode> setUpNode(const WrapOptions& o, const WrapPlan& plan,
                                                 WrapInputs* in, Fault* fault) {
  session::SetUpFault setUp;
  // The weights are moved into the call rather than copied, so `in->weights` must not be read
  // after this point. The meshes stay, because the writer, the loop and the recorders still use
  // them.
  std::unique_ptr<session::DeformerNode> node = session::setUpNode(
      plan.plugin, plan.pluginError, in->rest.mesh, plan.settings, std::move(in->weights), &setUp);
  if (node) return node;
  // The step decides the exit status: a refused rest driver returns kExitInput with its file
  // named, while the other steps return kExitPlugin with the message alone.
  if (setUp.step == session::SetUpFault::Step::RestDriver)
    fail(fault, kExitInput, o.restDriver + ": " + setUp.message);
  else
    fail(fault, kExitPlugin, setUp.message);
  return nullptr;
}

// A cache output's header, which the geometry's vertex count completes.
bool makeOutputHeader(const WrapOptions& o, const WrapPlan& plan, const WrapInputs& in,
                      meshio::CacheHeader* header, Fault* fault) {
  std::string error;
  // For OBJ output the test stops at its first operand, so the header stays as default-constructed
  // and the call succeeds. A header that cannot be made for these frames or this rate is reported
  // as a usage error on --output.
  if (plan.outputIsCache &&
      !meshio::makeCacheHeader(plan.outputFormat, in.geometry.mesh.vertexCount(), plan.frames,
                               o.fps, header, &error))
    return fail(fault, kExitUsage, "--output " + o.output + ": " + error);
  return true;
}

// The frames' sink: one OBJ file each, or one cache, opened now.
std::unique_ptr<run::FrameSink> makeSink(const WrapPlan& plan, const meshio::ObjWriter& writer,
                                         meshio::CacheHeader header, run::WrittenFrames* written,
                                         Fault* fault) {
  if (!plan.outputIsCache) {
    std::vector<files::PlannedOutput> outputs;
    // Follows the order of `frameOutputs`, which holds one id per frame, so position i in this
    // list is the file of frame i.
    for (std::size_t id : plan.frameOutputs) outputs.push_back(plan.files.output(id));
    return std::make_unique<run::ObjFrameFiles>(writer, std::move(outputs), written);
  }
  auto cache = std::make_unique<run::CacheFile>(plan.files.output(plan.frameOutputs[0]),
                                                std::move(header), plan.frames, written);
  // A cache left alone is not opened, so it is not replaced.
  std::string error;
  // When this fails the run stops before any frame is evaluated, and the unopened cache object is
  // freed on return.
  if (!plan.skip[0] && !cache->open(&error)) {
    fail(fault, kExitOutput, error);
    return nullptr;
  }
  return cache;
}

// The earlier files of the picture and measure options this run ends
// without writing: removed, so that none looks like this run's, with a
// line naming them.
void removeUnwritten(const WrapOptions& o, const WrapPlan& plan, bool preview, bool stretch,
                     bool report, session::Console& console) {
  // Each row pairs what the caller says was not written with whether the option was given at all.
  // The caller can therefore pass true for all three, as the loop's failure path does.
  const struct {
    bool unwritten;
    const std::string& path;
    std::size_t output;
  } files[] = {{preview && plan.preview, o.preview, plan.previewOutput},
               {stretch && !o.stretch.empty(), o.stretch, plan.stretchOutput},
               {report && !o.report.empty(), o.report, plan.reportOutput}};
  std::string removed;
  for (const auto& f : files) {
    // `unwritten` is tested first because an output id keeps its default of 0 when its option was
    // not given, and would then ask about some other output. A path with no earlier file has
    // nothing to remove.
    if (!f.unwritten || !plan.files.existed(f.output)) continue;
    std::string why;
    // A file that cannot be removed gives a warning and the loop goes on to the next; the exit
    // status is left to the caller.
    if (files::removeOutput(plan.files.output(f.output), &why))
      removed += (removed.empty() ? "" : ", ") + f.path;
    else
      console.warning(f.path + " is an earlier run's, and cannot be removed: " + why);
  }
  if (!removed.empty())
    console.note("skerrow: removed the earlier " + removed + ", which this run did not write");
}

// Draws the frames the recorder kept, if it was asked for.
int writePreview(const WrapOptions& o, const WrapPlan& plan, const preview::PreviewRecorder* sheet,
                 session::Console& console) {
  // A null recorder means that --preview was not given, which is a success with nothing to do.
  if (!sheet) return kExitSuccess;
  // Happens when every frame was skipped. The run still succeeds, but an earlier picture at that
  // path is removed, since it would pass for this run's.
  if (sheet->size() == 0) {
    console.warning("no frame was evaluated, so no preview was drawn");
    removeUnwritten(o, plan, true, false, false, console);
    return kExitSuccess;
  }
  std::string error;
  if (!sheet->write(plan.files.output(plan.previewOutput), preview::PreviewLayout{384, 384, 3},
                    &error)) {
    console.error(error);
    return kExitOutput;
  }
  console.note("skerrow: wrote " + o.preview + ": " + plural(sheet->size(), "frame", "frames") +
               " with the driver over each");
  return kExitSuccess;
}

// Draws the run's stretch, if it was asked for.
int writeStretch(const WrapOptions& o, const WrapPlan& plan, const RunStretch* stretch,
                 session::Console& console) {
  // Tests the option rather than the pointer, because runWrap also makes a RunStretch for --report
  // alone. Past this line the pointer is known to be set.
  if (o.stretch.empty()) return kExitSuccess;
  if (stretch->empty()) {
    console.warning("no frame was evaluated, so no stretch was drawn");
    removeUnwritten(o, plan, false, true, false, console);
    return kExitSuccess;
  }
  const session::WrapSettings& s = plan.settings;
  std::string error;
  // With the transforms switched off, null matrices are passed, so that the picture places the
  // meshes as the deformation did.
  if (!stretch->writePicture(plan.files.output(plan.stretchOutput),
                             s.useTransform ? s.geometryMatrix.matrix : nullptr,
                             s.useTransform ? s.driverMatrix.matrix : nullptr, &error)) {
    console.error(error);
    return kExitOutput;
  }
  console.note("skerrow: wrote " + o.stretch + ": the rest pose and the frame that stretched most");
  return kExitSuccess;
}

// The frames the run wrote and skipped, and every file it wrote.
nlohmann::json writtenFiles(const WrapOptions& o, const WrapPlan& plan,
                            const run::WrittenFrames& written, bool drawn) {
  std::vector<int> frames = written.frames(), skipped;
  // Sorted here because the binary search below depends on it; the order in which frames were
  // recorded as written is not relied on.
  std::sort(frames.begin(), frames.end());
  std::vector<std::string> paths;
  for (std::size_t i = 0; i < plan.frames.size(); ++i) {
    if (plan.skip[i]) skipped.push_back(plan.frames[i]);
    // Example: for OBJ frames 1, 2 and 3 with 2 skipped and the others written, "frames" is [1,
    // 3], "skipped" is [2] and "files" holds the two paths of 1 and 3.
    const bool done = std::binary_search(frames.begin(), frames.end(), plan.frames[i]);
    if (done && !plan.outputIsCache)
      paths.push_back(plan.files.outputs()[plan.frameOutputs[i]].path);
  }
  // The cache is one file for all frames, so it is listed once, and left out when no frame was
  // written to it.
  if (plan.outputIsCache && !frames.empty()) paths.push_back(o.output);
  // `drawn` says that some frame was evaluated, which is what both pictures need. A picture that
  // failed to write has already ended the run before the report is made, so none is listed in
  // error.
  if (plan.preview && drawn) paths.push_back(o.preview);
  if (!o.stretch.empty() && drawn) paths.push_back(o.stretch);
  return {{"frames", frames}, {"skipped", skipped}, {"files", paths}};
}

// Writes the report, if it was asked for: the stretch and what was written.
int writeReport(const WrapOptions& o, const WrapPlan& plan, const RunStretch* stretch,
                std::size_t vertices, const run::WrittenFrames& written,
                session::Console& console) {
  if (o.report.empty()) return kExitSuccess;
  // The report starts as the stretch's own JSON object and the run's keys are added to it. The
  // pointer is set whenever --report is given, since runWrap creates the stretch for either
  // option.
  nlohmann::json report = stretch->json();
  report["command"] = "wrap";
  report["vertices"] = vertices;
  report["written"] = writtenFiles(o, plan, written, !stretch->empty());
  std::string error;
  if (!writeJsonReport(plan.files.output(plan.reportOutput), report, &error)) {
    console.error(error);
    return kExitOutput;
  }
  console.note("skerrow: wrote " + o.report);
  return kExitSuccess;
}

// What --check says of a picture that no evaluated frame would go into.
std::string noPicture(bool there) {
  return std::string("no picture, as no frame is evaluated") +
         (there ? "; the earlier file there is removed" : "");
}

// What a run would read and write, a line per kind of output, for --check.
std::vector<std::string> describePlan(const WrapOptions& o, const WrapPlan& plan,
                                      const WrapInputs& in, const std::string& loaded) {
  std::vector<std::string> lines;
  const std::size_t frames = plan.frames.size();
  const std::size_t skipped =
      static_cast<std::size_t>(std::count(plan.skip.begin(), plan.skip.end(), true));
  lines.push_back(plural(frames, "frame", "frames") + " (" + meshio::compactFrameList(plan.frames) +
                  ") of " + plural(in.geometry.mesh.vertexCount(), "vertex", "vertices") + " on " +
                  plural(in.rest.mesh.vertexCount(), "driver point", "driver points") +
                  (plan.driverIsCache ? ", from the cache " + o.driver
                                      : ", from " + plural(plan.driverPaths.size(), "driver file",
                                                           "driver files")) +
                  "; plug-in " + loaded);
  const auto& outputs = plan.files.outputs();
  if (plan.outputIsCache) {
    const bool there = plan.files.existed(plan.frameOutputs[0]);
    // All frames skipped means the cache is kept. A file that exists without that is replaced
    // whole, because a cache is not updated frame by frame.
    lines.push_back("--output " + o.output + ": " +
                    (plan.outputFormat == CacheFormat::Pc2 ? "a PC2" : "an MDD") +
                    " cache of the " + plural(frames, "frame", "frames") + "; " +
                    (skipped == frames ? "there already with these frames, left alone"
                     : there           ? "there already, replaced whole"
                                       : "new"));
  } else {
    std::size_t there = 0;
    // Example: of 10 frames, 6 files exist and 4 of them are skipped. The line then says 6 to
    // write, 4 left alone and 2 replacing files, the last being 6 - 4.
    for (std::size_t id : plan.frameOutputs) there += plan.files.existed(id) ? 1 : 0;
    std::string line = "--output: " + plural(frames, "OBJ file", "OBJ files") + ", " +
                       outputs[plan.frameOutputs.front()].path +
                       (frames > 1 ? " to " + outputs[plan.frameOutputs.back()].path : "") + "; " +
                       std::to_string(frames - skipped) + " to write";
    if (skipped > 0) line += ", " + std::to_string(skipped) + " left alone (there already)";
    // The comparison also guards the subtraction, which is unsigned and would wrap round if
    // `there` were the smaller.
    if (there > skipped)
      line += ", " + std::to_string(there - skipped) + " of them replacing files";
    lines.push_back(line);
  }
  if (plan.preview) {
    // Has to be the same selection as runWrap makes for the recorder, count included, or --check
    // would announce other frames than the run draws.
    const std::vector<std::size_t> shown = preview::spreadFrames(frames, plan.skip, 3);
    std::vector<int> shownFrames;
    for (std::size_t i : shown) shownFrames.push_back(plan.frames[i]);
    lines.push_back(
        "--preview " + o.preview + ": " +
        (shownFrames.empty()
             ? noPicture(plan.files.existed(plan.previewOutput))
             : "a picture of " + plural(shownFrames.size(), "frame", "frames") + " (" +
                   meshio::compactFrameList(shownFrames) + ")" +
                   (plan.files.existed(plan.previewOutput) ? ", replacing a file" : "")));
  }
  const struct {
    const char* option;
    const std::string& path;
    std::size_t output;
    const char* what;
    bool drawn;  // from the frames evaluated, where the report is written whatever is skipped
  } measures[] = {
      {"--stretch ", o.stretch, plan.stretchOutput, "a picture of the stretch of the run", true},
      {"--report ", o.report, plan.reportOutput, "a JSON report of the stretch of every frame",
       false}};
  for (const auto& m : measures) {
    if (m.path.empty()) continue;
    // The stretch picture needs an evaluated frame, so with everything skipped the line says there
    // will be none. The report does not, and is described as written either way.
    if (m.drawn && skipped == frames)
      lines.push_back(m.option + m.path + ": " + noPicture(plan.files.existed(m.output)));
    else
      lines.push_back(m.option + m.path + ": " + m.what +
                      (plan.files.existed(m.output) ? ", replacing a file" : ""));
  }
  return lines;
}

// What --smooth does to the run's frames, for --check and the log.
std::string describeSmoothing(const WrapPlan& plan, const smooth::SeamSmoother& smoother) {
  char text[160];
  std::snprintf(text, sizeof text,
                "--smooth: every frame smoothed across its seams, strength %g (a grid of %g "
                "units, %zu points)",
                plan.settings.smoothStrength, smoother.spacing(), smoother.gridPointCount());
  return text;
}

}  // namespace

// Works in stages: plan and load, bind, check or open the outputs, evaluate the frames, then draw
// and report. Refusals over inputs, the plug-in and smoothing all come before makeSink, so they
// end the run with the frame outputs unopened.
int runWrap(const WrapOptions& o) {
  // Taken before any work, so the elapsed time in the summary includes planning, loading and
  // binding.
  const auto start = std::chrono::steady_clock::now();
  session::Console console(o.quiet);
  run::WrittenFrames written;
  WrapPlan plan;
  // Goes from 0 to 1 after the preview step and to 2 after the stretch step. It is atomic so that
  // the stop note can read it while the run advances it.
  std::atomic<int> drawn{0};  // the pictures done at the end: the preview, then the stretch
  // A stop leaves the picture and measure files of an earlier run that
  // this one has not written yet; the line says they are not this run's.
  const files::StopNote stopNote([&written, &o, &plan, &drawn] {
    std::string earlier;
    std::size_t count = 0;
    const struct {
      const std::string& path;
      std::size_t output;
      bool done;
    } files[] = {{o.preview, plan.previewOutput, drawn > 0},
                 {o.stretch, plan.stretchOutput, drawn > 1},
                 {o.report, plan.reportOutput, false}};
    for (const auto& f : files)
      if (!f.path.empty() && !f.done && plan.files.existed(f.output))
        earlier += (count++ ? ", " : "") + f.path;
    return written.describe() +
           (count == 0 ? "" : "; " + earlier + (count == 1 ? " is" : " are") + " an earlier run's");
  });
  const ThreadLimit threads(o.threads);
  WrapInputs in;
  meshio::CacheHeader header;
  Fault fault;
  // The order is a chain of dependencies: loading needs the plan, the cache decision needs the
  // geometry's vertex count, and the header needs both. `||` stops at the first failure, so
  // `fault` describes that one.
  if (!planWrap(o, &plan, &fault) || !loadInputs(o, plan, &in, &fault) ||
      !settleCacheSkip(o, &plan, in, &fault) || !makeOutputHeader(o, plan, in, &header, &fault)) {
    console.error(fault.message);
    return fault.status;
  }
  // Printed after the whole chain has passed, since settleCacheSkip may add a note of its own.
  for (const std::string& note : plan.notes) console.note("skerrow: " + note);
  relocateMaterials(o, plan, &in, console);
  if (!warnOfDegenerateBinding(o, plan, in, console, &fault)) {
    console.error(fault.message);
    return fault.status;
  }
  std::unique_ptr<session::DeformerNode> node = setUpNode(o, plan, &in, &fault);
  if (!node) {
    console.error(fault.message);
    return fault.status;
  }
  std::unique_ptr<smooth::SeamSmoother> smoother;
  // With a strength of zero the pointer stays null, and that null is what the loop is handed for
  // no smoothing.
  if (plan.settings.smoothStrength > 0.0) {
    const session::WrapSettings& s = plan.settings;
    std::string error;
    smoother = session::makeSmoother(in.geometry.mesh, in.rest.mesh, s.restDriverMatrix,
                                     s.geometryMatrix, s.useTransform, s.smoothStrength, &error);
    if (!smoother) {
      console.error("--smooth: " + o.restDriver + ": " + error);
      return kExitInput;
    }
  }
  std::unique_ptr<run::DriverFrames> source;
  if (plan.driverIsCache)
    source = std::make_unique<run::CacheDriverFrames>(plan.driverCache, plan.samples);
  else
    source = std::make_unique<run::ObjDriverFrames>(plan.driverPaths, plan.frames, in.rest.mesh,
                                                    o.restDriver, &console);
  // Placed after the node and the smoother are set up, so that --check meets their failures too,
  // and before makeSink, so that no output is opened.
  if (o.check) {
    // Every frame's driver read as the run would read it.
    std::vector<double> points;
    std::string error;
    for (std::size_t i = 0; i < plan.frames.size(); ++i) {
      // `load` takes the position in the frame list, not the frame number. A skipped frame's
      // driver is not read, as its file may be missing without harm to the run.
      if (plan.skip[i] || source->load(i, &points, &error)) continue;
      console.error(error);
      return kExitInput;
    }
    std::vector<std::string> lines = describePlan(o, plan, in, node->plugin().path());
    // Goes second, after the line that sums up the run. describePlan adds that line
    // unconditionally, so `begin() + 1` is a valid position.
    if (smoother) lines.insert(lines.begin() + 1, describeSmoothing(plan, *smoother));
    for (const std::string& line : lines) console.note("skerrow: check: " + line);
    console.note("skerrow: check: the run is ready; nothing was written");
    return kExitSuccess;
  }
  // Built after relocateMaterials has rewritten the library names, and declared before the sink
  // that is handed it.
  const meshio::ObjWriter writer(in.geometry, plan.normals);
  std::unique_ptr<run::FrameSink> sink =
      makeSink(plan, writer, std::move(header), &written, &fault);
  if (!sink) {
    console.error(fault.message);
    return fault.status;
  }

  run::FrameLoop loop;
  // Frames and skip flags are parallel lists, matched by position. The mesh, source, sink and
  // smoother are lent as plain pointers, so their owners in this function must stay alive until
  // the loop returns.
  loop.frames = plan.frames;
  loop.skip = plan.skip;
  loop.driverTopology = &in.rest.mesh;
  loop.driverMatrix = plan.settings.driverMatrix;
  loop.geometryMatrix = plan.settings.geometryMatrix;
  loop.geometry = &in.geometry.mesh.points;
  loop.framed = plan.framed;
  loop.source = source.get();
  loop.sink = sink.get();
  loop.written = &written;
  loop.smoother = smoother.get();
  if (smoother) console.note("skerrow: " + describeSmoothing(plan, *smoother));
  // The preview sees both meshes where the node does. Its topology is
  // tens of megabytes for a dense mesh, so it is made only when asked for.
  std::unique_ptr<preview::PreviewRecorder> sheet;
  std::vector<std::size_t> shown;
  if (plan.preview) {
    sheet = std::make_unique<preview::PreviewRecorder>(in.geometry.mesh, &in.rest.mesh);
    if (plan.settings.useTransform)
      sheet->setMatrices(plan.settings.geometryMatrix.matrix, plan.settings.driverMatrix.matrix);
    shown = preview::spreadFrames(plan.frames.size(), plan.skip, 3);
    loop.onFrame = [&](const run::FrameView& frame) {
      // `index` is the position in the run and `frame` the number shown. With frames 10, 20 and
      // 30, index 1 is matched against `shown` and the picture is labelled "frame 20".
      if (std::find(shown.begin(), shown.end(), frame.index) != shown.end())
        sheet->add("frame " + std::to_string(frame.frame), *frame.deformed, frame.driver);
    };
  }

  // Each vertex's worst stretch, folded in as the frames come.
  std::unique_ptr<RunStretch> stretch;
  // The report needs the stretch as well, so either option creates it. The last argument tells it
  // whether a picture will be wanted.
  if (!o.stretch.empty() || !o.report.empty()) {
    stretch = std::make_unique<RunStretch>(in.geometry.mesh, in.rest.mesh, !o.stretch.empty());
    // Wraps the preview's callback instead of replacing it, so this block must stay after the
    // preview's. The old callback is moved into the capture before the new one is assigned, and it
    // is empty without --preview, hence the test before the call.
    loop.onFrame = [&stretch, before = std::move(loop.onFrame)](const run::FrameView& frame) {
      if (before) before(frame);
      stretch->add(frame);
    };
  }

  run::FrameLoopReport report;
  const run::LoopFault loopFault = run::runFrameLoop(*node, loop, console, &report);
  if (loopFault != run::LoopFault::None) {
    // A failed loop reaches none of the three writers below, so earlier files at those paths are
    // removed rather than left beside this run's frames.
    removeUnwritten(o, plan, true, true, true, console);
    return exitStatusOf(loopFault);
  }
  // A failure here or in the stretch step returns at once, so the later files are not attempted
  // and the summary is not printed.
  if (const int status = writePreview(o, plan, sheet.get(), console)) return status;
  drawn = 1;
  if (const int status = writeStretch(o, plan, stretch.get(), console)) return status;
  drawn = 2;
  std::string summary = "skerrow: " + run::summaryLine(report, in.geometry.mesh.vertexCount(),
                                                       run::elapsedMilliseconds(start));
  // With no frame written there are no timings to quote. One frame gives the first evaluation
  // alone, which includes the bind; the median leaves that one out, so it needs at least two.
  if (report.written > 0) {
    summary += "; bind + first evaluation " + run::milliseconds(report.evaluations.first());
    if (report.written > 1)
      summary += ", median frame " + run::milliseconds(report.frames.medianAfterFirst());
  }
  if (stretch && !stretch->empty()) summary += "; " + stretch->summary();
  console.note(summary);
  // Comes last because the report lists the pictures as written, which holds once both steps above
  // have succeeded. Its status becomes the run's.
  return writeReport(o, plan, stretch.get(), in.geometry.mesh.vertexCount(), written, console);
}

}  // namespace skerrow::app

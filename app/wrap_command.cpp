// skerrow wrap: deforms a geometry file by a driver, once or per frame. This
// file owns its options and turns them into the run's plan.

#include "app/wrap_command.h"

#include <CLI/CLI.hpp>
#include <algorithm>
#include <cmath>
#include <string>
#include <utility>
#include <vector>

#include "app/bind_options.h"
#include "app/command.h"
#include "app/wrap_plan.h"
#include "files/read_file.h"
#include "meshio/frames.h"
#include "meshio/load.h"
#include "meshio/point_cache.h"
#include "meshio/text.h"
#include "session/deformer.h"
#include "smooth/seam_smoother.h"

namespace skerrow::app {

namespace {

using meshio::CacheFormat;
using meshio::plural;
using meshio::quote;

// Turns the option texts into plan->settings, stopping at the first one refused. Settings before
// that one are already written by then, so a plan whose parse failed is not to be used.
bool parseSettings(const WrapOptions& o, WrapPlan* plan, Fault* fault) {
  session::WrapSettings* settings = &plan->settings;
  // The pairs hold references into `o`, so no path is copied. An empty path means the picture was
  // not asked for, and its name goes unchecked.
  for (const auto& [option, path] :
       {std::pair<const char*, const std::string&>{"--preview", o.preview},
        {"--stretch", o.stretch}})
    if (!path.empty() && !checkPictureName(option, path, fault)) return false;
  // The number is read as a double and narrowed afterwards. The range test has to come before the
  // cast: 1e39 is a finite double but lies beyond the largest float, about 3.4e38, and converting
  // it would be undefined.
  double envelope = 0.0;
  switch (meshio::parseNumber(o.envelope, &envelope)) {
    case meshio::NumberKind::Finite:
      if (!meshio::fitsFloat(envelope))
        return fail(fault, kExitUsage,
                    "--envelope " + quote(o.envelope) + " " + meshio::kTooLargeForFloat);
      settings->envelope = static_cast<float>(envelope);
      break;
    case meshio::NumberKind::NotFinite:
      return fail(fault, kExitUsage, "--envelope " + quote(o.envelope) + " is not a finite number");
    case meshio::NumberKind::NotNumber:
      return fail(fault, kExitUsage, "--envelope " + quote(o.envelope) + " is not a number");
  }
  // A bare --smooth leaves the text empty and keeps the default strength; without --smooth the
  // strength in the settings is not touched at all.
  if (o.smooth) {
    settings->smoothStrength = smooth::kDefaultStrength;
    // The number goes straight into the settings. Infinite values and plain words share one
    // message here, unlike --envelope, which tells them apart.
    if (!o.smoothStrength.empty() &&
        meshio::parseNumber(o.smoothStrength, &settings->smoothStrength) !=
            meshio::NumberKind::Finite)
      return fail(fault, kExitUsage, "--smooth " + quote(o.smoothStrength) + " is not a number");
    // Runs on the default as well as on a given number; an empty answer means the strength is
    // accepted.
    const std::string why = smooth::checkStrength(settings->smoothStrength);
    if (!why.empty())
      return fail(fault, kExitUsage, "--smooth " + quote(o.smoothStrength) + ": " + why);
  }
  // These comparisons have no error branch: a text other than "on" counts as off, and one other
  // than "drop" as rotate. Wrong words for --auto-rebind and --normals are refused earlier, by the
  // IsMember checks in addWrapCommand.
  settings->useTransform = o.useTransform == "on";
  settings->autoRebind = o.autoRebind == "on";
  plan->normals = o.normals == "drop" ? meshio::NormalsMode::Drop : meshio::NormalsMode::Rotate;
  // `matrix` points at the first row of the 4x4 array inside the settings, so parseMatrixOption
  // fills the settings in place and nothing is copied back after the loop.
  const struct {
    const char* option;
    const std::string& text;
    double (*matrix)[4];
  } matrices[] = {{"--geometry-matrix", o.geometryMatrix, settings->geometryMatrix.matrix},
                  {"--driver-matrix", o.driverMatrix, settings->driverMatrix.matrix},
                  {"--rest-driver-matrix", o.restDriverMatrix, settings->restDriverMatrix.matrix}};
  for (const auto& m : matrices)
    if (!parseMatrixOption(m.option, m.text, m.matrix, fault)) return false;
  return true;
}

// The frame list and the names the frames give, as far as the command
// line tells them.
bool parseFrames(const WrapOptions& o, WrapPlan* plan, Fault* fault) {
  // Whether a name is a cache is decided from the name, before any file is opened. A cache as
  // output does not make the run framed: an OBJ driver without --frames still gives a cache of a
  // single frame.
  plan->driverIsCache = meshio::cacheFormatOf(o.driver, &plan->driverFormat);
  plan->outputIsCache = meshio::cacheFormatOf(o.output, &plan->outputFormat);
  plan->framed = o.framesGiven || plan->driverIsCache;
  std::string why;
  // Asks framesGiven and not whether the text is empty, so that a list given as an empty text is
  // parsed, not mistaken for an option left out.
  if (o.framesGiven && !meshio::parseFrameList(o.frames, &plan->frames, &why))
    return fail(fault, kExitUsage, "--frames " + why);
  const struct {
    const char* option;
    const std::string& text;
    bool isCache;
    meshio::FramePattern* pattern;
  } names[] = {{"--driver", o.driver, plan->driverIsCache, &plan->driver},
               {"--output", o.output, plan->outputIsCache, &plan->output}};
  for (const auto& n : names) {
    // A failed parse is not an error yet. In a run without frames the name is a plain path, and
    // `why` matters only once the framed checks below are reached.
    const bool parsed = meshio::parseFramePattern(n.text, n.pattern, &why);
    if (!plan->framed) {
      // One frame: names are taken as they are, but a frame field would
      // name a file after no frame at all.
      if (parsed && n.pattern->hasFrameField())
        return fail(fault, kExitUsage,
                    std::string(n.option) + " " + quote(n.text) +
                        " has a frame number field, but no --frames says which frames");
      continue;
    }
    // From here on the run has frames. The two names are judged separately, so a .pc2 driver may
    // go with an OBJ output such as out.#.obj, or the other way round.
    if (!parsed) return fail(fault, kExitUsage, std::string(n.option) + " " + why);
    if (n.isCache && n.pattern->hasFrameField())
      return fail(fault, kExitUsage,
                  std::string(n.option) + " " + quote(n.text) +
                      ": a point cache holds every frame, so its name takes no frame number");
    // Without a field, each frame would expand to the same file: one pose read over and over, or
    // one output overwritten by the next frame.
    if (!n.isCache && !n.pattern->hasFrameField())
      return fail(fault, kExitUsage,
                  std::string(n.option) + " " + quote(n.text) +
                      " has no frame number field ('#', '%d' or '%0Nd') for the frames");
  }
  // A single made-up frame lets the later per-frame loops run once without a special case. A
  // driver cache without --frames does not come here; its list stays empty until framesFromCache
  // fills it.
  if (!plan->framed) plan->frames = {1};
  return true;
}

bool readDriverCache(const WrapOptions& o, WrapPlan* plan, Fault* fault) {
  std::string error;
  if (!meshio::loadPointCache(o.driver, plan->driverFormat, &plan->driverCache, &error))
    return fail(fault, kExitInput, error);
  // Tells planWrap that the samples are loaded, so that a cache already read for its frame list is
  // not read a second time.
  plan->cacheRead = true;
  return true;
}

// A driver cache without --frames names the frames itself.
bool framesFromCache(const WrapOptions& o, WrapPlan* plan, Fault* fault) {
  if (!readDriverCache(o, plan, fault)) return false;
  std::string why;
  // The rate matters for MDD, whose samples carry times: at 24 frames per second, a sample at 0.5
  // s is frame 12.
  if (!meshio::cacheFrames(plan->driverCache, o.fps, &plan->frames, &why))
    return fail(fault, kExitInput, o.driver + ": " + why);
  // An empty list would otherwise pass through the loops that follow as a run with nothing to do.
  if (plan->frames.empty()) return fail(fault, kExitInput, o.driver + ": the cache has no samples");
  return true;
}

// The files the command line names before the frames are known.
void listInputs(const WrapOptions& o, WrapPlan* plan) {
  files::FilePlan& files = plan->files;
  files.addInput("--rest-driver", o.restDriver);
  files.addInput("--geometry", o.geometry);
  files.addInput("--weights", o.weights);
  // OBJ driver names may depend on the frame, so listFrames adds them later. A cache is one file
  // whatever the frames are, and has to be listed now because it may be opened to find them.
  if (plan->driverIsCache) files.addInput("--driver", o.driver);
  // A plug-in problem is kept as text in the plan and does not stop the listing here.
  plan->plugin = planRuntime(o.plugin, &files, &plan->pluginError);
}

// The files each frame reads and writes, once the frames are known.
bool listFrames(const WrapOptions& o, WrapPlan* plan, Fault* fault) {
  // A PC2 header holds a start and a rate, not a time per sample, so an uneven list such as 1,2,5
  // cannot be written in it. MDD stores the times themselves and skips this test.
  if (plan->outputIsCache && plan->outputFormat == CacheFormat::Pc2) {
    std::string why;
    if (!meshio::framesFitPc2(plan->frames, &why))
      return fail(fault, kExitUsage, "--output " + o.output + ": " + why);
  }
  files::FilePlan& files = plan->files;
  // driverPaths and, for OBJ outputs, frameOutputs grow in step with plan->frames: entry i belongs
  // to frame i, which is how checkFiles and checkDrivers index them. With a driver cache
  // driverPaths stays empty.
  for (int frame : plan->frames) {
    if (!plan->driverIsCache) {
      plan->driverPaths.push_back(plan->framed ? plan->driver.expand(frame) : o.driver);
      files.addInput("--driver", plan->driverPaths.back());
    }
    if (!plan->outputIsCache)
      plan->frameOutputs.push_back(
          files.addOutput("--output", plan->framed ? plan->output.expand(frame) : o.output));
  }
  // One entry stands for all frames of a cache, so it must not be indexed by frame; checkFiles
  // uses entry 0.
  if (plan->outputIsCache) plan->frameOutputs = {files.addOutput("--output", o.output)};
  plan->preview = !o.preview.empty();
  if (plan->preview) plan->previewOutput = files.addOutput("--preview", o.preview);
  if (!o.stretch.empty()) plan->stretchOutput = files.addOutput("--stretch", o.stretch);
  if (!o.report.empty()) plan->reportOutput = files.addOutput("--report", o.report);
  return true;
}

// Whether an existing cache holds exactly the frames of this run: for PC2
// the same count, start and rate, for MDD the same times. Else `note`
// says what it holds instead, and that it is written again.
bool holdsTheFrames(const WrapOptions& o, const WrapPlan& plan, std::size_t* points,
                    std::string* note) {
  std::string why;
  meshio::CacheHeader existing;
  // A header that cannot be read is no fault of the run: the reason goes into the note and the
  // cache is replaced.
  if (!meshio::loadCacheHeader(o.output, plan.outputFormat, &existing, &why)) {
    *note = why + ": it is written again whole";
    return false;
  }
  std::string held;
  *points = existing.pointCount;
  // The wanted header borrows the existing point count, so a different vertex count cannot show up
  // as a mismatch here. The count goes back through `points` to be compared once the geometry is
  // known.
  meshio::CacheHeader wanted;
  // The comparison is exact, without a tolerance. Frame 12 is at 0.5 s with 24 frames per second
  // but at 0.48 s with 25, so another --fps makes an MDD cache count as different.
  if (meshio::makeCacheHeader(plan.outputFormat, existing.pointCount, plan.frames, o.fps, &wanted,
                              &why) &&
      existing.sampleCount == wanted.sampleCount &&
      (plan.outputFormat == CacheFormat::Pc2
           ? existing.start == wanted.start && existing.rate == wanted.rate
           : existing.times == wanted.times))
    return true;
  // A cache with the header's fields and no points is enough for cacheFrames to name the frames
  // held. From here on the work serves the wording of the note; the answer is already no.
  meshio::PointCache frames;
  frames.format = existing.format;
  frames.sampleCount = existing.sampleCount;
  frames.start = existing.start;
  frames.rate = existing.rate;
  frames.times = existing.times;
  std::vector<int> list;
  if (!meshio::cacheFrames(frames, o.fps, &list, &why))
    held = "samples of no whole frames (" + why + ")";
  else if (list.empty())
    held = "no frames";
  else
    held = plural(list.size(), "frame", "frames") + ", " + meshio::compactFrameList(list);
  *note = o.output + " holds " + held + ", not the frames asked for: it is written again whole";
  return false;
}

// Outputs against inputs and each other, and where they land; with
// --skip-existing, the frames whose output is there are left alone. A
// cache is one output: it is left alone only when it holds exactly the
// frames of the run (and, once the geometry is read, its vertex count).
bool checkFiles(const WrapOptions& o, WrapPlan* plan, Fault* fault) {
  files::PlanFault problem;
  // Comes before the question of skipping, so a clash between files stops the run even when the
  // outputs are already there.
  if (!plan->files.check(&problem)) return fail(fault, exitStatusOf(problem), problem.message);
  // Sized for every frame even without --skip-existing, because checkDrivers reads an entry for
  // each driver path.
  plan->skip.assign(plan->frames.size(), false);
  if (!o.skipExisting) return true;
  if (!plan->outputIsCache) {
    // With frames 1 to 3 and only the output of frame 2 present, skip becomes false, true, false.
    for (std::size_t i = 0; i < plan->frames.size(); ++i)
      plan->skip[i] = plan->files.existed(plan->frameOutputs[i]);
    return true;
  }
  if (!plan->files.existed(plan->frameOutputs[0])) return true;
  std::string note;
  // All or nothing: a cache of frames 1 to 10 saves no work for a run of 1 to 20, which writes the
  // whole file again.
  if (holdsTheFrames(o, *plan, &plan->cachePointsHeld, &note))
    plan->skip.assign(plan->frames.size(), true);
  else
    plan->notes.push_back(note);
  return true;
}

// Finds the cache sample of each frame, with samples[i] belonging to frames[i]. plan->skip is not
// asked, so a frame needs its sample even when its output is kept. Missing frames are collected
// first, so one message covers them together.
bool findSamples(const WrapOptions& o, WrapPlan* plan, Fault* fault) {
  plan->samples.assign(plan->frames.size(), 0);
  std::vector<int> missing;
  for (std::size_t i = 0; i < plan->frames.size(); ++i) {
    if (!meshio::findCacheSample(plan->driverCache, o.fps, plan->frames[i], &plan->samples[i]))
      missing.push_back(plan->frames[i]);
  }
  if (missing.empty()) return true;
  std::string list;
  // Names at most five frames. If 3 to 9 are missing, the text reads "3, 4, 5, 6, 7 and 2 more".
  for (std::size_t i = 0; i < missing.size() && i < 5; ++i)
    list += (i ? ", " : "") + std::to_string(missing[i]);
  if (missing.size() > 5) list += " and " + std::to_string(missing.size() - 5) + " more";
  return fail(fault, kExitInput,
              o.driver + ": no sample for " + (missing.size() == 1 ? "frame " : "frames ") + list +
                  " (" + plural(missing.size(), "frame", "frames") + " of --frames)");
}

}  // namespace

// Tests that the driver files can be read before any frame is evaluated, so a long run does not
// stop halfway at a missing pose. Needs plan.skip to be filled, as checkFiles does; with a driver
// cache there are no paths and it succeeds at once.
bool checkDrivers(const WrapPlan& plan, Fault* fault) {
  std::vector<std::string> bad;
  std::string firstWhy;
  for (std::size_t i = 0; i < plan.driverPaths.size(); ++i) {
    // The driver of a frame left alone is not needed, so it may be gone.
    if (plan.skip[i]) continue;
    std::string why;
    if (files::canRead(plan.driverPaths[i], &why)) continue;
    // Just the first reason is kept; the message for several files quotes it beside the first path
    // as an example.
    if (bad.empty()) firstWhy = why;
    bad.push_back(plan.driverPaths[i]);
  }
  if (bad.empty()) return true;
  if (bad.size() == 1) return fail(fault, kExitInput, bad[0] + ": cannot read: " + firstWhy);
  std::string list;
  for (std::size_t i = 0; i < bad.size() && i < 5; ++i) list += (i ? ", " : "") + bad[i];
  if (bad.size() > 5) list += " and " + std::to_string(bad.size() - 5) + " more";
  return fail(fault, kExitInput,
              std::to_string(bad.size()) + " driver frames cannot be read: " + list + " (" +
                  bad[0] + ": " + firstWhy + ")");
}

// Builds the plan in an order that matters: names and settings, then inputs, then frames, then
// outputs, and last the contents of the driver. Each step uses what the one before put into the
// plan, and the first fault ends it.
bool planWrap(const WrapOptions& o, WrapPlan* plan, Fault* fault) {
  if (!parseSettings(o, plan, fault) || !parseFrames(o, plan, fault)) return false;
  listInputs(o, plan);
  files::PlanFault problem;
  // Checks the inputs known so far before framesFromCache opens the driver cache.
  if (!plan->files.checkInputs(&problem))
    return fail(fault, exitStatusOf(problem), problem.message);
  // Without --frames the cache has to be read now, since the output names depend on its frames.
  // With --frames the reading waits until checkFiles has passed, so a bad output is reported
  // without loading a large cache first.
  if (plan->driverIsCache && !o.framesGiven && !framesFromCache(o, plan, fault)) return false;
  if (!listFrames(o, plan, fault) || !checkFiles(o, plan, fault)) return false;
  // The sample lookup also runs when the frames came from the cache itself, because that step gave
  // frame numbers but left plan->samples unfilled.
  if (plan->driverIsCache &&
      ((!plan->cacheRead && !readDriverCache(o, plan, fault)) || !findSamples(o, plan, fault)))
    return false;
  return checkDrivers(*plan, fault);
}

// The options and callbacks keep pointers into `o`, which therefore has to outlive the parsing.
// `o` should also hold its defaults already, as capture_default_str copies them into the help text
// at this point.
CLI::App* addWrapCommand(CLI::App& app, WrapOptions* o) {
  CLI::App* wrap =
      addCommand(app, "wrap", "Deform a geometry by a driver mesh, once or once per frame.");
  addBindMeshOptions(wrap, &o->restDriver, &o->geometry, "Mesh to deform");
  wrap->add_option("--driver", o->driver,
                   "Driver mesh in its current pose: an OBJ file (with --frames, a name with "
                   "a frame field: a run of #, %d or %0Nd), or a .pc2/.mdd point cache of "
                   "every frame")
      ->required()
      ->type_name("FILE");
  wrap->add_option("--output", o->output,
                   "Deformed mesh: an OBJ file per frame (named as for --driver), or one "
                   ".pc2/.mdd point cache of all frames")
      ->required()
      ->type_name("FILE");
  wrap->add_option("--frames", o->frames,
                   std::string("Frames to evaluate, in order: ") + meshio::kFrameListForms +
                       " (negative frames allowed); with a driver cache, default every sample")
      ->each([o](const std::string&) { o->framesGiven = true; })
      ->type_name("LIST");
  // Kept as text and parsed in parseSettings, which can then quote the words as typed in its
  // messages.
  wrap->add_option("--envelope", o->envelope, "Blend of the deformation")
      ->type_name("X")
      ->capture_default_str();
  wrap->add_option("--weights", o->weights,
                   "Whitespace-separated weights, one per geometry vertex (default all 1)")
      ->type_name("FILE");
  addUseTransformOption(wrap, &o->useTransform);
  // The empty description keeps the list of words out of the help, where type_name already shows
  // them.
  wrap->add_option("--auto-rebind", o->autoRebind,
                   "Bind again at every evaluation (the same result within a run, only slower)")
      ->check(CLI::IsMember({"on", "off"}).description(""))
      ->type_name("on|off")
      ->capture_default_str();
  addMatrixOption(wrap, "--geometry-matrix", &o->geometryMatrix, "Geometry's");
  addMatrixOption(wrap, "--driver-matrix", &o->driverMatrix, "Driver's");
  addMatrixOption(wrap, "--rest-driver-matrix", &o->restDriverMatrix, "Rest driver's");
  wrap->add_option("--plugin", o->plugin,
                   "Plug-in library, a name without a folder being the file in the working "
                   "folder (default: skerrowDeformer.so beside the program, then in ../lib)")
      ->type_name("PATH");
  wrap->add_option("--normals", o->normals,
                   "rotate: keep the file's vn lines and normal indices, each normal turned "
                   "with the surface around the corners that use it; drop: leave vn lines and "
                   "normal indices out")
      ->check(CLI::IsMember({"rotate", "drop"}).description(""))
      ->type_name("rotate|drop")
      ->capture_default_str();
  wrap->add_option_function<std::string>(
          "--smooth",
          [o](const std::string& strength) {
            // The flag is needed beside the text: an empty strength alone could not tell a bare
            // --smooth from no --smooth.
            o->smooth = true;
            o->smoothStrength = strength;
          },
          "Smooth the seams the node leaves between vertices that follow different driver "
          "triangles, keeping the rest shape's detail; an optional strength (" +
              smooth::strengthsAllowed() +
              ") scales how far it reaches, 1 being about one driver edge. Off by default: the "
              "frames are then the plug-in's own")
      ->expected(0, 1)
      ->type_name("[X]");
  wrap->add_flag("--check", o->check,
                 "Check the whole command line and its files (every frame's driver, the matrices, "
                 "every output's place), load the plug-in, print what the run would write, and "
                 "write nothing; exits as the run would");
  wrap->add_flag("--skip-existing", o->skipExisting,
                 "Leave every frame whose output file exists alone (outputs are written "
                 "whole, so an existing one is complete)");
  addThreadsOption(wrap, &o->threads);
  wrap->add_option("--fps", o->fps, "Frames per second of MDD caches (time = frame / fps)")
      ->check(CLI::Validator(
          [](std::string& text) -> std::string {
            double fps = 0.0;
            // Zero is refused along with negative numbers and words, since MDD times are the frame
            // divided by this rate. An empty return is how a CLI11 validator accepts a text.
            if (meshio::parseNumber(text, &fps) != meshio::NumberKind::Finite || !(fps > 0.0))
              return quote(text) + " is not a positive number";
            return "";
          },
          ""))
      ->type_name("X")
      ->capture_default_str();
  wrap->add_option("--preview", o->preview,
                   "Also draw the first, middle and last frames evaluated, the driver over "
                   "each, into this PNG")
      ->type_name("FILE");
  wrap->add_option("--stretch", o->stretch,
                   "Also draw the rest pose and the frame that stretched most, each vertex "
                   "coloured by the largest stretch or squash of its edges over the run, into "
                   "this PNG")
      ->type_name("FILE");
  wrap->add_option("--report", o->report,
                   "Also write the largest edge stretch of every frame, and the files the run "
                   "wrote, as JSON into this file")
      ->type_name("FILE");
  addCommonOptions(wrap, &o->quiet);
  return wrap;
}

}  // namespace skerrow::app

// skerrow wrap: deforms a geometry file by a driver, once or per frame.

#include "app/wrap_command.h"

#include <CLI/CLI.hpp>
#include <algorithm>
#include <chrono>
#include <cmath>
#include <memory>
#include <string>
#include <vector>

#include "app/bind_options.h"
#include "app/command.h"
#include "app/json_report.h"
#include "app/wrap_stretch.h"
#include "files/file_identity.h"
#include "files/interrupts.h"
#include "files/read_file.h"
#include "meshio/frames.h"
#include "meshio/load.h"
#include "meshio/materials.h"
#include "meshio/obj_writer.h"
#include "meshio/point_cache.h"
#include "meshio/text.h"
#include "preview/recorder.h"
#include "session/bind_check.h"
#include "session/console.h"
#include "session/deformer.h"
#include "session/driver_frames.h"
#include "session/frame_files.h"
#include "session/frame_loop.h"
#include "session/points.h"

namespace skerrow::app {

namespace {

using meshio::CacheFormat;
using meshio::plural;
using meshio::quote;

// What the option values say of the run, checked before any file is read.
struct WrapSettings {
  float envelope = 1.0f;
  bool useTransform = true;
  bool autoRebind = false;
  meshio::NormalsMode normals = meshio::NormalsMode::Rotate;
  double geometryMatrix[4][4] = {{1, 0, 0, 0}, {0, 1, 0, 0}, {0, 0, 1, 0}, {0, 0, 0, 1}};
  double driverMatrix[4][4] = {{1, 0, 0, 0}, {0, 1, 0, 0}, {0, 0, 1, 0}, {0, 0, 0, 1}};
  double restDriverMatrix[4][4] = {{1, 0, 0, 0}, {0, 1, 0, 0}, {0, 0, 1, 0}, {0, 0, 0, 1}};
};

// The run: its frames and every file it reads and writes.
struct WrapPlan {
  WrapSettings settings;
  bool framed = false;  // --frames given, or the frames of a driver cache
  bool driverIsCache = false;
  bool outputIsCache = false;
  CacheFormat driverFormat = CacheFormat::Pc2;
  CacheFormat outputFormat = CacheFormat::Pc2;
  meshio::FramePattern driver;
  meshio::FramePattern output;
  std::vector<int> frames;
  std::vector<std::string> driverPaths;  // one per frame (OBJ driver)
  // The plug-in, found once; `pluginError` says why none was found.
  std::string plugin;
  std::string pluginError;
  files::FilePlan files;
  std::vector<std::size_t> frameOutputs;  // one per frame, or the cache alone
  bool preview = false;
  std::size_t previewOutput = 0;
  std::size_t stretchOutput = 0;  // with --stretch
  std::size_t reportOutput = 0;   // with --report
  std::vector<bool> skip;         // one per frame
  // The points of each frame of an existing cache that --skip-existing
  // would leave alone, for the check against the geometry.
  std::size_t cachePointsHeld = 0;
  std::vector<std::string> notes;  // what the plan decided, for the terminal
  bool cacheRead = false;
  meshio::PointCache driverCache;
  std::vector<std::size_t> samples;  // the driver cache's sample of each frame
};

bool parseSettings(const WrapOptions& o, WrapSettings* settings, Fault* fault) {
  if (!o.preview.empty() && !checkPictureName("--preview", o.preview, fault)) return false;
  double envelope = 0.0;
  switch (meshio::parseNumber(o.envelope, &envelope)) {
    case meshio::NumberKind::Finite:
      settings->envelope = static_cast<float>(envelope);
      break;
    case meshio::NumberKind::NotFinite:
      return fail(fault, kExitUsage, "--envelope " + quote(o.envelope) + " is not a finite number");
    case meshio::NumberKind::NotNumber:
      return fail(fault, kExitUsage, "--envelope " + quote(o.envelope) + " is not a number");
  }
  settings->useTransform = o.useTransform == "on";
  settings->autoRebind = o.autoRebind == "on";
  settings->normals = o.normals == "drop" ? meshio::NormalsMode::Drop : meshio::NormalsMode::Rotate;
  const struct {
    const char* option;
    const std::string& text;
    double (*matrix)[4];
  } matrices[] = {{"--geometry-matrix", o.geometryMatrix, settings->geometryMatrix},
                  {"--driver-matrix", o.driverMatrix, settings->driverMatrix},
                  {"--rest-driver-matrix", o.restDriverMatrix, settings->restDriverMatrix}};
  for (const auto& m : matrices)
    if (!parseMatrixOption(m.option, m.text, m.matrix, fault)) return false;
  return true;
}

// The frame list and the names the frames give, as far as the command
// line tells them.
bool parseFrames(const WrapOptions& o, WrapPlan* plan, Fault* fault) {
  plan->driverIsCache = meshio::cacheFormatOf(o.driver, &plan->driverFormat);
  plan->outputIsCache = meshio::cacheFormatOf(o.output, &plan->outputFormat);
  plan->framed = o.framesGiven || plan->driverIsCache;
  std::string why;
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
    if (!parsed) return fail(fault, kExitUsage, std::string(n.option) + " " + why);
    if (n.isCache && n.pattern->hasFrameField())
      return fail(fault, kExitUsage,
                  std::string(n.option) + " " + quote(n.text) +
                      ": a point cache holds every frame, so its name takes no frame number");
    if (!n.isCache && !n.pattern->hasFrameField())
      return fail(fault, kExitUsage,
                  std::string(n.option) + " " + quote(n.text) +
                      " has no frame number field ('#', '%d' or '%0Nd') for the frames");
  }
  if (!plan->framed) plan->frames = {1};
  return true;
}

bool readDriverCache(const WrapOptions& o, WrapPlan* plan, Fault* fault) {
  std::string error;
  if (!meshio::loadPointCache(o.driver, plan->driverFormat, &plan->driverCache, &error))
    return fail(fault, kExitInput, error);
  plan->cacheRead = true;
  return true;
}

// A driver cache without --frames names the frames itself.
bool framesFromCache(const WrapOptions& o, WrapPlan* plan, Fault* fault) {
  if (!readDriverCache(o, plan, fault)) return false;
  std::string why;
  if (!meshio::cacheFrames(plan->driverCache, o.fps, &plan->frames, &why))
    return fail(fault, kExitInput, o.driver + ": " + why);
  if (plan->frames.empty()) return fail(fault, kExitInput, o.driver + ": the cache has no samples");
  return true;
}

// The files the command line names before the frames are known.
void listInputs(const WrapOptions& o, WrapPlan* plan) {
  files::FilePlan& files = plan->files;
  files.addInput("--rest-driver", o.restDriver);
  files.addInput("--geometry", o.geometry);
  files.addInput("--weights", o.weights);
  if (plan->driverIsCache) files.addInput("--driver", o.driver);
  plan->plugin = o.plugin.empty() ? session::findPlugin(&plan->pluginError) : o.plugin;
  files.addInput("--plugin", plan->plugin);
}

// The files each frame reads and writes, once the frames are known.
bool listFrames(const WrapOptions& o, WrapPlan* plan, Fault* fault) {
  if (plan->outputIsCache && plan->outputFormat == CacheFormat::Pc2) {
    std::string why;
    if (!meshio::framesFitPc2(plan->frames, &why))
      return fail(fault, kExitUsage, "--output " + o.output + ": " + why);
  }
  files::FilePlan& files = plan->files;
  for (int frame : plan->frames) {
    if (!plan->driverIsCache) {
      plan->driverPaths.push_back(plan->framed ? plan->driver.expand(frame) : o.driver);
      files.addInput("--driver", plan->driverPaths.back());
    }
    if (!plan->outputIsCache)
      plan->frameOutputs.push_back(
          files.addOutput("--output", plan->framed ? plan->output.expand(frame) : o.output));
  }
  if (plan->outputIsCache) plan->frameOutputs = {files.addOutput("--output", o.output)};
  plan->preview = !o.preview.empty();
  if (plan->preview) plan->previewOutput = files.addOutput("--preview", o.preview);
  if (!o.stretch.empty()) plan->stretchOutput = files.addOutput("--stretch", o.stretch);
  if (!o.report.empty()) plan->reportOutput = files.addOutput("--report", o.report);
  return true;
}

// Whether an existing cache holds exactly the frames of this run: for PC2
// the same count, start and rate, for MDD the same times. Else `held`
// says what it holds instead.
bool holdsTheFrames(const WrapOptions& o, const WrapPlan& plan, std::size_t* points,
                    std::string* held) {
  std::string head, why;
  std::uint64_t size = 0;
  meshio::CacheHeader existing;
  if (!files::readFileHead(o.output, meshio::kMaxCacheHeaderBytes, &head, &size, &why) ||
      !meshio::readCacheHeader(head, size, plan.outputFormat, &existing, &why)) {
    *held = "no cache of these frames (" + why + ")";
    return false;
  }
  *points = existing.pointCount;
  meshio::CacheHeader wanted;
  if (meshio::makeCacheHeader(plan.outputFormat, existing.pointCount, plan.frames, o.fps, &wanted,
                              &why) &&
      existing.sampleCount == wanted.sampleCount &&
      (plan.outputFormat == CacheFormat::Pc2
           ? existing.start == wanted.start && existing.rate == wanted.rate
           : existing.times == wanted.times))
    return true;
  meshio::PointCache frames;
  frames.format = existing.format;
  frames.sampleCount = existing.sampleCount;
  frames.start = existing.start;
  frames.rate = existing.rate;
  frames.times = existing.times;
  std::vector<int> list;
  if (!meshio::cacheFrames(frames, o.fps, &list, &why))
    *held = "samples of no whole frames (" + why + ")";
  else if (list.empty())
    *held = "no frames";
  else
    *held = plural(list.size(), "frame", "frames") + ", " + meshio::compactFrameList(list);
  return false;
}

// Outputs against inputs and each other, and where they land; with
// --skip-existing, the frames whose output is there are left alone. A
// cache is one output: it is left alone only when it holds exactly the
// frames of the run (and, once the geometry is read, its vertex count).
bool checkFiles(const WrapOptions& o, WrapPlan* plan, Fault* fault) {
  files::PlanFault problem;
  if (!plan->files.check(&problem)) return fail(fault, exitStatusOf(problem), problem.message);
  plan->skip.assign(plan->frames.size(), false);
  if (!o.skipExisting) return true;
  if (!plan->outputIsCache) {
    for (std::size_t i = 0; i < plan->frames.size(); ++i)
      plan->skip[i] = plan->files.existed(plan->frameOutputs[i]);
    return true;
  }
  if (!plan->files.existed(plan->frameOutputs[0])) return true;
  std::string held;
  if (holdsTheFrames(o, *plan, &plan->cachePointsHeld, &held)) {
    plan->skip.assign(plan->frames.size(), true);
  } else {
    plan->notes.push_back(o.output + " holds " + held +
                          ", not the frames asked for: it is written again whole");
  }
  return true;
}

bool findSamples(const WrapOptions& o, WrapPlan* plan, Fault* fault) {
  plan->samples.assign(plan->frames.size(), 0);
  std::vector<int> missing;
  for (std::size_t i = 0; i < plan->frames.size(); ++i) {
    if (!meshio::findCacheSample(plan->driverCache, o.fps, plan->frames[i], &plan->samples[i]))
      missing.push_back(plan->frames[i]);
  }
  if (missing.empty()) return true;
  std::string list;
  for (std::size_t i = 0; i < missing.size() && i < 5; ++i)
    list += (i ? ", " : "") + std::to_string(missing[i]);
  if (missing.size() > 5) list += " and " + std::to_string(missing.size() - 5) + " more";
  return fail(fault, kExitInput,
              o.driver + ": no sample for " + (missing.size() == 1 ? "frame " : "frames ") + list +
                  " (" + plural(missing.size(), "frame", "frames") + " of --frames)");
}

// Every frame's driver before the bind, so a missing frame fails the run
// before anything is written.
bool checkDrivers(const WrapPlan& plan, Fault* fault) {
  std::vector<std::string> bad;
  std::string firstWhy;
  for (std::size_t i = 0; i < plan.driverPaths.size(); ++i) {
    if (plan.skip[i]) continue;
    std::string why;
    if (files::canRead(plan.driverPaths[i], &why)) continue;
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

// The plan, from the command line to every file checked; nothing but a
// driver cache that names the frames is read before the files are.
bool planWrap(const WrapOptions& o, WrapPlan* plan, Fault* fault) {
  if (!parseSettings(o, &plan->settings, fault) || !parseFrames(o, plan, fault)) return false;
  listInputs(o, plan);
  files::PlanFault problem;
  if (!plan->files.checkInputs(&problem))
    return fail(fault, exitStatusOf(problem), problem.message);
  if (plan->driverIsCache && !o.framesGiven && !framesFromCache(o, plan, fault)) return false;
  if (!listFrames(o, plan, fault) || !checkFiles(o, plan, fault)) return false;
  if (plan->driverIsCache &&
      ((!plan->cacheRead && !readDriverCache(o, plan, fault)) || !findSamples(o, plan, fault)))
    return false;
  return checkDrivers(*plan, fault);
}

struct WrapInputs {
  meshio::ObjFile rest;
  meshio::ObjFile geometry;
  std::vector<float> weights;
};

bool loadInputs(const WrapOptions& o, const WrapPlan& plan, WrapInputs* in, Fault* fault) {
  std::string error;
  if (!loadBindMeshes(o.restDriver, o.geometry, true, &in->rest, &in->geometry, fault))
    return false;
  if (!meshio::loadWeights(o.weights, in->geometry.mesh.vertexCount(), o.geometry, &in->weights,
                           &error))
    return fail(fault, kExitInput, error);
  // Said now, not after every frame has been evaluated.
  for (const auto& [option, asked] : {std::pair<const char*, bool>{"--preview ", plan.preview},
                                      {"--stretch ", !o.stretch.empty()}})
    if (asked && in->geometry.mesh.faceCounts.empty())
      return fail(fault, kExitInput, option + o.geometry + ": the mesh has no faces to draw");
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
  if (!plan->outputIsCache || plan->skip.empty() || !plan->skip[0]) return true;
  const std::size_t vertices = in.geometry.mesh.vertexCount();
  if (plan->cachePointsHeld == vertices) {
    plan->notes.push_back(o.output + " holds the frames asked for already: left as it is");
    return true;
  }
  plan->notes.push_back(o.output + " holds " + plural(plan->cachePointsHeld, "point", "points") +
                        " a frame, not the " + plural(vertices, "vertex", "vertices") + " of " +
                        o.geometry + ": it is written again whole");
  plan->skip.assign(plan->frames.size(), false);
  return checkDrivers(*plan, fault);
}

// A relative `mtllib` name resolves from the file's folder, so frames
// written elsewhere name their materials again from theirs (absolutely,
// when the frames go to several folders).
void relocateMaterials(const WrapOptions& o, const WrapPlan& plan, WrapInputs* in,
                       session::Console& console) {
  if (plan.outputIsCache) return;
  const std::string first = files::directoryOf(plan.files.outputs()[plan.frameOutputs[0]].path);
  bool oneFolder = true;
  for (std::size_t id : plan.frameOutputs)
    oneFolder = oneFolder && files::directoryOf(plan.files.outputs()[id].path) == first;
  const std::string from = files::directoryOf(o.geometry);
  std::vector<std::pair<std::string, std::string>> renamed;
  meshio::renameMaterialLibraries(&in->geometry.layout, [&](std::string_view name) {
    std::string to = meshio::relocatedPath(name, from, oneFolder ? &first : nullptr);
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

// One warning for vertices the node can only carry along, not turn.
bool warnOfDegenerateBinding(const WrapOptions& o, const WrapPlan& plan, const WrapInputs& in,
                             session::Console& console, Fault* fault) {
  const WrapSettings& s = plan.settings;
  session::DegenerateBinding degenerate;
  std::string error;
  if (!session::findDegenerateBinding(
          in.rest.mesh, session::toMatrix(s.restDriverMatrix), in.geometry.mesh.points,
          bindQueryMatrix(s.useTransform, s.geometryMatrix), &degenerate, &error))
    return fail(fault, kExitInput, o.restDriver + ": " + error);
  if (degenerate.vertices > 0)
    console.warning(plural(degenerate.vertices, "vertex is", "vertices are") + " bound to " +
                    plural(degenerate.triangles, "triangle", "triangles") + " of zero area in " +
                    o.restDriver + ", which cannot turn them");
  return true;
}

// The plug-in loaded, its node given the rest driver and the settings.
std::unique_ptr<session::DeformerNode> setUpNode(const WrapOptions& o, const WrapPlan& plan,
                                                 WrapInputs* in, Fault* fault) {
  const WrapSettings& s = plan.settings;
  std::string error = plan.pluginError;
  std::shared_ptr<session::DeformerPlugin> plugin =
      plan.plugin.empty() ? nullptr : session::DeformerPlugin::load(plan.plugin, &error);
  std::unique_ptr<session::DeformerNode> node =
      plugin ? session::DeformerNode::create(plugin, &error) : nullptr;
  if (!node) {
    fail(fault, kExitPlugin, error);
    return nullptr;
  }
  if (!node->connectRest(in->rest.mesh, session::toMatrix(s.restDriverMatrix), &error)) {
    fail(fault, kExitInput, o.restDriver + ": " + error);
    return nullptr;
  }
  if (!node->configure(s.useTransform, s.autoRebind, s.envelope, std::move(in->weights), &error)) {
    fail(fault, kExitPlugin, error);
    return nullptr;
  }
  return node;
}

// A cache output's header, which the geometry's vertex count completes.
bool makeOutputHeader(const WrapOptions& o, const WrapPlan& plan, const WrapInputs& in,
                      meshio::CacheHeader* header, Fault* fault) {
  std::string error;
  if (plan.outputIsCache &&
      !meshio::makeCacheHeader(plan.outputFormat, in.geometry.mesh.vertexCount(), plan.frames,
                               o.fps, header, &error))
    return fail(fault, kExitUsage, "--output " + o.output + ": " + error);
  return true;
}

// The frames' sink: one OBJ file each, or one cache, opened now.
std::unique_ptr<session::FrameSink> makeSink(const WrapPlan& plan, const meshio::ObjWriter& writer,
                                             meshio::CacheHeader header,
                                             session::WrittenFrames* written, Fault* fault) {
  if (!plan.outputIsCache) {
    std::vector<files::PlannedOutput> outputs;
    for (std::size_t id : plan.frameOutputs) outputs.push_back(plan.files.output(id));
    return std::make_unique<session::ObjFrameFiles>(writer, std::move(outputs), written);
  }
  auto cache = std::make_unique<session::CacheFile>(plan.files.output(plan.frameOutputs[0]),
                                                    std::move(header), plan.frames, written);
  // A cache left alone is not opened, so it is not replaced.
  std::string error;
  if (!plan.skip[0] && !cache->open(&error)) {
    fail(fault, kExitOutput, error);
    return nullptr;
  }
  return cache;
}

// Draws the frames the recorder kept, if it was asked for.
int writePreview(const WrapOptions& o, const WrapPlan& plan, const preview::PreviewRecorder* sheet,
                 session::Console& console) {
  if (!sheet) return kExitSuccess;
  if (sheet->size() == 0) {
    console.warning("no frame was evaluated, so no preview was drawn");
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
  if (o.stretch.empty()) return kExitSuccess;
  if (stretch->empty()) {
    console.warning("no frame was evaluated, so no stretch was drawn");
    return kExitSuccess;
  }
  const WrapSettings& s = plan.settings;
  std::string error;
  if (!stretch->writePicture(plan.files.output(plan.stretchOutput),
                             s.useTransform ? s.geometryMatrix : nullptr,
                             s.useTransform ? s.driverMatrix : nullptr, &error)) {
    console.error(error);
    return kExitOutput;
  }
  console.note("skerrow: wrote " + o.stretch + ": the rest pose and the frame that stretched most");
  return kExitSuccess;
}

// The frames the run wrote and skipped, and every file it wrote.
nlohmann::json writtenFiles(const WrapOptions& o, const WrapPlan& plan,
                            const session::WrittenFrames& written, bool drawn) {
  std::vector<int> frames = written.frames(), skipped;
  std::sort(frames.begin(), frames.end());
  std::vector<std::string> paths;
  for (std::size_t i = 0; i < plan.frames.size(); ++i) {
    if (plan.skip[i]) skipped.push_back(plan.frames[i]);
    const bool done = std::binary_search(frames.begin(), frames.end(), plan.frames[i]);
    if (done && !plan.outputIsCache)
      paths.push_back(plan.files.outputs()[plan.frameOutputs[i]].path);
  }
  if (plan.outputIsCache && !frames.empty()) paths.push_back(o.output);
  if (plan.preview && drawn) paths.push_back(o.preview);
  if (!o.stretch.empty() && drawn) paths.push_back(o.stretch);
  return {{"frames", frames}, {"skipped", skipped}, {"files", paths}};
}

// Writes the report, if it was asked for: the stretch and what was written.
int writeReport(const WrapOptions& o, const WrapPlan& plan, const RunStretch* stretch,
                std::size_t vertices, const session::WrittenFrames& written,
                session::Console& console) {
  if (o.report.empty()) return kExitSuccess;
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

// What a run would read and write, a line per kind of output, for --check.
std::vector<std::string> describePlan(const WrapOptions& o, const WrapPlan& plan,
                                      const WrapInputs& in) {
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
                  "; plug-in " + plan.plugin);
  const auto& outputs = plan.files.outputs();
  if (plan.outputIsCache) {
    const bool there = plan.files.existed(plan.frameOutputs[0]);
    lines.push_back("--output " + o.output + ": " +
                    (plan.outputFormat == CacheFormat::Pc2 ? "a PC2" : "an MDD") +
                    " cache of every frame; " +
                    (skipped == frames ? "there already with these frames, left alone"
                     : there           ? "there already, replaced whole"
                                       : "new"));
  } else {
    std::size_t there = 0;
    for (std::size_t id : plan.frameOutputs) there += plan.files.existed(id) ? 1 : 0;
    std::string line = "--output: " + plural(frames, "OBJ file", "OBJ files") + ", " +
                       outputs[plan.frameOutputs.front()].path +
                       (frames > 1 ? " to " + outputs[plan.frameOutputs.back()].path : "") + "; " +
                       std::to_string(frames - skipped) + " to write";
    if (skipped > 0) line += ", " + std::to_string(skipped) + " left alone (there already)";
    if (there > skipped)
      line += ", " + std::to_string(there - skipped) + " of them replacing files";
    lines.push_back(line);
  }
  if (plan.preview) {
    const std::vector<std::size_t> shown = preview::spreadFrames(frames, plan.skip, 3);
    std::vector<int> shownFrames;
    for (std::size_t i : shown) shownFrames.push_back(plan.frames[i]);
    lines.push_back("--preview " + o.preview + ": a picture of " +
                    (shownFrames.empty() ? std::string("no frame")
                                         : plural(shownFrames.size(), "frame", "frames") + " (" +
                                               meshio::compactFrameList(shownFrames) + ")") +
                    (plan.files.existed(plan.previewOutput) ? ", replacing a file" : ""));
  }
  const struct {
    const char* option;
    const std::string& path;
    std::size_t output;
    const char* what;
  } measures[] = {
      {"--stretch ", o.stretch, plan.stretchOutput, "a picture of the stretch of the run"},
      {"--report ", o.report, plan.reportOutput, "a JSON report of the stretch of every frame"}};
  for (const auto& m : measures)
    if (!m.path.empty())
      lines.push_back(m.option + m.path + ": " + m.what +
                      (plan.files.existed(m.output) ? ", replacing a file" : ""));
  return lines;
}

}  // namespace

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
                   "Frames to evaluate, in order: N, A-B, A-BxSTEP, or a comma-separated list of "
                   "these (negative frames allowed); with a driver cache, default every sample")
      ->each([o](const std::string&) { o->framesGiven = true; })
      ->type_name("LIST");
  wrap->add_option("--envelope", o->envelope, "Blend of the deformation")
      ->type_name("X")
      ->capture_default_str();
  wrap->add_option("--weights", o->weights,
                   "Whitespace-separated weights, one per geometry vertex (default all 1)")
      ->type_name("FILE");
  addUseTransformOption(wrap, &o->useTransform);
  wrap->add_option("--auto-rebind", o->autoRebind,
                   "Bind again at every evaluation (the same result within a run, only slower)")
      ->check(CLI::IsMember({"on", "off"}).description(""))
      ->type_name("on|off")
      ->capture_default_str();
  addMatrixOption(wrap, "--geometry-matrix", &o->geometryMatrix, "Geometry's");
  addMatrixOption(wrap, "--driver-matrix", &o->driverMatrix, "Driver's");
  addMatrixOption(wrap, "--rest-driver-matrix", &o->restDriverMatrix, "Rest driver's");
  wrap->add_option("--plugin", o->plugin,
                   "Plug-in library (default: skerrowDeformer.so beside the program, then in "
                   "../lib)")
      ->type_name("PATH");
  wrap->add_option("--normals", o->normals,
                   "rotate: keep the file's vn lines and normal indices, each normal turned "
                   "with the surface around the corners that use it; drop: leave vn lines and "
                   "normal indices out")
      ->check(CLI::IsMember({"rotate", "drop"}).description(""))
      ->type_name("rotate|drop")
      ->capture_default_str();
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

int runWrap(const WrapOptions& o) {
  const auto start = std::chrono::steady_clock::now();
  session::Console console(o.quiet);
  session::WrittenFrames written;
  const files::StopNote stopNote([&written] { return written.describe(); });
  const ThreadLimit threads(o.threads);
  WrapPlan plan;
  WrapInputs in;
  meshio::CacheHeader header;
  Fault fault;
  if (!planWrap(o, &plan, &fault) || !loadInputs(o, plan, &in, &fault) ||
      !settleCacheSkip(o, &plan, in, &fault) || !makeOutputHeader(o, plan, in, &header, &fault)) {
    console.error(fault.message);
    return fault.status;
  }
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
  std::unique_ptr<session::DriverFrames> source;
  if (plan.driverIsCache)
    source = std::make_unique<session::CacheDriverFrames>(plan.driverCache, plan.samples);
  else
    source = std::make_unique<session::ObjDriverFrames>(plan.driverPaths, plan.frames, in.rest.mesh,
                                                        o.restDriver, &console);
  if (o.check) {
    // Every frame's driver read as the run would read it.
    std::vector<double> points;
    std::string error;
    for (std::size_t i = 0; i < plan.frames.size(); ++i) {
      if (plan.skip[i] || source->load(i, &points, &error)) continue;
      console.error(error);
      return kExitInput;
    }
    for (const std::string& line : describePlan(o, plan, in))
      console.note("skerrow: check: " + line);
    console.note("skerrow: check: the run is ready; nothing was written");
    return kExitSuccess;
  }
  const meshio::ObjWriter writer(in.geometry, plan.settings.normals);
  std::unique_ptr<session::FrameSink> sink =
      makeSink(plan, writer, std::move(header), &written, &fault);
  if (!sink) {
    console.error(fault.message);
    return fault.status;
  }

  session::FrameLoop loop;
  loop.frames = plan.frames;
  loop.skip = plan.skip;
  loop.driverTopology = &in.rest.mesh;
  loop.driverMatrix = session::toMatrix(plan.settings.driverMatrix);
  loop.geometryMatrix = session::toMatrix(plan.settings.geometryMatrix);
  loop.geometry = &in.geometry.mesh.points;
  loop.framed = plan.framed;
  loop.source = source.get();
  loop.sink = sink.get();
  loop.written = &written;
  // The preview sees both meshes where the node does. Its topology is
  // tens of megabytes for a dense mesh, so it is made only when asked for.
  std::unique_ptr<preview::PreviewRecorder> sheet;
  std::vector<std::size_t> shown;
  if (plan.preview) {
    sheet = std::make_unique<preview::PreviewRecorder>(in.geometry.mesh, &in.rest.mesh);
    if (plan.settings.useTransform)
      sheet->setMatrices(plan.settings.geometryMatrix, plan.settings.driverMatrix);
    shown = preview::spreadFrames(plan.frames.size(), plan.skip, 3);
    loop.onFrame = [&](const session::FrameView& frame) {
      if (std::find(shown.begin(), shown.end(), frame.index) != shown.end())
        sheet->add("frame " + std::to_string(frame.frame), *frame.deformed, frame.driver);
    };
  }

  // Each vertex's worst stretch, folded in as the frames come.
  std::unique_ptr<RunStretch> stretch;
  if (!o.stretch.empty() || !o.report.empty()) {
    stretch = std::make_unique<RunStretch>(in.geometry.mesh, in.rest.mesh, !o.stretch.empty());
    loop.onFrame = [&stretch, before = std::move(loop.onFrame)](const session::FrameView& frame) {
      if (before) before(frame);
      stretch->add(frame);
    };
  }

  session::FrameLoopReport report;
  const session::LoopFault loopFault = session::runFrameLoop(*node, loop, console, &report);
  if (loopFault != session::LoopFault::None) return exitStatusOf(loopFault);
  if (const int status = writePreview(o, plan, sheet.get(), console)) return status;
  if (const int status = writeStretch(o, plan, stretch.get(), console)) return status;
  std::string summary = "skerrow: " + session::summaryLine(report, in.geometry.mesh.vertexCount(),
                                                           session::elapsedMilliseconds(start));
  if (report.written > 0) {
    summary += "; bind + first evaluation " + session::milliseconds(report.evaluations.first());
    if (report.written > 1)
      summary += ", median frame " + session::milliseconds(report.frames.medianAfterFirst());
  }
  if (stretch && !stretch->empty()) summary += "; " + stretch->summary();
  console.note(summary);
  return writeReport(o, plan, stretch.get(), in.geometry.mesh.vertexCount(), written, console);
}

}  // namespace skerrow::app

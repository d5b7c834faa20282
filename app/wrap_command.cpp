// skerrow wrap: deforms a geometry file by a driver, once or per frame.

#include <tbb/global_control.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

#include "bind_check.h"
#include "commands.h"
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

namespace {

// Option values, checked before any file is read, and what they make of
// the run: its frames and the files each reads and writes.
struct WrapPlan {
  float envelope = 1.0f;
  bool useTransform = true;
  bool autoRebind = false;
  NormalsMode normals = NormalsMode::Rotate;
  double geometryMatrix[4][4] = {{1, 0, 0, 0}, {0, 1, 0, 0}, {0, 0, 1, 0}, {0, 0, 0, 1}};
  double driverMatrix[4][4] = {{1, 0, 0, 0}, {0, 1, 0, 0}, {0, 0, 1, 0}, {0, 0, 0, 1}};
  double restDriverMatrix[4][4] = {{1, 0, 0, 0}, {0, 1, 0, 0}, {0, 0, 1, 0}, {0, 0, 0, 1}};
  bool framed = false;       // --frames given, or the frames of a driver cache
  bool framesKnown = false;  // false until a driver cache without --frames is read
  bool driverIsCache = false;
  bool outputIsCache = false;
  CacheFormat driverFormat = CacheFormat::Pc2;
  CacheFormat outputFormat = CacheFormat::Pc2;
  FramePattern driver;
  FramePattern output;
  std::vector<int> frames;
  std::vector<std::string> driverPaths;  // one per frame (OBJ driver)
  std::vector<std::string> outputPaths;  // one per frame, or the cache alone
  std::vector<bool> skip;                // one per frame
  PointCache driverCache;
  std::vector<std::size_t> samples;  // the driver cache's sample of each frame
};

// A matrix the node can place meshes with: affine, and invertible.
bool checkMatrix(const double m[4][4], std::string* why) {
  for (int r = 0; r < 4; ++r)
    for (int c = 0; c < 4; ++c)
      if (!std::isfinite(m[r][c])) {
        *why = "the numbers must be finite";
        return false;
      }
  if (m[0][3] != 0.0 || m[1][3] != 0.0 || m[2][3] != 0.0 || m[3][3] != 1.0) {
    *why = "the last column must be 0 0 0 1 (the translation goes in the last row)";
    return false;
  }
  const double det = m[0][0] * (m[1][1] * m[2][2] - m[1][2] * m[2][1]) -
                     m[0][1] * (m[1][0] * m[2][2] - m[1][2] * m[2][0]) +
                     m[0][2] * (m[1][0] * m[2][1] - m[1][1] * m[2][0]);
  // Against the rows' lengths, so a uniformly tiny scale still passes.
  double bound = 1.0;
  for (int r = 0; r < 3; ++r)
    bound *= std::sqrt(m[r][0] * m[r][0] + m[r][1] * m[r][1] + m[r][2] * m[r][2]);
  if (bound == 0.0 || !(std::fabs(det) > 1e-12 * bound)) {
    *why = "the upper 3x3 cannot be inverted";
    return false;
  }
  return true;
}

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
  plan->normals = o.normals == "drop" ? NormalsMode::Drop : NormalsMode::Rotate;
  const struct {
    const char* option;
    const std::string& text;
    double (*matrix)[4];
  } matrices[] = {{"--geometry-matrix", o.geometryMatrix, plan->geometryMatrix},
                  {"--driver-matrix", o.driverMatrix, plan->driverMatrix},
                  {"--rest-driver-matrix", o.restDriverMatrix, plan->restDriverMatrix}};
  for (const auto& m : matrices) {
    std::string why;
    if (!m.text.empty() && (!parseMatrix(m.text, m.matrix, &why) || !checkMatrix(m.matrix, &why))) {
      *error = std::string(m.option) + ": " + why;
      return false;
    }
  }

  plan->driverIsCache = cacheFormatOf(o.driver, &plan->driverFormat);
  plan->outputIsCache = cacheFormatOf(o.output, &plan->outputFormat);
  plan->framed = !o.frames.empty() || plan->driverIsCache;
  std::string why;
  if (!o.frames.empty() && !parseFrameList(o.frames, &plan->frames, &why)) {
    *error = "--frames " + why;
    return false;
  }
  const struct {
    const char* option;
    const std::string& text;
    bool isCache;
    FramePattern* pattern;
  } names[] = {{"--driver", o.driver, plan->driverIsCache, &plan->driver},
               {"--output", o.output, plan->outputIsCache, &plan->output}};
  for (const auto& n : names) {
    if (!plan->framed) continue;  // one frame: names are taken as they are
    if (!parseFramePattern(n.text, n.pattern, &why)) {
      *error = std::string(n.option) + " " + why;
      return false;
    }
    if (n.isCache && n.pattern->hasFrameField()) {
      *error = std::string(n.option) + " " + quote(n.text) +
               ": a point cache holds every frame, so its name takes no frame number";
      return false;
    }
    if (!n.isCache && !n.pattern->hasFrameField()) {
      *error = std::string(n.option) + " " + quote(n.text) +
               " has no frame number field ('#', '%d' or '%0Nd') for the frames";
      return false;
    }
  }
  if (!plan->framed) plan->frames = {1};
  plan->framesKnown = !plan->driverIsCache || !o.frames.empty();
  return true;
}

// The frames are known: the files each one reads and writes.
bool expandFrames(const WrapOptions& o, WrapPlan* plan, std::string* error) {
  if (plan->outputIsCache && plan->outputFormat == CacheFormat::Pc2) {
    std::string why;
    if (!framesFitPc2(plan->frames, &why)) {
      *error = "--output " + o.output + ": " + why;
      return false;
    }
  }
  plan->driverPaths.clear();
  plan->outputPaths.clear();
  for (int frame : plan->frames) {
    if (!plan->driverIsCache)
      plan->driverPaths.push_back(plan->framed ? plan->driver.expand(frame) : o.driver);
    if (!plan->outputIsCache)
      plan->outputPaths.push_back(plan->framed ? plan->output.expand(frame) : o.output);
  }
  if (plan->outputIsCache) plan->outputPaths = {o.output};
  return true;
}

// A driver cache: read whole, checked, and each frame of the run found in it.
bool readDriverCache(const WrapOptions& o, WrapPlan* plan, std::string* error) {
  std::string bytes;
  std::string why;
  if (!readFile(o.driver, &bytes, &why)) {
    *error = o.driver + ": cannot read: " + why;
    return false;
  }
  if (!readPointCache(bytes, plan->driverFormat, &plan->driverCache, &why)) {
    *error = o.driver + ": " + why;
    return false;
  }
  if (plan->framesKnown) return true;
  if (!cacheFrames(plan->driverCache, o.fps, &plan->frames, &why)) {
    *error = o.driver + ": " + why;
    return false;
  }
  if (plan->frames.empty()) {
    *error = o.driver + ": the cache has no samples";
    return false;
  }
  plan->framesKnown = true;
  return true;
}

bool findSamples(const WrapOptions& o, WrapPlan* plan, std::string* error) {
  plan->samples.assign(plan->frames.size(), 0);
  std::vector<int> missing;
  for (std::size_t i = 0; i < plan->frames.size(); ++i) {
    if (!findCacheSample(plan->driverCache, o.fps, plan->frames[i], &plan->samples[i]))
      missing.push_back(plan->frames[i]);
  }
  if (missing.empty()) return true;
  std::string list;
  for (std::size_t i = 0; i < missing.size() && i < 5; ++i)
    list += (i ? ", " : "") + std::to_string(missing[i]);
  if (missing.size() > 5) list += " and " + std::to_string(missing.size() - 5) + " more";
  *error = o.driver + ": no sample for " + (missing.size() == 1 ? "frame " : "frames ") + list +
           " (" + counted(missing.size(), "frame", "frames") + " of --frames)";
  return false;
}

// Every output against every input, by the file each names.
bool checkClashes(const WrapOptions& o, const WrapPlan& plan, std::string* error) {
  std::unordered_map<FileIdentity, std::pair<const char*, std::string>, FileIdentityHash> inputs;
  const auto add = [&](const char* option, const std::string& path) {
    if (!path.empty()) inputs.emplace(identifyFile(path), std::make_pair(option, path));
  };
  add("--rest-driver", o.restDriver);
  add("--geometry", o.geometry);
  add("--weights", o.weights);
  if (plan.driverIsCache) add("--driver", o.driver);
  for (const std::string& path : plan.driverPaths) add("--driver", path);
  std::string unused;
  add("--plugin", o.plugin.empty() ? findPlugin(&unused) : o.plugin);
  std::vector<std::string> outputs = plan.outputPaths;
  if (outputs.empty()) outputs.push_back(o.output);  // frames not known yet
  std::unordered_map<FileIdentity, std::string, FileIdentityHash> written;
  for (const std::string& path : outputs) {
    const FileIdentity target = identifyFile(path);
    const auto found = inputs.find(target);
    if (found != inputs.end()) {
      *error = "--output " + path + " is the input " + found->second.first + " " +
               found->second.second + "; an input is never overwritten";
      return false;
    }
    // Else the later frame would silently replace the earlier one.
    const auto earlier = written.emplace(target, path);
    if (!earlier.second) {
      *error = "--output " + path + " is the same file as " + earlier.first->second +
               "; every frame needs a file of its own";
      return false;
    }
  }
  return true;
}

// Existing outputs must be regular files; with --skip-existing they are
// left alone.
bool checkOutputs(const WrapOptions& o, WrapPlan* plan, std::string* error) {
  plan->skip.assign(plan->frames.size(), false);
  for (std::size_t i = 0; i < plan->outputPaths.size(); ++i) {
    const std::string& path = plan->outputPaths[i];
    std::string why;
    if (!isReplaceable(path, &why)) {
      *error =
          path + ": cannot write: " +
          (why.rfind("a ", 0) == 0 ? "it is " + why + ", not a regular file; left as it is" : why);
      return false;
    }
    if (!o.skipExisting || !identifyFile(path).exists) continue;
    if (plan->outputIsCache)
      plan->skip.assign(plan->frames.size(), true);
    else
      plan->skip[i] = true;
  }
  return true;
}

// Every frame's driver before the bind, so a missing frame fails the run
// before anything is written.
bool checkDrivers(const WrapPlan& plan, std::string* error) {
  std::vector<std::string> bad;
  std::string firstWhy;
  for (std::size_t i = 0; i < plan.driverPaths.size(); ++i) {
    if (plan.skip[i]) continue;
    std::string why;
    if (canRead(plan.driverPaths[i], &why)) continue;
    if (bad.empty()) firstWhy = why;
    bad.push_back(plan.driverPaths[i]);
  }
  if (bad.empty()) return true;
  if (bad.size() == 1) {
    *error = bad[0] + ": cannot read: " + firstWhy;
    return false;
  }
  std::string list;
  for (std::size_t i = 0; i < bad.size() && i < 5; ++i) list += (i ? ", " : "") + bad[i];
  if (bad.size() > 5) list += " and " + std::to_string(bad.size() - 5) + " more";
  *error = std::to_string(bad.size()) + " driver frames cannot be read: " + list + " (" + bad[0] +
           ": " + firstWhy + ")";
  return false;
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
    *error = path + ": " + counted(weights->size(), "weight", "weights") + " for the " +
             counted(vertices, "vertex", "vertices") + " of " + geometry;
    return false;
  }
  return true;
}

}  // namespace

int runWrap(const WrapOptions& options) {
  const auto start = std::chrono::steady_clock::now();
  Console console(options.quiet);
  std::unique_ptr<tbb::global_control> threads;
  if (options.threads > 0) {
    threads = std::make_unique<tbb::global_control>(tbb::global_control::max_allowed_parallelism,
                                                    static_cast<std::size_t>(options.threads));
  }
  WrapPlan plan;
  std::string error;
  // Nothing is read before every output is known not to be an input.
  if (!planWrap(options, &plan, &error) ||
      (plan.framesKnown && !expandFrames(options, &plan, &error)) ||
      !checkClashes(options, plan, &error)) {
    console.error(error);
    return kExitUsage;
  }
  if (plan.driverIsCache) {
    if (!readDriverCache(options, &plan, &error)) {
      console.error(error);
      return kExitInput;
    }
    // Frames taken from the cache name the outputs only now.
    if (plan.outputPaths.empty() &&
        (!expandFrames(options, &plan, &error) || !checkClashes(options, plan, &error))) {
      console.error(error);
      return kExitUsage;
    }
    if (!findSamples(options, &plan, &error)) {
      console.error(error);
      return kExitInput;
    }
  }
  if (!checkOutputs(options, &plan, &error)) {
    console.error(error);
    return kExitOutput;
  }
  if (!options.preview.empty()) {
    std::vector<std::string> files = plan.driverPaths;
    files.insert(files.end(), plan.outputPaths.begin(), plan.outputPaths.end());
    files.insert(files.end(),
                 {options.restDriver, options.geometry, options.weights, options.driver});
    if (const int fault = checkPictureTarget(options.preview, files, &error)) {
      console.error("--preview " + error);
      return fault;
    }
  }
  if (!checkDrivers(plan, &error)) {
    console.error(error);
    return kExitInput;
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
  // Said now, not after every frame has been evaluated.
  if (!options.preview.empty() && geometry.mesh.faceCounts.empty()) {
    console.error("--preview " + options.geometry + ": the mesh has no faces to draw");
    return kExitInput;
  }
  if (plan.driverIsCache && plan.driverCache.pointCount != rest.mesh.vertexCount()) {
    console.error(options.driver + ": " + counted(plan.driverCache.pointCount, "point", "points") +
                  " per sample, but the rest driver " + options.restDriver + " has " +
                  counted(rest.mesh.vertexCount(), "vertex", "vertices"));
    return kExitInput;
  }
  const std::size_t vertices = geometry.mesh.vertexCount();
  CacheHeader header;
  if (plan.outputIsCache &&
      !makeCacheHeader(plan.outputFormat, vertices, plan.frames, options.fps, &header, &error)) {
    console.error("--output " + options.output + ": " + error);
    return kExitUsage;
  }
  const MMatrix geometryMatrix = toMatrix(plan.geometryMatrix);
  const MMatrix driverMatrix = toMatrix(plan.driverMatrix);
  const MMatrix restMatrix = toMatrix(plan.restDriverMatrix);

  DegenerateBinding degenerate;
  if (!findDegenerateBinding(rest.mesh, restMatrix, geometry.mesh.points,
                             plan.useTransform ? geometryMatrix : MMatrix(), &degenerate, &error)) {
    console.error(options.restDriver + ": " + error);
    return kExitInput;
  }
  if (degenerate.vertices > 0) {
    console.warning(counted(degenerate.vertices, "vertex is", "vertices are") + " bound to " +
                    counted(degenerate.triangles, "triangle", "triangles") + " of zero area in " +
                    options.restDriver + ", which cannot turn them");
  }

  std::unique_ptr<DeformerSession> session = DeformerSession::open(options.plugin, &error);
  if (!session) {
    console.error(error);
    return kExitPlugin;
  }
  if (!session->connectMesh("rest_affector_mesh", rest.mesh, restMatrix, &error)) {
    console.error(options.restDriver + ": " + error);
    return kExitInput;
  }
  if (!session->configure(plan.useTransform, plan.autoRebind, plan.envelope, std::move(weights),
                          &error)) {
    console.error(error);
    return kExitPlugin;
  }

  FrameLoop loop;
  loop.frames = plan.frames;
  loop.skip = plan.skip;
  loop.driverTopology = &rest.mesh;
  loop.driverMatrix = driverMatrix;
  loop.geometryMatrix = geometryMatrix;
  loop.geometry = &geometry.mesh.points;
  loop.framed = plan.framed;
  loop.describe = [&](std::size_t index) {
    return plan.outputIsCache ? options.output : plan.outputPaths[index];
  };
  loop.loadDriver = [&](int, std::size_t index, std::vector<double>* points, std::string* why) {
    if (plan.driverIsCache) {
      const float* sample = plan.driverCache.sample(plan.samples[index]);
      points->assign(sample, sample + 3 * plan.driverCache.pointCount);
      return true;
    }
    ObjFile driver;
    const std::string& path = plan.driverPaths[index];
    if (!loadObj(path, false, &driver, why)) return false;
    if (driver.mesh.vertexCount() != rest.mesh.vertexCount()) {
      *why = path + ": " + counted(driver.mesh.vertexCount(), "vertex", "vertices") +
             ", but the rest driver " + options.restDriver + " has " +
             std::to_string(rest.mesh.vertexCount());
      return false;
    }
    points->swap(driver.mesh.points);
    return true;
  };
  const ObjWriter writer(geometry, plan.normals);
  ObjFrameFiles objFiles(writer);
  CacheFile cache;
  const bool writeCache =
      plan.outputIsCache && !(options.skipExisting && !plan.skip.empty() && plan.skip[0]);
  if (writeCache && !cache.open(options.output, header, &error)) {
    console.error(error);
    return kExitOutput;
  }
  // Formatting runs beside the writing of the frame before.
  loop.prepare = [&](const FrameView& frame, std::string* why) {
    if (plan.outputIsCache) return cache.prepare(*frame.deformed, frame.slot, why);
    objFiles.prepare(*frame.deformed, frame.slot);
    return true;
  };
  loop.write = [&](const FrameView& frame, std::string* why) {
    if (plan.outputIsCache) return cache.write(frame.slot, why);
    return objFiles.write(plan.outputPaths[frame.index], frame.frame, frame.slot, why);
  };

  // The preview sees both meshes where the node does. Its topology is
  // tens of megabytes for a dense mesh, so it is made only when asked for.
  std::unique_ptr<PreviewRecorder> preview;
  std::vector<std::size_t> shown;
  if (!options.preview.empty()) {
    preview = std::make_unique<PreviewRecorder>(geometry.mesh, &rest.mesh);
    if (plan.useTransform) preview->setMatrices(geometryMatrix.matrix, driverMatrix.matrix);
    shown = spreadFrames(plan.frames.size(), plan.skip, 3);
    loop.onFrame = [&](const FrameView& frame) {
      if (std::find(shown.begin(), shown.end(), frame.index) != shown.end())
        preview->add("frame " + std::to_string(frame.frame), *frame.deformed, frame.driver);
    };
  }

  FrameLoopReport report;
  const int status = runFrameLoop(*session, loop, console, &report);
  if (status != kExitSuccess) return status;
  if (writeCache && !cache.finish(plan.frames, &error)) {
    console.error(error);
    return kExitOutput;
  }
  if (preview) {
    if (preview->size() == 0) {
      console.warning("no frame was evaluated, so no preview was drawn");
    } else if (!preview->write(options.preview, PreviewLayout{384, 384, 3}, &error)) {
      console.error(error);
      return kExitOutput;
    } else {
      console.note("skerrow: wrote " + options.preview + ": " +
                   counted(preview->size(), "frame", "frames") + " with the driver over each");
    }
  }
  std::string summary = "skerrow: " + summaryLine(report, vertices, elapsedMilliseconds(start));
  if (report.written > 0) {
    summary += "; bind + first evaluation " + milliseconds(report.evaluations.first());
    if (report.written > 1)
      summary += ", median frame " + milliseconds(report.frames.medianAfterFirst());
  }
  console.note(summary);
  return kExitSuccess;
}

}  // namespace skerrow::app

#pragma once
// The plan of a wrap run: what its options say and every file it reads and
// writes, made and checked by wrap_command.cpp before anything is read, and
// carried out by wrap_run.cpp.

#include <cstddef>
#include <string>
#include <vector>

#include "app/bind_options.h"
#include "app/command.h"
#include "app/wrap_command.h"
#include "files/file_plan.h"
#include "meshio/frames.h"
#include "meshio/obj_writer.h"
#include "meshio/point_cache.h"
#include "session/node_setup.h"

namespace skerrow::app {

// The run: its frames and every file it reads and writes.
struct WrapPlan {
  // What the option values say of the binding and the deformation,
  // checked before any file is read.
  session::WrapSettings settings;
  meshio::NormalsMode normals = meshio::NormalsMode::Rotate;  // of the OBJ frames written
  bool framed = false;  // --frames given, or the frames of a driver cache
  bool driverIsCache = false;
  bool outputIsCache = false;
  meshio::CacheFormat driverFormat = meshio::CacheFormat::Pc2;
  meshio::CacheFormat outputFormat = meshio::CacheFormat::Pc2;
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

// The plan, from the command line to every file checked; nothing but a
// driver cache that names the frames is read before the files are.
bool planWrap(const WrapOptions& o, WrapPlan* plan, Fault* fault);

// Every frame's driver that the run reads, before the bind, so that a
// missing frame fails the run before anything is written.
bool checkDrivers(const WrapPlan& plan, Fault* fault);

}  // namespace skerrow::app

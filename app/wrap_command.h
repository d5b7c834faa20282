#pragma once
// skerrow wrap: deforms a geometry file by a driver, once or per frame.

#include <string>

#include "meshio/point_cache.h"

namespace CLI {
class App;
}

namespace skerrow::app {

struct WrapOptions {
  std::string restDriver;
  std::string driver;
  std::string geometry;
  std::string output;
  std::string frames;
  bool framesGiven = false;  // else one evaluation (or every sample of a driver cache)
  std::string envelope = "1";
  std::string weights;
  std::string useTransform = "on";
  std::string autoRebind = "off";  // the geometry and rest driver stay fixed in a run
  std::string normals = "rotate";
  bool skipExisting = false;
  bool check = false;  // plan and check everything, write nothing
  int threads = 0;     // 0: all cores
  double fps = meshio::kDefaultFps;
  std::string geometryMatrix;
  std::string driverMatrix;
  std::string restDriverMatrix;
  std::string plugin;
  std::string preview;         // a PNG of the first, middle and last frames evaluated
  std::string stretch;         // a PNG of the geometry coloured by its worst stretch
  std::string report;          // JSON of the run's stretch per frame and its files
  bool smooth = false;         // the node's output smoothed across its seams
  std::string smoothStrength;  // empty: the default strength
  bool quiet = false;
};

// Adds the subcommand and its options, filled into `options` when parsed.
CLI::App* addWrapCommand(CLI::App& app, WrapOptions* options);

int runWrap(const WrapOptions& options);

}  // namespace skerrow::app

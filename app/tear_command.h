#pragma once
// skerrow inspect: where a geometry's binding to its rest driver will
// tear, before any frame is run.

#include <string>

namespace CLI {
class App;
}

namespace skerrow::app {

struct InspectOptions {
  std::string restDriver;
  std::string geometry;
  std::string useTransform = "on";
  std::string driver;  // a pose of the driver, whose turns the risk then takes
  std::string geometryMatrix;
  std::string driverMatrix;
  std::string restDriverMatrix;
  std::string report;   // JSON for pipelines
  std::string preview;  // a PNG of the geometry coloured by the risk
  std::string size = "768x768";
  std::string camera = "front";
  int threads = 0;  // 0: all cores
  bool quiet = false;
};

// Adds the subcommand and its options, filled into `options` when parsed.
CLI::App* addInspectCommand(CLI::App& app, InspectOptions* options);

int runInspect(const InspectOptions& options);

}  // namespace skerrow::app

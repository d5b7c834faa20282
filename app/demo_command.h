#pragma once
// skerrow demo: a procedural scene through the plug-in, written out as OBJ.

#include <string>

namespace CLI {
class App;
}

namespace skerrow::app {

struct DemoOptions {
  std::string output = "skerrow-demo";
  int frames = 24;
  std::string plugin;
  int threads = 0;
  bool quiet = false;
};

// Adds the subcommand and its options, filled into `options` when parsed.
CLI::App* addDemoCommand(CLI::App& app, DemoOptions* options);

int runDemo(const DemoOptions& options);

}  // namespace skerrow::app

#pragma once
// skerrow view: meshes, OBJ sequences and point caches shown in a browser
// page from a loopback server, or written out as the page's static files.

#include <string>
#include <vector>

namespace CLI {
class App;
}

namespace skerrow::app {

struct ViewOptions {
  int port = 0;  // 0: a free one
  std::string geometry;
  std::string overlay;          // a cage that stands still, or the frames that move it
  std::string overlayGeometry;  // the faces of a moving overlay, and its rest shape
  std::string compare;          // a second result, shown beside the first
  std::string color;
  std::string frames;
  std::string output;  // a folder: the page written out instead of served
  std::vector<std::string> inputs;
  bool quiet = false;
};

// Adds the subcommand and its options, filled into `options` when parsed.
CLI::App* addViewCommand(CLI::App& app, ViewOptions* options);

int runView(const ViewOptions& options);

}  // namespace skerrow::app

#pragma once
// skerrow preview: meshes and point caches drawn into one PNG contact sheet.

#include <string>
#include <vector>

namespace CLI {
class App;
}

namespace skerrow::app {

struct PreviewOptions {
  std::string output;
  std::string size = "512x512";  // of each tile
  int columns = 0;               // 0: as near a square sheet as the tiles allow
  std::string camera = "front";
  std::string overlay;   // an OBJ drawn over every tile
  std::string geometry;  // the faces of the meshes in point caches
  std::vector<std::string> meshes;
  bool quiet = false;
};

// Adds the subcommand and its options, filled into `options` when parsed.
CLI::App* addPreviewCommand(CLI::App& app, PreviewOptions* options);

int runPreview(const PreviewOptions& options);

}  // namespace skerrow::app

// skerrow preview: meshes and point caches drawn into one PNG contact sheet.

#include "preview_command.h"

#include <CLI/CLI.hpp>
#include <cctype>
#include <cstdio>
#include <filesystem>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include "commands.h"
#include "file_io.h"
#include "frame_loop.h"
#include "host_session.h"
#include "obj_io.h"
#include "point_cache.h"
#include "preview.h"

namespace skerrow::app {

namespace {

std::string baseName(const std::string& path) {
  const std::string name = std::filesystem::path(path).filename().string();
  return name.empty() ? path : name;
}

// An input fault or a command-line fault, with its one line.
struct Fault {
  int status = kExitSuccess;
  std::string message;
};

bool fail(Fault* fault, int status, std::string message) {
  fault->status = status;
  fault->message = std::move(message);
  return false;
}

bool loadMesh(const std::string& path, ObjMesh* mesh, Fault* fault) {
  std::string text, why;
  if (!readFile(path, &text, &why)) return fail(fault, kExitInput, path + ": cannot read: " + why);
  ObjFile file;
  ReadError problem;
  if (!readObj(text, &file, &problem, /*withLayout=*/false))
    return fail(fault, kExitInput, problem.format(path));
  *mesh = std::move(file.mesh);
  return true;
}

std::shared_ptr<const PreviewTopology> topologyOf(const std::string& path, const ObjMesh& mesh,
                                                  bool withEdges, Fault* fault) {
  auto topology =
      PreviewTopology::fromFaces(mesh.faceCounts, mesh.faceVertices, mesh.vertexCount(), withEdges);
  if (topology->triangles.empty()) {
    fail(fault, kExitInput, path + ": the mesh has no faces to draw");
    return nullptr;
  }
  return topology;
}

// Every pose the arguments name, one tile each: an OBJ file is one, a
// point cache one per sample on the faces of --geometry.
bool collectTiles(const PreviewOptions& o, std::vector<PreviewTile>* tiles, Fault* fault) {
  std::size_t caches = 0;
  for (const std::string& path : o.meshes) {
    CacheFormat format;
    if (cacheFormatOf(path, &format)) ++caches;
  }
  if (caches > 0 && o.geometry.empty())
    return fail(fault, kExitUsage,
                "a point cache holds no faces: give them with --geometry TOPOLOGY.obj");

  std::shared_ptr<const PreviewTopology> cacheTopology;
  if (caches > 0) {
    ObjMesh mesh;
    if (!loadMesh(o.geometry, &mesh, fault)) return false;
    cacheTopology = topologyOf(o.geometry, mesh, false, fault);
    if (!cacheTopology) return false;
  }
  PreviewShape overlay;
  if (!o.overlay.empty()) {
    CacheFormat format;
    if (cacheFormatOf(o.overlay, &format))
      return fail(fault, kExitUsage, "--overlay " + o.overlay + ": the overlay is an OBJ file");
    ObjMesh mesh;
    if (!loadMesh(o.overlay, &mesh, fault)) return false;
    auto topology = topologyOf(o.overlay, mesh, true, fault);
    if (!topology) return false;
    overlay = PreviewShape::fromPoints(std::move(topology), mesh.points.data());
  }

  for (const std::string& path : o.meshes) {
    CacheFormat format;
    if (!cacheFormatOf(path, &format)) {
      ObjMesh mesh;
      if (!loadMesh(path, &mesh, fault)) return false;
      auto topology = topologyOf(path, mesh, false, fault);
      if (!topology) return false;
      PreviewTile tile;
      tile.label = baseName(path);
      tile.mesh = PreviewShape::fromPoints(std::move(topology), mesh.points.data());
      tile.overlay = overlay;
      tiles->push_back(std::move(tile));
      continue;
    }
    std::string bytes, why;
    if (!readFile(path, &bytes, &why))
      return fail(fault, kExitInput, path + ": cannot read: " + why);
    PointCache cache;
    if (!readPointCache(bytes, format, &cache, &why))
      return fail(fault, kExitInput, path + ": " + why);
    bytes = std::string();
    if (cache.sampleCount == 0) return fail(fault, kExitInput, path + ": the cache has no samples");
    if (cache.pointCount != cacheTopology->vertexCount)
      return fail(fault, kExitInput,
                  path + ": " + counted(cache.pointCount, "point", "points") + " for the " +
                      counted(cacheTopology->vertexCount, "vertex", "vertices") + " of " +
                      o.geometry);
    std::vector<int> frames;
    if (!cacheFrames(cache, kDefaultFps, &frames, &why))
      return fail(fault, kExitInput, path + ": " + why);
    // One cache alone needs only its frame numbers; several need their names too.
    const std::string prefix = caches > 1 || o.meshes.size() > 1 ? baseName(path) + " " : "frame ";
    for (std::size_t k = 0; k < cache.sampleCount; ++k) {
      PreviewTile tile;
      tile.label = prefix + std::to_string(frames[k]);
      tile.mesh = PreviewShape::fromPoints(cacheTopology, cache.sample(k));
      tile.overlay = overlay;
      tiles->push_back(std::move(tile));
    }
  }
  return true;
}

}  // namespace

bool parsePreviewSize(const std::string& text, int* width, int* height) {
  const std::size_t x = text.find_first_of("xX");
  if (x == std::string::npos) return false;
  const auto side = [](const std::string& digits, int* value) {
    if (digits.empty() || digits.size() > 9) return false;
    for (char c : digits)
      if (!std::isdigit(static_cast<unsigned char>(c))) return false;
    *value = std::stoi(digits);
    return true;
  };
  return side(text.substr(0, x), width) && side(text.substr(x + 1), height);
}

CLI::App* addPreviewCommand(CLI::App& app, PreviewOptions* o) {
  CLI::App* command = app.add_subcommand(
      "preview", "Draw meshes, or every frame of point caches, into one PNG contact sheet.");
  command->add_option("--output", o->output, "PNG file to write")->required()->type_name("FILE");
  command->add_option("--size", o->size, "Size of each tile in pixels (1 to 8192 per side)")
      ->type_name("WxH")
      ->capture_default_str();
  command
      ->add_option("--columns", o->columns,
                   "Tiles per row (default: as near a square sheet as the tiles allow)")
      ->check(CLI::Range(1, 100000))
      ->type_name("N");
  command
      ->add_option("--camera", o->camera,
                   "Where every tile is seen from: front (down -z), side (down -x), top (down "
                   "-y) or iso")
      ->check(CLI::IsMember({"front", "side", "top", "iso"}).description(""))
      ->type_name("front|side|top|iso")
      ->capture_default_str();
  command
      ->add_option("--overlay", o->overlay,
                   "Driver mesh (OBJ) drawn over every tile as a see-through wireframe")
      ->type_name("CAGE");
  command
      ->add_option("--geometry", o->geometry,
                   "Mesh (OBJ) whose faces the points of the .pc2/.mdd caches are drawn with")
      ->type_name("TOPOLOGY");
  command
      ->add_option("meshes", o->meshes,
                   "OBJ files, one tile each, or .pc2/.mdd caches, one tile per frame")
      ->required()
      ->type_name("MESH");
  command->add_flag("-q,--quiet", o->quiet, "Print nothing but errors");
  command->footer(kExitStatusHelp);
  command->allow_extras();
  return command;
}

int runPreview(const PreviewOptions& o) {
  Console console(o.quiet);
  PreviewLayout layout;
  if (!parsePreviewSize(o.size, &layout.tileWidth, &layout.tileHeight)) {
    console.error("--size " + o.size + " is not WIDTHxHEIGHT in pixels (e.g. 512x512)");
    return kExitUsage;
  }
  layout.columns = o.columns;
  if (!parsePreviewCamera(o.camera, &layout.camera)) {
    console.error("--camera " + o.camera + " is not front, side, top or iso");
    return kExitUsage;
  }
  std::string error;
  if (!checkPreviewLayout(1, layout, &error)) {
    console.error("--size " + o.size + ": " + error);
    return kExitUsage;
  }

  // The picture must never land on one of the files it shows.
  std::vector<std::string> inputs = o.meshes;
  inputs.push_back(o.overlay);
  inputs.push_back(o.geometry);
  if (const int status = checkPictureTarget(o.output, inputs, &error)) {
    console.error((status == kExitUsage ? "--output " : "") + error);
    return status;
  }

  std::vector<PreviewTile> tiles;
  Fault fault;
  if (!collectTiles(o, &tiles, &fault)) {
    console.error(fault.message);
    return fault.status;
  }
  if (!checkPreviewLayout(tiles.size(), layout, &error)) {
    console.error(error + "; give a smaller --size");
    return kExitUsage;
  }
  PreviewImage image;
  if (!renderPreview(tiles, layout, &image, &error)) {
    console.error(error);
    return kExitInput;
  }
  if (!writePng(o.output, image, &error)) {
    console.error(o.output + ": cannot write: " + error);
    return kExitOutput;
  }
  int columns = 0, rows = 0;
  previewGrid(tiles.size(), layout.columns, &columns, &rows);
  console.note("skerrow: wrote " + o.output + ": " + counted(tiles.size(), "tile", "tiles") + " (" +
               std::to_string(columns) + " x " + std::to_string(rows) + "), " +
               std::to_string(image.width) + "x" + std::to_string(image.height) + " pixels, " +
               o.camera + " camera");
  return kExitSuccess;
}

}  // namespace skerrow::app

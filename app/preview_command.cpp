// skerrow preview: meshes and point caches drawn into one PNG contact sheet.

#include "app/preview_command.h"

#include <CLI/CLI.hpp>
#include <cstdio>
#include <filesystem>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include "app/command.h"
#include "app/picture_options.h"
#include "files/file_plan.h"
#include "meshio/drawn.h"
#include "meshio/point_cache.h"
#include "meshio/text.h"
#include "preview/png.h"
#include "preview/preview.h"
#include "session/console.h"

namespace skerrow::app {

namespace {

using meshio::CacheFormat;
using meshio::plural;
using preview::PreviewLayout;
using preview::PreviewShape;
using preview::PreviewTile;
using preview::PreviewTopology;

// The result is a shared pointer, so one set of faces can serve many tiles. Edges are asked for
// only for the overlay cage, which is drawn as a wireframe; meshes and caches pass false.
std::shared_ptr<const PreviewTopology> topologyOf(const Mesh& mesh, bool withEdges) {
  return PreviewTopology::fromFaces(mesh.faceCounts, mesh.faceVertices, mesh.vertexCount(),
                                    withEdges);
}

// Every pose the arguments name, one tile each: an OBJ file is one, a
// point cache one per sample on the faces of --geometry. They are read in
// the order view reads its own: the cage, the faces, then the poses.
bool collectTiles(const PreviewOptions& o, std::vector<PreviewTile>* tiles, Fault* fault) {
  // Caches are counted before any file is opened: --geometry is loaded only when at least one
  // argument is a cache, and checkDrawnInputs can refuse the combination of options first.
  std::size_t caches = 0;
  for (const std::string& path : o.meshes) {
    CacheFormat format;
    if (meshio::cacheFormatOf(path, &format)) ++caches;
  }
  if (!checkDrawnInputs(caches > 0, o.geometry, o.overlay, fault)) return false;

  std::string error;
  PreviewShape overlay;
  // The cage is loaded once and its shape assigned to every tile below. Without --overlay the
  // shape stays default-constructed, and the tiles get that instead.
  if (!o.overlay.empty()) {
    meshio::DrawnMesh cage;
    if (!meshio::loadDrawnMesh(o.overlay, &cage, &error)) return fail(fault, kExitInput, error);
    overlay = PreviewShape::fromPoints(topologyOf(cage.mesh, true), cage.mesh.points.data());
  }
  // Declared outside the block because loadDrawnCache needs it again in the loop. That call is
  // made only for a path counted as a cache above, so the geometry has been loaded by then.
  meshio::DrawnMesh geometry;
  std::shared_ptr<const PreviewTopology> cacheTopology;
  if (caches > 0) {
    if (!meshio::loadDrawnMesh(o.geometry, &geometry, &error))
      return fail(fault, kExitInput, error);
    cacheTopology = topologyOf(geometry.mesh, false);
  }

  // Tiles are told apart by as much of their paths as that takes.
  const std::vector<std::string> names = preview::distinctEnds(o.meshes);
  // Tiles keep the order of the arguments, and a cache's samples stay together in theirs: an OBJ
  // followed by a cache of 3 samples gives 4 tiles, the OBJ first. A failure part way leaves the
  // earlier tiles in the list, so the caller must not use it after false.
  for (std::size_t m = 0; m < o.meshes.size(); ++m) {
    const std::string& path = o.meshes[m];
    CacheFormat format;
    if (!meshio::cacheFormatOf(path, &format)) {
      meshio::DrawnMesh mesh;
      if (!meshio::loadDrawnMesh(path, &mesh, &error)) return fail(fault, kExitInput, error);
      PreviewTile tile;
      tile.label = names[m];
      tile.mesh = PreviewShape::fromPoints(topologyOf(mesh.mesh, false), mesh.mesh.points.data());
      tile.overlay = overlay;
      tiles->push_back(std::move(tile));
      continue;
    }
    meshio::PointCache cache;
    std::vector<int> frames;
    if (!meshio::loadDrawnCache(path, format, geometry, &cache, &frames, &error))
      return fail(fault, kExitInput, error);
    // One cache alone needs only its frame numbers; several need their names too.
    const std::string prefix = caches > 1 || o.meshes.size() > 1 ? names[m] + " " : "frame ";
    // frames[k] is the number shown for sample k. A cache given alone yields labels such as "frame
    // 12"; beside any other argument, an OBJ included, its own name takes the place of the word
    // "frame".
    for (std::size_t k = 0; k < cache.sampleCount; ++k) {
      PreviewTile tile;
      tile.label = prefix + std::to_string(frames[k]);
      // All samples of all caches share the one topology built from --geometry; only the positions
      // differ from tile to tile.
      tile.mesh = PreviewShape::fromPoints(cacheTopology, cache.sample(k));
      tile.overlay = overlay;
      tiles->push_back(std::move(tile));
    }
  }
  return true;
}

}  // namespace

// CLI11 keeps references to the fields of `o` and fills them while parsing, so the struct must
// outlive the parse.
CLI::App* addPreviewCommand(CLI::App& app, PreviewOptions* o) {
  CLI::App* command = addCommand(
      app, "preview", "Draw meshes, or every frame of point caches, into one PNG contact sheet.");
  command->add_option("--output", o->output, "PNG file to write")->required()->type_name("FILE");
  addPictureOptions(command, &o->size, &o->camera);
  // The range applies to a value given on the command line, so 0, the automatic choice, is reached
  // only by leaving the option out.
  command
      ->add_option("--columns", o->columns,
                   "Tiles per row (default: as near a square sheet as the tiles allow)")
      ->check(CLI::Range(1, 100000))
      ->type_name("N");
  command
      ->add_option("--overlay", o->overlay,
                   "Driver mesh (OBJ) drawn over every tile as a see-through wireframe")
      ->type_name("CAGE");
  command
      ->add_option("--geometry", o->geometry,
                   "Mesh (OBJ) whose faces the points of the .pc2/.mdd caches are drawn with")
      ->type_name("TOPOLOGY");
  // A name without dashes makes this positional. Being required, it leaves at least one path in
  // `meshes` once parsing has succeeded.
  command
      ->add_option("meshes", o->meshes,
                   "OBJ files, one tile each, or .pc2/.mdd caches, one tile per frame")
      ->required()
      ->type_name("MESH");
  addCommonOptions(command, &o->quiet);
  return command;
}

// Options and file names are settled first, then inputs are read, then the sheet is drawn in
// memory, and the PNG is written last. Each step that fails prints its message and returns its own
// exit status, so no later step runs.
int runPreview(const PreviewOptions& o) {
  session::Console console(o.quiet);
  PreviewLayout layout;
  layout.columns = o.columns;
  Fault fault;
  if (!parsePictureLayout(o.size, o.camera, &layout, &fault)) {
    console.error(fault.message);
    return fault.status;
  }
  Fault named;
  if (!checkPictureName("--output", o.output, &named)) {
    console.error(named.message);
    return named.status;
  }
  std::string error;

  // The picture must never land on one of the files it shows.
  files::FilePlan plan;
  for (const std::string& mesh : o.meshes) plan.addInput("", mesh);
  plan.addInput("--overlay", o.overlay);
  plan.addInput("--geometry", o.geometry);
  std::string unused;
  planRuntime("", &plan, &unused);
  // An index into the plan, turned back into the planned output when the PNG is written, after
  // check() has passed.
  const std::size_t picture = plan.addOutput("--output", o.output);
  files::PlanFault problem;
  if (!plan.check(&problem)) {
    console.error(problem.message);
    return exitStatusOf(problem);
  }

  std::vector<PreviewTile> tiles;
  if (!collectTiles(o, &tiles, &fault)) {
    console.error(fault.message);
    return fault.status;
  }
  // This has to wait for the inputs, since a cache adds one tile per sample and the count is
  // unknown before it is read. parsePictureLayout could check only a sheet of one tile. The fault
  // is reported as one of usage because a smaller --size can cure it.
  if (!preview::checkPreviewLayout(tiles.size(), layout, &error)) {
    console.error(error + "; give a smaller --size");
    return kExitUsage;
  }
  preview::PreviewImage image;
  if (!preview::renderPreview(tiles, layout, &image, &error)) {
    console.error(error);
    return kExitInput;
  }
  if (!preview::writePng(plan.output(picture), image, &error)) {
    console.error(o.output + ": cannot write: " + error);
    return kExitOutput;
  }
  // The grid is worked out again for the closing message, as layout.columns may be 0 and would not
  // tell how many columns were drawn.
  int columns = 0, rows = 0;
  preview::previewGrid(tiles.size(), layout.columns, &columns, &rows);
  console.note("skerrow: wrote " + o.output + ": " + plural(tiles.size(), "tile", "tiles") + " (" +
               std::to_string(columns) + " x " + std::to_string(rows) + "), " +
               std::to_string(image.width) + "x" + std::to_string(image.height) + " pixels, " +
               o.camera + " camera");
  return kExitSuccess;
}

}  // namespace skerrow::app

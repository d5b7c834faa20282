#pragma once
// Preview pictures: meshes ray traced into a contact sheet of tiles, one
// tile per mesh, all seen by one camera so that motion shows from tile to
// tile. png.h writes a sheet out, recorder.h keeps a run's frames for one.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace skerrow::preview {

// Where the camera looks from. Front looks down -z, side down -x, top
// down -y (with -z up the picture), iso from the (+x, +y, +z) corner.
enum class PreviewCamera { Front, Side, Top, Iso };

// "front", "side", "top" or "iso"; false for anything else.
bool parsePreviewCamera(std::string_view name, PreviewCamera* camera);

// The faces of a mesh made ready to draw: triangles fanned out of its
// polygons and, when asked for, each polygon edge once (for a wireframe),
// as the stretch and tear measures list them (tear::edgeEnds).
// Shared by every tile that shows a pose of the same mesh.
struct PreviewTopology {
  std::size_t vertexCount = 0;
  std::vector<std::uint32_t> triangles;  // three vertex ids per triangle
  std::vector<std::uint32_t> edges;      // two vertex ids per edge, lower first
  // The triangles around each vertex: those of vertex v are
  // vertexTriangles[vertexTriangleStart[v] .. vertexTriangleStart[v + 1]).
  std::vector<std::uint32_t> vertexTriangleStart;
  std::vector<std::uint32_t> vertexTriangles;

  // Faces as an OBJ file gives them: corner counts and the corners' vertex
  // ids back to back. Faces of fewer than three corners make no triangles;
  // ids must be below vertexCount.
  static std::shared_ptr<const PreviewTopology> fromFaces(const std::vector<int>& faceCounts,
                                                          const std::vector<int>& faceVertices,
                                                          std::size_t vertexCount, bool withEdges);
};

// One pose of a mesh.
struct PreviewShape {
  std::shared_ptr<const PreviewTopology> topology;  // null: nothing to draw
  std::vector<float> points;                        // x, y, z per vertex
  // r, g, b per vertex, painted over the surface in place of the clay
  // (colour_ramp.h makes them from a measure); empty: clay.
  std::vector<std::uint8_t> colours;

  static PreviewShape fromPoints(std::shared_ptr<const PreviewTopology> topology,
                                 const double* xyz);
  static PreviewShape fromPoints(std::shared_ptr<const PreviewTopology> topology, const float* xyz);
};

struct PreviewLegend;

struct PreviewTile {
  std::string label;     // drawn in the tile's top left corner
  PreviewShape mesh;     // shaded
  PreviewShape overlay;  // the driver, drawn over the mesh as a see-through wireframe
  // What the mesh's colours mean, drawn along the tile's foot; null: none.
  // When any tile has one, every tile keeps room for it below the meshes.
  std::shared_ptr<const PreviewLegend> legend;
};

constexpr int kPreviewMaxSide = 8192;  // per tile side
// The whole sheet: as many pixels as 16384 x 16384, 768 MiB of RGB.
constexpr std::int64_t kPreviewMaxPixels = std::int64_t{1} << 28;

struct PreviewLayout {
  int tileWidth = 512;
  int tileHeight = 512;
  int columns = 0;  // 0: as near a square sheet as the tile count allows
  PreviewCamera camera = PreviewCamera::Front;
};

// 8-bit RGB, rows top to bottom.
struct PreviewImage {
  int width = 0;
  int height = 0;
  std::vector<std::uint8_t> rgb;

  const std::uint8_t* pixel(int x, int y) const {
    return rgb.data() + (static_cast<std::size_t>(y) * width + x) * 3;
  }
};

// The colours a sheet is painted in, for callers that look at the pixels.
struct PreviewPalette {
  std::uint8_t background[3];  // behind the meshes
  std::uint8_t empty[3];       // cells of the grid without a tile
};
const PreviewPalette& previewPalette();

// The sheet's columns and rows for `tiles` tiles.
void previewGrid(std::size_t tiles, int columns, int* usedColumns, int* rows);

// Whether `tiles` tiles fit the limits at this layout: tile sides of 1 to
// kPreviewMaxSide, a column count of 0 or more, a sheet of at most
// kPreviewMaxPixels and no side longer than a PNG may have (a million
// pixels). When not, `error` says which in one line.
bool checkPreviewLayout(std::size_t tiles, const PreviewLayout& layout, std::string* error);

// Renders every tile into one sheet. Fails, with one line, for no tiles,
// a tile without a mesh, points that do not match their topology or are
// not finite, a layout out of range or a ray tracer failure. The same tiles
// always give the same pixels, whatever the number of threads.
bool renderPreview(const std::vector<PreviewTile>& tiles, const PreviewLayout& layout,
                   PreviewImage* image, std::string* error);

// Tile labels for files: each path's shortest end, in whole folder names,
// that no other path of the list ends with ("out/a.obj" beside
// "out_pc2/a.obj", "a.obj" when it alone has that name).
std::vector<std::string> distinctEnds(const std::vector<std::string>& paths);

// The positions in a run of `count` frames to show: `wanted` of those not
// skipped (`skip` empty or one per frame), spread evenly from the first to
// the last, each once.
std::vector<std::size_t> spreadFrames(std::size_t count, const std::vector<bool>& skip,
                                      std::size_t wanted);

}  // namespace skerrow::preview

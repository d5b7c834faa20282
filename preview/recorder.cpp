/*
 * Collects a run's frames as preview tiles and renders them into one sheet on request. The
 * constructor prepares the faces once, each add places a frame's points and stores them as floats
 * in a new tile, and render or write draws the tiles gathered so far. Matrices are applied as a
 * frame is added, so setMatrices must come before the frames it is meant for.
 */
#include "preview/recorder.h"

#include <cstring>
#include <utility>

#include "preview/png.h"

namespace skerrow::preview {

PreviewRecorder::PreviewRecorder(const Mesh& mesh, const Mesh* driver) {
  // Only the driver is drawn as a wireframe, so the mesh asks for no edge list and the driver
  // does.
  meshFaces_ =
      PreviewTopology::fromFaces(mesh.faceCounts, mesh.faceVertices, mesh.vertexCount(), false);
  if (driver)
    driverFaces_ = PreviewTopology::fromFaces(driver->faceCounts, driver->faceVertices,
                                              driver->vertexCount(), true);
  for (int r = 0; r < 4; ++r)
    for (int c = 0; c < 4; ++c) meshMatrix_[r][c] = driverMatrix_[r][c] = r == c ? 1.0 : 0.0;
}

void PreviewRecorder::setMatrices(const double mesh[4][4], const double driver[4][4]) {
  std::memcpy(meshMatrix_, mesh, sizeof meshMatrix_);
  std::memcpy(driverMatrix_, driver, sizeof driverMatrix_);
  transformed_ = true;
}

namespace {

// Treats points as row vectors: the translation is the matrix's last row, and its fourth column is
// not read. With the identity and a last row of 10, 0, 0, 1, point (1, 2, 3) lands at (11, 2, 3).
// Sums are made in doubles and narrowed once at the end.
PreviewShape placedShape(std::shared_ptr<const PreviewTopology> faces,
                         const std::vector<double>& points, const double m[4][4],
                         bool transformed) {
  // Checked first, since fromPoints is given a bare pointer with no length.
  if (points.size() != 3 * faces->vertexCount) {
    PreviewShape wrong;  // renderPreview names the mismatch
    wrong.topology = std::move(faces);
    wrong.points.assign(points.begin(), points.end());
    return wrong;
  }
  if (!transformed) return PreviewShape::fromPoints(std::move(faces), points.data());
  PreviewShape shape;
  shape.topology = std::move(faces);
  shape.points.resize(points.size());
  for (std::size_t i = 0; i + 2 < shape.points.size(); i += 3) {
    const double x = points[i], y = points[i + 1], z = points[i + 2];
    for (int c = 0; c < 3; ++c)
      shape.points[i + c] = static_cast<float>(x * m[0][c] + y * m[1][c] + z * m[2][c] + m[3][c]);
  }
  return shape;
}

}  // namespace

void PreviewRecorder::add(std::string label, const std::vector<double>& points,
                          const std::vector<double>* driver) {
  PreviewTile tile;
  tile.label = std::move(label);
  tile.mesh = placedShape(meshFaces_, points, meshMatrix_, transformed_);
  // Driver points are ignored when the constructor was given no driver, as there are no faces to
  // place them on.
  if (driver && driverFaces_)
    tile.overlay = placedShape(driverFaces_, *driver, driverMatrix_, transformed_);
  tiles_.push_back(std::move(tile));
}

void PreviewRecorder::add(std::string label, const std::vector<double>& points,
                          const std::vector<double>* driver, std::vector<std::uint8_t> colours,
                          std::shared_ptr<const PreviewLegend> legend) {
  // The plain add always appends one tile, so back() is this frame's.
  add(std::move(label), points, driver);
  tiles_.back().mesh.colours = std::move(colours);
  tiles_.back().legend = std::move(legend);
}

bool PreviewRecorder::render(const PreviewLayout& layout, PreviewImage* image,
                             std::string* error) const {
  return renderPreview(tiles_, layout, image, error);
}

bool PreviewRecorder::write(const files::PlannedOutput& output, const PreviewLayout& layout,
                            std::string* error) const {
  PreviewImage image;
  // A render error is passed on as it is; only a failure to encode or write gets the output's path
  // in front.
  if (!render(layout, &image, error)) return false;
  if (writePng(output, image, error)) return true;
  *error = output.path() + ": cannot write: " + *error;
  return false;
}
}  // namespace skerrow::preview

#pragma once
// The frames of a run kept for a preview sheet drawn at its end.

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "files/file_plan.h"
#include "mesh/mesh.h"
#include "preview/preview.h"

namespace skerrow::preview {

// Keeps poses of one mesh (and its driver) as a run makes them, for a
// sheet drawn at the end.
class PreviewRecorder {
 public:
  // `driver` may be null: no overlay. Both must outlive the recorder.
  PreviewRecorder(const Mesh& mesh, const Mesh* driver);

  // Local-to-world matrices (row vectors, translation in the last row) the
  // mesh's and the driver's points are put through, so that both are seen
  // where they are in the scene.
  void setMatrices(const double mesh[4][4], const double driver[4][4]);

  // Adds a tile with these points (x, y, z per vertex of each mesh);
  // `driver` may be null when the recorder has no driver.
  void add(std::string label, const std::vector<double>& points, const std::vector<double>* driver);
  // The same with the mesh painted in `colours` (r, g, b per vertex), and
  // what they mean.
  void add(std::string label, const std::vector<double>& points, const std::vector<double>* driver,
           std::vector<std::uint8_t> colours, std::shared_ptr<const PreviewLegend> legend);

  std::size_t size() const { return tiles_.size(); }
  // Renders the tiles kept so far; fails, saying why, when they cannot be
  // drawn (a point beyond the range of a picture).
  bool render(const PreviewLayout& layout, PreviewImage* image, std::string* error) const;
  // Renders the tiles kept so far and writes them to the output atomically.
  bool write(const files::PlannedOutput& output, const PreviewLayout& layout,
             std::string* error) const;

 private:
  std::shared_ptr<const PreviewTopology> meshFaces_;
  std::shared_ptr<const PreviewTopology> driverFaces_;
  double meshMatrix_[4][4];
  double driverMatrix_[4][4];
  bool transformed_ = false;
  std::vector<PreviewTile> tiles_;
};

}  // namespace skerrow::preview

#pragma once
// What `wrap --stretch` and `wrap --report` keep of a run: each vertex's
// largest edge stretch over the frames, folded in from the frame loop as
// each frame is evaluated, and the pose of the frame that stretched most.

#include <memory>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "files/file_plan.h"
#include "mesh/mesh.h"
#include "preview/preview.h"
#include "run/frame_loop.h"
#include "tear/stretch.h"

namespace skerrow::app {

class RunStretch {
 public:
  // `geometry` as read (its points the rest lengths), `driver` the rest
  // driver; both must outlive this. With `keepPose`, the worst frame's
  // points are kept for a picture.
  RunStretch(const Mesh& geometry, const Mesh& driver, bool keepPose);

  // For the loop's onFrame: one evaluated frame.
  void add(const run::FrameView& frame);
  bool empty() const { return record_.frames().empty(); }

  // "largest edge stretch 6.4 (longer than at rest) at frame 4, vertex
  // 1234"; empty before any frame.
  std::string summary() const;

  // The rest pose and the worst frame's, coloured by each vertex's worst
  // ratio, with the drivers over them; `matrices` null draws the points as
  // they are, or places geometry and driver by them.
  bool writePicture(const files::PlannedOutput& output, const double (*geometryMatrix)[4],
                    const double (*driverMatrix)[4], std::string* error) const;

  // Per frame the largest stretch, its ratio and vertex and the vertices
  // past each level; the worst of the run with its rest position.
  nlohmann::json json() const;

 private:
  const Mesh& geometry_;
  const Mesh& driver_;
  bool keepPose_;
  tear::StretchRecord record_;
  int worstFrame_ = 0;
  float worstStretch_ = 0.0f;
  std::vector<double> worstPose_;
  std::vector<double> worstDriver_;
};

}  // namespace skerrow::app

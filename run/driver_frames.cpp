/*
 * Loads the driver's points for one frame index, from an OBJ file or a cache sample, into a buffer
 * the frame loop reuses.
 */
#include "run/driver_frames.h"

#include "meshio/load.h"
#include "meshio/text.h"

namespace skerrow::run {

bool ObjDriverFrames::load(std::size_t index, std::vector<double>* points, std::string* error) {
  meshio::ObjFile driver;
  const std::string& path = paths_.at(index);
  if (!meshio::loadObj(path, false, &driver, error)) return false;
  const std::size_t vertices = rest_.vertexCount();
  // Points are matched to the rest driver by vertex id, so another count cannot be used.
  if (driver.mesh.vertexCount() != vertices) {
    *error = path + ": " + meshio::plural(driver.mesh.vertexCount(), "vertex", "vertices") +
             ", but the rest driver " + restName_ + " has " + std::to_string(vertices);
    return false;
  }
  // A frame of points alone has no faces to differ.
  const bool otherFaces =
      !driver.mesh.faceCounts.empty() && (driver.mesh.faceCounts != rest_.faceCounts ||
                                          driver.mesh.faceVertices != rest_.faceVertices);
  if (otherFaces && !warned_ && console_) {
    warned_ = true;
    console_->warning("frame " + std::to_string(frames_.at(index)) + ": " + path +
                      " has other faces than the rest driver " + restName_ +
                      "; its points are taken by vertex id all the same (said once)");
  }
  // Hands the points over without a copy; the caller's old buffer goes with `driver`.
  points->swap(driver.mesh.points);
  return true;
}

bool CacheDriverFrames::load(std::size_t index, std::vector<double>* points, std::string*) {
  const float* sample = cache_.sample(samples_.at(index));
  // Widens the floats to doubles, three per point: 100 points give 300 values.
  points->assign(sample, sample + 3 * cache_.pointCount);
  return true;
}

}  // namespace skerrow::run

/*
 * Gives a frame's driver points as packed doubles, from an OBJ file or a cache sample, with at()
 * throwing on an index out of range.
 */
#include "session/driver_frames.h"

#include "meshio/load.h"
#include "meshio/text.h"

namespace skerrow::session {

bool ObjDriverFrames::load(std::size_t index, std::vector<double>* points, std::string* error) {
  meshio::ObjFile driver;
  const std::string& path = paths_.at(index);
  if (!meshio::loadObj(path, false, &driver, error)) return false;
  if (driver.mesh.vertexCount() != vertexCount_) {
    *error = path + ": " + meshio::plural(driver.mesh.vertexCount(), "vertex", "vertices") +
             ", but the rest driver " + restDriver_ + " has " + std::to_string(vertexCount_);
    return false;
  }
  // Takes the parsed points without a copy; the caller's old ones go with `driver`.
  points->swap(driver.mesh.points);
  return true;
}

bool CacheDriverFrames::load(std::size_t index, std::vector<double>* points, std::string*) {
  const float* sample = cache_.sample(samples_.at(index));
  // Floats widen to doubles here, three per point.
  points->assign(sample, sample + 3 * cache_.pointCount);
  return true;
}

}  // namespace skerrow::session

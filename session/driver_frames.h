#pragma once
// Where a run's driver frames come from: one OBJ file per frame, or the
// samples of a point cache.

#include <cstddef>
#include <string>
#include <vector>

#include "meshio/point_cache.h"
#include "session/frame_loop.h"

namespace skerrow::session {

// Frame index i is read from paths[i]; each must have the rest driver's
// vertex count (`restDriver` names it in messages).
class ObjDriverFrames : public DriverFrames {
 public:
  ObjDriverFrames(std::vector<std::string> paths, std::string restDriver, std::size_t vertexCount)
      : paths_(std::move(paths)), restDriver_(std::move(restDriver)), vertexCount_(vertexCount) {}
  bool load(std::size_t index, std::vector<double>* points, std::string* error) override;

 private:
  std::vector<std::string> paths_;
  std::string restDriver_;
  std::size_t vertexCount_;
};

// Frame index i is sample samples[i] of the cache, which must outlive this.
class CacheDriverFrames : public DriverFrames {
 public:
  CacheDriverFrames(const meshio::PointCache& cache, std::vector<std::size_t> samples)
      : cache_(cache), samples_(std::move(samples)) {}
  bool load(std::size_t index, std::vector<double>* points, std::string* error) override;

 private:
  const meshio::PointCache& cache_;
  std::vector<std::size_t> samples_;
};

}  // namespace skerrow::session

#pragma once
// Where a run's driver frames come from: one OBJ file per frame, or the
// samples of a point cache.

#include <cstddef>
#include <string>
#include <vector>

#include "meshio/point_cache.h"
#include "run/frame_loop.h"

namespace skerrow::run {

// Frame index i is read from paths[i]; each must have the rest driver's
// vertex count (`restName` names it in messages). A frame whose faces are
// not the rest driver's (another mesh of as many vertices, or the vertices
// in another order) is taken by vertex id all the same, with one warning
// on `console` for the first such frame.
class ObjDriverFrames : public DriverFrames {
 public:
  ObjDriverFrames(std::vector<std::string> paths, const std::vector<int>& frames, const Mesh& rest,
                  std::string restName, session::Console* console)
      : paths_(std::move(paths)),
        frames_(frames),
        rest_(rest),
        restName_(std::move(restName)),
        console_(console) {}
  bool load(std::size_t index, std::vector<double>* points, std::string* error) override;

 private:
  std::vector<std::string> paths_;
  const std::vector<int>& frames_;
  const Mesh& rest_;
  std::string restName_;
  session::Console* console_;
  bool warned_ = false;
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

}  // namespace skerrow::run

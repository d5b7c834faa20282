#include "meshio/load.h"

#include "files/read_file.h"
#include "meshio/obj_reader.h"
#include "meshio/text.h"

namespace skerrow::meshio {

namespace {

bool readWhole(const std::string& path, std::string* bytes, std::string* error) {
  std::string why;
  if (files::readFile(path, bytes, &why)) return true;
  *error = path + ": cannot read: " + why;
  return false;
}

}  // namespace

bool loadObj(const std::string& path, bool withLayout, ObjFile* file, std::string* error) {
  std::string text;
  if (!readWhole(path, &text, error)) return false;
  ReadError problem;
  if (!readObj(text, file, &problem, withLayout)) {
    *error = problem.format(path);
    return false;
  }
  return true;
}

bool loadPointCache(const std::string& path, CacheFormat format, PointCache* cache,
                    std::string* error, std::string* bytes) {
  std::string read;
  if (!readWhole(path, &read, error)) return false;
  std::string why;
  if (!readPointCache(read, format, cache, &why)) {
    *error = path + ": " + why;
    return false;
  }
  if (bytes) *bytes = std::move(read);
  return true;
}

bool checkCachePoints(const std::string& path, const PointCache& cache, std::size_t vertices,
                      const std::string& geometry, std::string* error) {
  if (cache.sampleCount == 0) {
    *error = path + ": the cache has no samples";
    return false;
  }
  if (cache.pointCount != vertices) {
    *error = path + ": " + plural(cache.pointCount, "point", "points") + " for the " +
             plural(vertices, "vertex", "vertices") + " of " + geometry;
    return false;
  }
  return true;
}

bool loadWeights(const std::string& path, std::size_t vertices, const std::string& geometry,
                 std::vector<float>* weights, std::string* error) {
  if (path.empty()) {
    weights->assign(vertices, 1.0f);
    return true;
  }
  std::string text;
  if (!readWhole(path, &text, error)) return false;
  ReadError problem;
  if (!readWeights(text, weights, &problem)) {
    *error = problem.format(path);
    return false;
  }
  if (weights->size() != vertices) {
    *error = path + ": " + plural(weights->size(), "weight", "weights") + " for the " +
             plural(vertices, "vertex", "vertices") + " of " + geometry;
    return false;
  }
  return true;
}

}  // namespace skerrow::meshio

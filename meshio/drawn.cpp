/*
 * Loads what is to be drawn and refuses whatever does not fit the mesh it is drawn on.
 * loadDrawnMesh yields that reference; the other two functions compare a frame's mesh or a cache's
 * samples with it. Error lines from loadObj and loadPointCache pass through unchanged.
 */
#include "meshio/drawn.h"

#include <utility>

#include "mesh/triangles.h"
#include "meshio/load.h"
#include "meshio/text.h"

namespace skerrow::meshio {

bool loadDrawnMesh(const std::string& path, DrawnMesh* drawn, std::string* error) {
  ObjFile file;
  if (!loadObj(path, /*withLayout=*/false, &file, error)) return false;
  // readObj already fails on a face of fewer than three corners, so this catches a file without
  // face statements. `drawn` is still untouched here.
  if (!hasFacesToDraw(file.mesh.faceCounts)) {
    *error = noFacesToDraw(path);
    return false;
  }
  drawn->name = path;
  drawn->mesh = std::move(file.mesh);
  return true;
}

bool checkDrawnFrame(const std::string& path, const Mesh& mesh, const DrawnMesh& reference,
                     std::string* error) {
  const std::size_t vertices = reference.mesh.vertexCount();
  if (mesh.vertexCount() != vertices) {
    *error = path + ": " + plural(mesh.vertexCount(), "vertex", "vertices") + " for the " +
             plural(vertices, "vertex", "vertices") + " of " + reference.name;
    return false;
  }
  // Both lists must match: corner counts {3, 4} and {4, 3} can share the same seven ids yet cut
  // them into different polygons.
  if (mesh.faceCounts != reference.mesh.faceCounts ||
      mesh.faceVertices != reference.mesh.faceVertices) {
    *error = path + ": its faces are not those of " + reference.name +
             "; every frame of a view has the same faces";
    return false;
  }
  return true;
}

bool loadDrawnCache(const std::string& path, CacheFormat format, const DrawnMesh& reference,
                    PointCache* cache, std::vector<int>* frames, std::string* error,
                    std::string* bytes) {
  if (!loadPointCache(path, format, cache, error, bytes)) return false;
  if (cache->sampleCount == 0) {
    *error = path + ": the cache has no samples";
    return false;
  }
  const std::size_t vertices = reference.mesh.vertexCount();
  if (cache->pointCount != vertices) {
    *error = path + ": " + plural(cache->pointCount, "point", "points") + " for the " +
             plural(vertices, "vertex", "vertices") + " of " + reference.name;
    return false;
  }
  std::string why;
  // With null `frames` the samples' times go unchecked. `cache` is already filled, so a false
  // return does not leave it as it was.
  if (frames && !cacheFrames(*cache, kDefaultFps, frames, &why)) {
    *error = path + ": " + why;
    return false;
  }
  return true;
}

}  // namespace skerrow::meshio

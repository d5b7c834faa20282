#pragma once
// The inputs the commands that draw read: OBJ meshes with faces to draw,
// OBJ frames of one mesh, and point caches whose samples are poses of a
// mesh. Each is read and checked here, with one line naming the file at
// fault, so that every command refuses a bad input alike.

#include <cstddef>
#include <string>
#include <vector>

#include "mesh/mesh.h"
#include "meshio/point_cache.h"

namespace skerrow::meshio {

// A mesh drawn, or whose faces others are drawn with: `name` is what
// messages call it (its file).
struct DrawnMesh {
  std::string name;
  Mesh mesh;
};

// Reads an OBJ mesh to draw; refuses one without a face to draw.
bool loadDrawnMesh(const std::string& path, DrawnMesh* drawn, std::string* error);

// Whether `mesh`, read from `path` and drawn as a frame on the faces of
// `reference`, has as many vertices and the same faces.
bool checkDrawnFrame(const std::string& path, const Mesh& mesh, const DrawnMesh& reference,
                     std::string* error);

// A point cache read to be drawn on the faces of `reference`: it must have
// samples, each of one point per vertex. With `frames`, each sample's whole
// frame too (MDD times at kDefaultFps), rising from sample to sample, for
// a caller that shows them. `bytes` is as loadPointCache's.
bool loadDrawnCache(const std::string& path, CacheFormat format, const DrawnMesh& reference,
                    PointCache* cache, std::vector<int>* frames, std::string* error,
                    std::string* bytes = nullptr);

}  // namespace skerrow::meshio

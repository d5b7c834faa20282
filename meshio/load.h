#pragma once
// Mesh files, point caches and weights read from disk and parsed, with one
// error line that names the file.

#include <cstddef>
#include <string>
#include <vector>

#include "meshio/obj_layout.h"
#include "meshio/point_cache.h"

namespace skerrow::meshio {

// Without `withLayout` only the mesh is filled.
bool loadObj(const std::string& path, bool withLayout, ObjFile* file, std::string* error);

// With `bytes`, the file's bytes are kept there too: the samples of a PC2
// file are already the float32 little-endian that a reader of them wants.
bool loadPointCache(const std::string& path, CacheFormat format, PointCache* cache,
                    std::string* error, std::string* bytes = nullptr);

// A cache's header without its samples, checked against the file's size.
bool loadCacheHeader(const std::string& path, CacheFormat format, CacheHeader* header,
                     std::string* error);

// One weight per vertex of the geometry named `geometry`; all 1 when
// `path` is empty.
bool loadWeights(const std::string& path, std::size_t vertices, const std::string& geometry,
                 std::vector<float>* weights, std::string* error);

}  // namespace skerrow::meshio

/*
 * Reads a file into memory, hands the bytes to the parser for its kind and puts the path into
 * whatever error comes back. Text parsers report a ReadError, which formats itself with the path;
 * cache parsers give a plain reason that is prefixed here.
 */
#include "meshio/load.h"

#include "files/read_file.h"
#include "meshio/obj_reader.h"
#include "meshio/text.h"

namespace skerrow::meshio {

namespace {

// Meshes and weights are text: a binary file is refused at its first byte
// that is not, before it is read whole.
constexpr files::ReadOptions kText{true};

bool readWhole(const std::string& path, std::string* bytes, std::string* error,
               const files::ReadOptions& options = {}) {
  std::string why;
  if (files::readFile(path, bytes, &why, options)) return true;
  *error = path + ": cannot read: " + why;
  return false;
}

}  // namespace

bool loadObj(const std::string& path, bool withLayout, ObjFile* file, std::string* error) {
  std::string text;
  if (!readWhole(path, &text, error, kText)) return false;
  ReadError problem;
  // readObj assigns to `file` only after its last check, so a failed load leaves the caller's mesh
  // and layout as they were.
  if (!readObj(text, file, &problem, withLayout)) {
    *error = problem.format(path);
    return false;
  }
  return true;
}

bool loadPointCache(const std::string& path, CacheFormat format, PointCache* cache,
                    std::string* error, std::string* bytes) {
  std::string read;
  // Read without kText, since a cache holds binary samples that the text check would refuse.
  if (!readWhole(path, &read, error)) return false;
  std::string why;
  if (!readPointCache(read, format, cache, &why)) {
    *error = path + ": " + why;
    return false;
  }
  // Handed over only after parsing succeeds, so a refused cache leaves the caller's `bytes` alone.
  if (bytes) *bytes = std::move(read);
  return true;
}

bool loadCacheHeader(const std::string& path, CacheFormat format, CacheHeader* header,
                     std::string* error) {
  std::string head, why;
  std::uint64_t size = 0;
  // Reads no more than the longest header needs; the size comes back separately so that
  // readCacheHeader can check the header against it.
  if (!files::readFileHead(path, kMaxCacheHeaderBytes, &head, &size, &why)) {
    *error = path + ": cannot read: " + why;
    return false;
  }
  if (!readCacheHeader(head, size, format, header, &why)) {
    *error = path + ": " + why;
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
  if (!readWhole(path, &text, error, kText)) return false;
  ReadError problem;
  if (!readWeights(text, weights, &problem)) {
    *error = problem.format(path);
    return false;
  }
  // By now `weights` holds the file's values, so on a mismatch the caller is left with a list of
  // the wrong length.
  if (weights->size() != vertices) {
    *error = path + ": " + plural(weights->size(), "weight", "weights") + " for the " +
             plural(vertices, "vertex", "vertices") + " of " + geometry;
    return false;
  }
  return true;
}

}  // namespace skerrow::meshio

// Any bytes: the OBJ reader reads a mesh or says why not; whatever it reads
// is a mesh the host can take (every corner names a vertex, every normal
// index a normal); any chunk size reads the same; and a written file reads
// back as the same mesh, with normals turned or dropped.
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "meshio/obj_reader.h"
#include "meshio/obj_writer.h"

namespace {

using skerrow::Mesh;
using skerrow::meshio::NormalsMode;
using skerrow::meshio::ObjFile;
using skerrow::meshio::ObjReadOptions;
using skerrow::meshio::ObjWriter;
using skerrow::meshio::ReadError;

void check(bool ok) {
  if (!ok) std::abort();
}

// Written numbers read back as the same float, the precision of the
// deformation.
bool sameFloats(const std::vector<double>& a, const std::vector<double>& b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i)
    if (static_cast<float>(a[i]) != static_cast<float>(b[i])) return false;
  return true;
}

bool sameTopology(const Mesh& a, const Mesh& b) {
  return a.vertexCount() == b.vertexCount() && a.faceCounts == b.faceCounts &&
         a.faceVertices == b.faceVertices;
}

void checkMesh(const ObjFile& file) {
  const Mesh& mesh = file.mesh;
  const std::size_t vertices = mesh.vertexCount();
  check(mesh.points.size() == vertices * 3 && file.layout.vertexCount() == vertices);
  check(mesh.normals.size() == mesh.normalCount() * 3 &&
        file.layout.normalCount() == mesh.normalCount());
  std::size_t corners = 0;
  for (int count : mesh.faceCounts) {
    check(count >= 3);
    corners += static_cast<std::size_t>(count);
  }
  check(corners == mesh.faceVertices.size());
  for (int id : mesh.faceVertices) check(id >= 0 && static_cast<std::size_t>(id) < vertices);
  check(mesh.faceNormals.empty() || mesh.faceNormals.size() == corners);
  for (int id : mesh.faceNormals)
    check(id >= -1 && (id < 0 || static_cast<std::size_t>(id) < mesh.normalCount()));
  for (double v : mesh.points) check(std::isfinite(v));
  for (double v : mesh.normals) check(std::isfinite(v));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  ObjFile file;
  ReadError error;
  const bool read = skerrow::meshio::readObj(text, &file, &error);
  if (!read) check(!error.message.empty());  // a failure must say why

  // Small chunks, so that their boundaries fall everywhere: the same mesh
  // or the same first fault.
  ObjReadOptions options;
  options.chunkBytes = 1 + (size > 0 ? data[size - 1] % 23 : 0);
  ObjFile chunked;
  ReadError chunkError;
  check(skerrow::meshio::readObj(text, &chunked, &chunkError, options) == read);
  if (!read) {
    check(chunkError.line == error.line && chunkError.message == error.message);
    return 0;
  }
  checkMesh(file);
  check(sameTopology(chunked.mesh, file.mesh) && chunked.mesh.points == file.mesh.points &&
        chunked.mesh.normals == file.mesh.normals &&
        chunked.mesh.faceNormals == file.mesh.faceNormals);

  const Mesh& mesh = file.mesh;
  // Unchanged positions leave every normal as it was.
  std::string out;
  ObjWriter(file, NormalsMode::Rotate).write(mesh.points.data(), &out);
  ObjFile again;
  check(skerrow::meshio::readObj(out, &again, &error));
  check(sameTopology(again.mesh, mesh) && again.mesh.faceNormals == mesh.faceNormals);
  check(sameFloats(again.mesh.points, mesh.points) && sameFloats(again.mesh.normals, mesh.normals));

  // Moved positions: the same layout, normals that are still numbers.
  std::vector<double> moved(mesh.points.size());
  for (std::size_t i = 0; i < moved.size(); i += 3) {
    // Bounded, so that every position stays a finite float.
    const double x = std::tanh(mesh.points[i]), y = std::tanh(mesh.points[i + 1]),
                 z = std::tanh(mesh.points[i + 2]);
    moved[i] = static_cast<float>(0.5 * y - 2.0);
    moved[i + 1] = static_cast<float>(1.5 * x);
    moved[i + 2] = static_cast<float>(z + x * y);
  }
  out.clear();
  ObjWriter(file, NormalsMode::Rotate).write(moved.data(), &out);
  check(skerrow::meshio::readObj(out, &again, &error));
  check(sameTopology(again.mesh, mesh) && again.mesh.faceNormals == mesh.faceNormals &&
        again.mesh.normalCount() == mesh.normalCount());
  checkMesh(again);

  // Dropped normals: the same faces, no normals.
  out.clear();
  ObjWriter(file, NormalsMode::Drop).write(moved.data(), &out);
  check(skerrow::meshio::readObj(out, &again, &error));
  check(sameTopology(again.mesh, mesh) && again.mesh.normals.empty() &&
        again.mesh.faceNormals.empty() && sameFloats(again.mesh.points, moved));
  return 0;
}

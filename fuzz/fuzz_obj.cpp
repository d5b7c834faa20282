// Any bytes: the OBJ reader reads a mesh or says why not, and whatever it
// reads is a mesh the host can take (every corner names a vertex).
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "obj_io.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  skerrow::app::ObjFile file;
  skerrow::app::ReadError error;
  if (!skerrow::app::readObj(text, &file, &error)) {
    if (error.message.empty()) std::abort();  // a failure must say why
    return 0;
  }
  const skerrow::app::ObjMesh& mesh = file.mesh;
  const size_t vertices = mesh.vertexCount();
  if (mesh.points.size() != vertices * 3 || file.layout.vertexCount() != vertices) std::abort();
  size_t corners = 0;
  for (int count : mesh.faceCounts) {
    if (count < 3) std::abort();
    corners += static_cast<size_t>(count);
  }
  if (corners != mesh.faceVertices.size()) std::abort();
  for (int id : mesh.faceVertices)
    if (id < 0 || static_cast<size_t>(id) >= vertices) std::abort();
  // Writing back must work for any mesh that was read.
  std::string out;
  file.layout.write(mesh.points.data(), &out);
  skerrow::app::ObjFile again;
  if (!skerrow::app::readObj(out, &again, &error)) std::abort();
  if (again.mesh.vertexCount() != vertices || again.mesh.faceCounts != mesh.faceCounts ||
      again.mesh.faceVertices != mesh.faceVertices)
    std::abort();
  return 0;
}

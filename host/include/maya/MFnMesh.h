#pragma once

#include <maya/MObject.h>
#include <maya/MPointArray.h>
#include <maya/MStatus.h>
#include <maya/MTypes.h>

#include <memory>

namespace skhost {
struct MeshRecord;
}

class MFnMesh {
 public:
  MFnMesh() = default;
  // Attaching to a null object or to anything but mesh data fails.
  explicit MFnMesh(const MObject& object, MStatus* ReturnStatus = nullptr);
  MStatus setObject(const MObject& object);

  int numVertices(MStatus* ReturnStatus = nullptr) const;
  int numPolygons(MStatus* ReturnStatus = nullptr) const;
  // One point per vertex id, in object space or placed by the mesh's world
  // matrix for the world and post-transform spaces.
  MStatus getPoints(MPointArray& vertexArray, MSpace::Space space = MSpace::kObject) const;
  // Triangle k of a polygon with corners v0 ... vn-1 is (v0, vk+1, vk+2).
  // (Signature not confirmed against the host.)
  MStatus getPolygonTriangleVertices(int polygonId, int triangleId, int vertexList[3]) const;

 private:
  std::shared_ptr<const skhost::MeshRecord> mesh_;
};

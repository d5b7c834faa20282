#pragma once

#include <maya/MMatrix.h>
#include <maya/MPointArray.h>
#include <maya/MStatus.h>
#include <maya/MTypes.h>

// Walks the positions of one geometry. The host builds it over the
// geometry's object-space points and its local-to-world matrix.
class MItGeometry {
 public:
  // Host side.
  MItGeometry(MPointArray& positions, const MMatrix& worldMatrix);

  int count(MStatus* ReturnStatus = nullptr) const;
  void allPositions(MPointArray& points, MSpace::Space space = MSpace::kObject) const;
  // The array must hold exactly one point per vertex. (Signature not
  // confirmed against the host.)
  MStatus setAllPositions(const MPointArray& points, MSpace::Space space = MSpace::kObject);

  bool isDone(MStatus* ReturnStatus = nullptr) const;
  MStatus next();
  MStatus reset();
  int index(MStatus* ReturnStatus = nullptr) const;
  MPoint position(MSpace::Space space = MSpace::kObject, MStatus* ReturnStatus = nullptr) const;
  MStatus setPosition(const MPoint& point, MSpace::Space space = MSpace::kObject);

 private:
  MPointArray* positions_;
  MMatrix worldMatrix_;
  unsigned int current_ = 0;
};

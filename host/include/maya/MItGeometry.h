#pragma once

#include <maya/MMatrix.h>
#include <maya/MPointArray.h>
#include <maya/MStatus.h>
#include <maya/MTypes.h>

// Walks the positions of one geometry. The host builds it over the
// geometry's object-space points and its local-to-world matrix.
class MItGeometry {
 public:
  // Host side: the node reads and writes `positions` in place.
  MItGeometry(MPointArray& positions, const MMatrix& worldMatrix);
  // Host side: the node reads `input`, which stays as it is, and writes
  // `output`, x, y and z of each point packed. The output starts as the
  // input: finish() fills what the node did not write.
  MItGeometry(const MPointArray& input, double* output, const MMatrix& worldMatrix);
  // Host side, once the node has deformed: a packed output the node left
  // alone gets the input's points.
  void finish();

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
  // The packed output, once it holds every point, is what the node reads.
  bool readsOutput() const { return output_ && written_; }
  void fillOutput();

  const MPointArray* input_;
  MPointArray* positions_ = nullptr;  // in place, or
  double* output_ = nullptr;          // the packed output
  bool written_ = false;
  MMatrix worldMatrix_;
  unsigned int current_ = 0;
};

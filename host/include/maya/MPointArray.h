#pragma once

#include <maya/MPoint.h>
#include <maya/MStatus.h>

#include <vector>

// Element access by reference is safe from many threads at once as long as
// nobody resizes the array meanwhile.
class MPointArray {
 public:
  MPointArray() = default;
  MPointArray(unsigned int length, const MPoint& value = MPoint()) : points_(length, value) {}

  unsigned int length() const { return static_cast<unsigned int>(points_.size()); }
  MStatus setLength(unsigned int length);
  MStatus append(const MPoint& point);
  MStatus clear() {
    points_.clear();
    return MStatus::kSuccess;
  }
  MPoint& operator[](unsigned int index) { return points_[index]; }
  const MPoint& operator[](unsigned int index) const { return points_[index]; }

 private:
  std::vector<MPoint> points_;
};

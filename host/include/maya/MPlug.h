#pragma once

#include <maya/MObject.h>

// A plug names one attribute of one node; the stand-in only carries the
// attribute.
class MPlug {
 public:
  MPlug() = default;
  explicit MPlug(const MObject& attribute) : attribute_(attribute) {}
  MObject attribute() const { return attribute_; }
  bool isNull() const { return attribute_.isNull(); }

 private:
  MObject attribute_;
};

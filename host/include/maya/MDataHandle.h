#pragma once

#include <maya/MMatrix.h>
#include <maya/MObject.h>

namespace skhost {
struct AttributeValue;
}

class MDataHandle {
 public:
  MDataHandle() = default;

  bool& asBool() const;
  float& asFloat() const;
  double& asDouble() const;
  // The connected mesh data, or a null object when nothing is connected.
  // (Return type not confirmed against the host.)
  MObject asMesh() const;
  // Local-to-world matrix carried with the geometry data; identity when none.
  // (Return type not confirmed against the host.)
  MMatrix geometryTransformMatrix() const;

  // Host side.
  explicit MDataHandle(skhost::AttributeValue* value) : value_(value) {}

 private:
  skhost::AttributeValue* value_ = nullptr;
};

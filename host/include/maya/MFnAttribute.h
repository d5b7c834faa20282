#pragma once

#include <maya/MObject.h>
#include <maya/MStatus.h>

// Property setters shared by every kind of attribute.
class MFnAttribute {
 public:
  MFnAttribute() = default;
  explicit MFnAttribute(const MObject& attribute, MStatus* ReturnStatus = nullptr);
  virtual ~MFnAttribute() = default;

  MStatus setObject(const MObject& attribute);
  MObject object() const { return attribute_; }

  // Setter statuses are not part of the host's documented contract.
  MStatus setStorable(bool state);
  MStatus setReadable(bool state);
  MStatus setWritable(bool state);
  MStatus setKeyable(bool state);
  MStatus setHidden(bool state);
  bool isStorable(MStatus* ReturnStatus = nullptr) const;
  bool isReadable(MStatus* ReturnStatus = nullptr) const;
  bool isWritable(MStatus* ReturnStatus = nullptr) const;

 protected:
  MObject attribute_;
};

#pragma once

#include <maya/MFnAttribute.h>
#include <maya/MFnData.h>
#include <maya/MString.h>

class MFnTypedAttribute : public MFnAttribute {
 public:
  MFnTypedAttribute() = default;
  explicit MFnTypedAttribute(const MObject& attribute, MStatus* ReturnStatus = nullptr)
      : MFnAttribute(attribute, ReturnStatus) {}

  // The host also has an obsolete overload without the default object, so
  // callers pass it explicitly.
  MObject create(const MString& fullName, const MString& briefName, MFnData::Type type,
                 MObject defaultData = MObject::kNullObj, MStatus* ReturnStatus = nullptr);
};

/*
 * Creates attributes that hold a number, using the property setters of MFnAttribute. The default
 * is passed as a double whatever the unit type.
 */
#pragma once

#include <maya/MFnAttribute.h>
#include <maya/MFnNumericData.h>
#include <maya/MString.h>

class MFnNumericAttribute : public MFnAttribute {
 public:
  MFnNumericAttribute() = default;
  explicit MFnNumericAttribute(const MObject& attribute, MStatus* ReturnStatus = nullptr)
      : MFnAttribute(attribute, ReturnStatus) {}

  MObject create(const MString& fullName, const MString& briefName, MFnNumericData::Type unitType,
                 double defaultValue = 0, MStatus* ReturnStatus = nullptr);
};

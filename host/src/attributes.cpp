/*
 * Creates typed and numeric attributes and reads or changes their storable, readable and writable
 * flags. Both create methods check their type argument first, then let newAttribute build the
 * AttributeRecord, keep the resulting object in attribute_ and return it. The flag setters and
 * getters work on whatever attribute_ refers to, so they need a successful create or setObject
 * beforehand; without one they report kInvalidParameter. Failures are told through MStatus and a
 * null object rather than by exceptions of this code's own.
 */
#include <maya/MFnAttribute.h>
#include <maya/MFnNumericAttribute.h>
#include <maya/MFnTypedAttribute.h>

#include "records.h"

MObject MObject::kNullObj;

namespace skhost {

// Null both for an object without a record and for a record of another kind, since dynamic_cast
// passes a null pointer through. Callers use this as their type test.
const AttributeRecord* attributeRecord(const MObject& object) {
  return dynamic_cast<const AttributeRecord*>(object.record().get());
}

}  // namespace skhost

namespace {

// Same test as attributeRecord, but the result can be written to; it changes the record itself,
// not a copy held by attribute_.
skhost::AttributeRecord* mutableRecord(const MObject& object) {
  return dynamic_cast<skhost::AttributeRecord*>(object.record().get());
}

// Callers may pass a null ReturnStatus when they don't want the outcome.
void setStatus(MStatus* out, MStatus status) {
  if (out) *out = status;
}

// Shared by both create methods. The meaning of dataType depends on kind: an MFnData::Type for
// Typed, an MFnNumericData::Type for Numeric.
MObject newAttribute(const char* operation, const MString& fullName, const MString& briefName,
                     skhost::AttributeRecord::Kind kind, int dataType, double defaultValue,
                     MStatus* ReturnStatus) {
  if (fullName.length() == 0 || briefName.length() == 0) {
    setStatus(ReturnStatus, MStatus(MStatus::kInvalidParameter, "an attribute needs two names"));
    return MObject();
  }
  // The full name goes along with the operation, so a refusal can depend on which attribute is
  // being made.
  if (skhost::faultHere(operation, fullName.asChar())) {
    setStatus(ReturnStatus, MStatus(MStatus::kFailure, "attribute creation refused"));
    return MObject();
  }
  auto record = std::make_shared<skhost::AttributeRecord>();
  record->name = fullName.asChar();
  record->shortName = briefName.asChar();
  record->kind = kind;
  record->dataType = dataType;
  record->defaultValue = defaultValue;
  setStatus(ReturnStatus, MStatus::kSuccess);
  return MObject(std::move(record));
}

}  // namespace

MFnAttribute::MFnAttribute(const MObject& attribute, MStatus* ReturnStatus) {
  setStatus(ReturnStatus, setObject(attribute));
}

MStatus MFnAttribute::setObject(const MObject& attribute) {
  if (!skhost::attributeRecord(attribute)) {
    // A failed attach also drops the earlier attribute, so later flag calls fail instead of
    // changing the old one.
    attribute_ = MObject();
    return MStatus(MStatus::kInvalidParameter, "object is not an attribute");
  }
  attribute_ = attribute;
  return MStatus::kSuccess;
}

#define SKHOST_FLAG_SETTER(Name, field)                                               \
  MStatus MFnAttribute::Name(bool state) {                                            \
    skhost::AttributeRecord* record = mutableRecord(attribute_);                      \
    if (!record) return MStatus(MStatus::kInvalidParameter, "no attribute attached"); \
    record->field = state;                                                            \
    return MStatus::kSuccess;                                                         \
  }
SKHOST_FLAG_SETTER(setStorable, storable)
SKHOST_FLAG_SETTER(setReadable, readable)
SKHOST_FLAG_SETTER(setWritable, writable)
#undef SKHOST_FLAG_SETTER

// Keyable and hidden only matter to the host's user interface.
MStatus MFnAttribute::setKeyable(bool) {
  return mutableRecord(attribute_) ? MStatus(MStatus::kSuccess)
                                   : MStatus(MStatus::kInvalidParameter, "no attribute attached");
}
// The state is not kept. setKeyable ignores its argument, so the true passed here has no effect;
// the call only checks that an attribute is attached.
MStatus MFnAttribute::setHidden(bool) { return setKeyable(true); }

// False can mean a cleared flag or no attribute at all; only ReturnStatus tells the two apart.
#define SKHOST_FLAG_GETTER(Name, field)                                                          \
  bool MFnAttribute::Name(MStatus* ReturnStatus) const {                                         \
    const skhost::AttributeRecord* record = skhost::attributeRecord(attribute_);                 \
    setStatus(ReturnStatus, record                                                               \
                                ? MStatus(MStatus::kSuccess)                                     \
                                : MStatus(MStatus::kInvalidParameter, "no attribute attached")); \
    return record && record->field;                                                              \
  }
SKHOST_FLAG_GETTER(isStorable, storable)
SKHOST_FLAG_GETTER(isReadable, readable)
SKHOST_FLAG_GETTER(isWritable, writable)
#undef SKHOST_FLAG_GETTER

MObject MFnTypedAttribute::create(const MString& fullName, const MString& briefName,
                                  MFnData::Type type, MObject defaultData, MStatus* ReturnStatus) {
  // Returning here leaves attribute_ as it was, unlike a failure inside newAttribute, which
  // replaces it with a null object.
  if (type != MFnData::kMesh) {
    setStatus(ReturnStatus, MStatus(MStatus::kInvalidParameter, "unsupported data type"));
    return MObject();
  }
  // A null default is accepted; any other object has to carry a mesh record.
  if (!defaultData.isNull() && !skhost::meshRecord(defaultData)) {
    setStatus(ReturnStatus, MStatus(MStatus::kInvalidParameter, "default is not mesh data"));
    return MObject();
  }
  // The 0.0 merely fills the numeric default, which has no use for mesh data.
  attribute_ = newAttribute("MFnTypedAttribute::create", fullName, briefName,
                            skhost::AttributeRecord::Kind::Typed, type, 0.0, ReturnStatus);
  return attribute_;
}

MObject MFnNumericAttribute::create(const MString& fullName, const MString& briefName,
                                    MFnNumericData::Type unitType, double defaultValue,
                                    MStatus* ReturnStatus) {
  if (unitType != MFnNumericData::kBoolean && unitType != MFnNumericData::kFloat &&
      unitType != MFnNumericData::kDouble) {
    setStatus(ReturnStatus, MStatus(MStatus::kInvalidParameter, "unsupported numeric type"));
    return MObject();
  }
  attribute_ =
      newAttribute("MFnNumericAttribute::create", fullName, briefName,
                   skhost::AttributeRecord::Kind::Numeric, unitType, defaultValue, ReturnStatus);
  return attribute_;
}

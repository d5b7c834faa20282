/*
 * Gives access to a node's attribute values during evaluation. inputValue looks up the attribute's
 * record in the state's value map and hands out an MDataHandle pointing at the stored entry, so
 * the accessors that return references read and write that entry in place. A handle that refers to
 * nothing still works: its scalar accessors fall back to a per-thread scratch value.
 */
#include <maya/MDataBlock.h>
#include <maya/MDataHandle.h>

#include "records.h"

namespace {

// What a handle that refers to nothing reads and writes, per thread.
skhost::AttributeValue& scratchValue() {
  thread_local skhost::AttributeValue value;
  // Resetting on each call keeps a write through one empty handle from showing up in the next
  // read.
  value = skhost::AttributeValue();
  return value;
}

}  // namespace

MDataHandle MDataBlock::inputValue(const MObject& attribute, MStatus* ReturnStatus) {
  const skhost::AttributeRecord* record = skhost::attributeRecord(attribute);
  if (!state_ || !record) {
    if (ReturnStatus) *ReturnStatus = MStatus(MStatus::kInvalidParameter, "not an attribute");
    return MDataHandle();
  }
  if (skhost::faultHere("MDataBlock::inputValue", record->name)) {
    if (ReturnStatus) *ReturnStatus = MStatus(MStatus::kFailure, "attribute value unavailable");
    return MDataHandle();
  }
  // The key is the record's address, not its name, so an equally named attribute with another
  // record is not found.
  auto it = state_->values.find(record);
  if (it == state_->values.end()) {
    if (ReturnStatus)
      *ReturnStatus = MStatus(MStatus::kInvalidParameter, "the node has no such attribute");
    return MDataHandle();
  }
  if (ReturnStatus) *ReturnStatus = MStatus::kSuccess;
  return MDataHandle(&it->second);
}

bool& MDataHandle::asBool() const { return value_ ? value_->boolValue : scratchValue().boolValue; }

float& MDataHandle::asFloat() const {
  return value_ ? value_->floatValue : scratchValue().floatValue;
}

double& MDataHandle::asDouble() const {
  return value_ ? value_->doubleValue : scratchValue().doubleValue;
}

MObject MDataHandle::asMesh() const {
  if (!value_ || !skhost::meshRecord(value_->data)) return MObject::kNullObj;
  return value_->data;
}

MMatrix MDataHandle::geometryTransformMatrix() const {
  const skhost::MeshRecord* mesh = value_ ? skhost::meshRecord(value_->data) : nullptr;
  return mesh ? mesh->worldMatrix : MMatrix::identity;
}

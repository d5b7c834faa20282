#pragma once

#include <maya/MDataHandle.h>
#include <maya/MObject.h>
#include <maya/MStatus.h>

namespace skhost {
struct NodeState;
}

// The node's attribute values for one evaluation.
class MDataBlock {
 public:
  MDataHandle inputValue(const MObject& attribute, MStatus* ReturnStatus = nullptr);

  // Host side.
  explicit MDataBlock(skhost::NodeState* state) : state_(state) {}
  skhost::NodeState* state() const { return state_; }

 private:
  skhost::NodeState* state_;
};

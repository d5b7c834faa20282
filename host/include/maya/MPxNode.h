#pragma once

#include <maya/MObject.h>
#include <maya/MStatus.h>

class MDataBlock;
class MPlug;

class MPxNode {
 public:
  enum Type { kDependNode = 0, kLocatorNode = 1, kDeformerNode = 2 };

  MPxNode();
  virtual ~MPxNode();
  MPxNode(const MPxNode&) = delete;
  MPxNode& operator=(const MPxNode&) = delete;

  // Not handled by the base: returns kUnknownParameter.
  virtual MStatus compute(const MPlug& plug, MDataBlock& dataBlock);
  virtual void postConstructor();
  virtual Type type() const;

  // Only valid while the host runs the node type's initializer.
  static MStatus addAttribute(const MObject& attr);
  static MStatus attributeAffects(const MObject& whenChanges, const MObject& isAffected);
};

#pragma once

#include <maya/MObject.h>
#include <maya/MPxNode.h>
#include <maya/MStatus.h>
#include <maya/MString.h>
#include <maya/MTypeId.h>
#include <maya/MTypes.h>

typedef void* (*MCreatorFunction)();
typedef MStatus (*MInitializeFunction)();

class MFnPlugin {
 public:
  MFnPlugin(MObject& object, const char* vendor = "Unknown", const char* version = "Unknown",
            const char* requiredApiVersion = "Any", MStatus* ReturnStatus = nullptr);
  ~MFnPlugin();
  MFnPlugin(const MFnPlugin&) = delete;
  MFnPlugin& operator=(const MFnPlugin&) = delete;

  // Refuses a type name or id that is already registered. (Signature not
  // confirmed against the host in full.)
  MStatus registerNode(const MString& typeName, const MTypeId& typeId,
                       MCreatorFunction creatorFunction, MInitializeFunction initFunction,
                       MPxNode::Type type = MPxNode::kDependNode,
                       const MString* classification = nullptr);
  // (Signature not confirmed against the host.)
  MStatus deregisterNode(const MTypeId& typeId);

  MString vendor(MStatus* ReturnStatus = nullptr) const;
  MString version(MStatus* ReturnStatus = nullptr) const;
  MString apiVersion(MStatus* ReturnStatus = nullptr) const;

 private:
  MObject plugin_;
};

// Exactly one source file of a plug-in includes this header without
// MNoVersionString; it carries the API version the host checks at load.
#ifndef MNoVersionString
extern "C" __attribute__((visibility("default"))) const char MApiVersion[] = "20180500";
#endif

// The plug-in's entry points. This is the one source file that includes
// MFnPlugin.h without MNoVersionString, so it carries MApiVersion.

#include <maya/MFnPlugin.h>
#include <maya/MGlobal.h>
#include <maya/MObject.h>
#include <maya/MPxNode.h>
#include <maya/MStatus.h>

#include "skerrow_deformer_node.h"

#define SKERROW_EXPORT extern "C" __attribute__((visibility("default")))

SKERROW_EXPORT MStatus initializePlugin(MObject obj) {
  MFnPlugin plugin(obj, "Tarnel", "0.3", "Tarnel Animation");
  MStatus status;
  SKERROW_CALL(status = plugin.registerNode(SkerrowDeformer::typeName, SkerrowDeformer::typeId,
                                            SkerrowDeformer::creator, SkerrowDeformer::initialize,
                                            MPxNode::kDeformerNode),
               status);
  // Painting is a convenience; a host that refuses it still gets a working
  // deformer.
  MGlobal::executeCommand(
      "makePaintable -attrType \"multiFloat\" -sm \"deformer\" \"skerrowDeformer\" \"weights\"",
      false, false);
  return status;
}

SKERROW_EXPORT MStatus uninitializePlugin(MObject obj) {
  MFnPlugin plugin(obj, "Unknown", "Unknown", "Any");
  SKERROW_CHECK(plugin.deregisterNode(SkerrowDeformer::typeId));
  return MStatus::kSuccess;
}

// A minimal deformer plug-in for the loader's checks: it moves every point
// by the value of its "offset" attribute along x.
#include <maya/MDataBlock.h>
#include <maya/MFnNumericAttribute.h>
#include <maya/MFnPlugin.h>
#include <maya/MItGeometry.h>
#include <maya/MPxDeformerNode.h>

namespace {

// Moves each point by the full offset. It reads neither envelope nor weights, so a result depends
// on the offset attribute alone.
class OffsetDeformer : public MPxDeformerNode {
 public:
  static void* creator() { return new OffsetDeformer; }
  static MStatus initialize() {
    MFnNumericAttribute fn;
    MStatus status;
    // The loader test relies on this default of 0.5: it sets no value and expects x to grow from 1
    // to 1.5.
    offset = fn.create("offset", "off", MFnNumericData::kFloat, 0.5, &status);
    if (!status) return status;
    status = addAttribute(offset);
    if (!status) return status;
    return attributeAffects(offset, outputGeom);
  }
  MStatus deform(MDataBlock& block, MItGeometry& iter, const MMatrix&, unsigned int) override {
    const float dx = block.inputValue(offset).asFloat();
    MPointArray points;
    // Copies the positions out, so the changes to points take effect only through setAllPositions,
    // whose status becomes the node's result.
    iter.allPositions(points);
    for (unsigned int i = 0; i < points.length(); ++i) points[i].x += dx;
    return iter.setAllPositions(points);
  }
  static MObject offset;
};

// Filled by initialize() when the type is registered; deform() uses it as the key into the data
// block.
MObject OffsetDeformer::offset;

}  // namespace

extern "C" __attribute__((visibility("default"))) MStatus initializePlugin(MObject obj) {
  MFnPlugin plugin(obj, "Tests", "1.0", "Any");
  return plugin.registerNode("offsetDeformer", MTypeId(0x7001), OffsetDeformer::creator,
                             OffsetDeformer::initialize, MPxNode::kDeformerNode);
}

extern "C" __attribute__((visibility("default"))) MStatus uninitializePlugin(MObject obj) {
  MFnPlugin plugin(obj);
  // Must name the same id that initializePlugin registered.
  return plugin.deregisterNode(MTypeId(0x7001));
}

/*
 * Base for nodes that change geometry: a subclass overrides deform, which reaches the points
 * through the iterator.
 */
#pragma once

#include <maya/MPxNode.h>

class MDataBlock;
class MItGeometry;
class MMatrix;

class MPxGeometryFilter : public MPxNode {
 public:
  MPxGeometryFilter();
  ~MPxGeometryFilter() override;

  // Not implemented by the base: returns kNotImplemented.
  virtual MStatus deform(MDataBlock& block, MItGeometry& iter, const MMatrix& mat,
                         unsigned int multiIndex);
  Type type() const override;

  // Static, so these handles are shared by all nodes, not held per node.
  static MObject input;
  static MObject inputGeom;
  static MObject groupId;
  static MObject outputGeom;
  static MObject envelope;  // float, default 1
};

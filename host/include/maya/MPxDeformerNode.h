#pragma once

#include <maya/MPxGeometryFilter.h>

class MPxDeformerNode : public MPxGeometryFilter {
 public:
  MPxDeformerNode();
  ~MPxDeformerNode() override;

  Type type() const override;

  // The painted weight of vertex `wtIndex` of geometry `multiIndex`; 1 where
  // nothing was painted. Safe to call from many threads on one data block.
  float weightValue(MDataBlock& mblock, unsigned int multiIndex, unsigned int wtIndex);

  static MObject weightList;
  static MObject weights;
};

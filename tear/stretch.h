#pragma once
// How far a pose stretches or squashes a mesh's edges against their rest
// lengths, one frame at a time and as a running maximum over a run.
//
// An edge's ratio r is its length in the pose over its length at rest. Its
// stretch is the larger of r and 1/r, so that an edge twice as long and one
// half as long both count 2, and 1 means unchanged. A vertex's stretch is
// the largest of its edges', and its ratio is that edge's r (above 1
// stretched, below 1 squashed), for pictures that tell the two apart; a
// vertex without edges has stretch 1 and ratio 1.
//
// Every edge counts, whatever its lengths, and no value is past
// kMaxStretch: an edge squashed to a point has stretch kMaxStretch (ratio
// 0), and one grown past kMaxStretch times its length, or to a length no
// double holds, stretch and ratio kMaxStretch. An edge of zero rest
// length has stretch 1 while its ends stay together and kMaxStretch once
// they part. An edge with an end at a coordinate that is not a number
// counts kMaxStretch too: whatever gave that pose has torn it.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "tear/edges.h"
#include "tear/thresholds.h"

namespace skerrow::tear {

inline constexpr float kMaxStretch = 1e6f;

class EdgeStretch {
 public:
  // `rest`: x, y, z per vertex of the mesh the edges are of.
  EdgeStretch(std::shared_ptr<const MeshEdges> edges, const std::vector<double>& rest);

  std::size_t vertexCount() const { return edges_->vertexCount; }
  const MeshEdges& edges() const { return *edges_; }

  // One pose (x, y, z per vertex): each vertex's stretch and ratio, into
  // arrays of vertexCount() floats; either may be null. In parallel.
  void measure(const double* points, float* stretch, float* ratio) const;

 private:
  friend class StretchRecord;
  std::shared_ptr<const MeshEdges> edges_;
  // 1 / rest length squared, per entry of edges_->neighbours; infinite
  // for an edge of zero rest length.
  std::vector<double> inverseRest2_;
};

// The worst of one frame.
struct FrameStretch {
  int frame = 0;
  float stretch = 1.0f;      // the largest vertex stretch of the frame
  float ratio = 1.0f;        // that vertex's ratio
  std::uint32_t vertex = 0;  // the vertex (the lowest id among equals)
  // Vertices whose stretch is above each of kStretchLevels.
  std::size_t past[kStretchLevelCount] = {};
};

// Each vertex's largest stretch over the frames of a run, kept as the
// frames come: one parallel pass over the vertices per frame.
class StretchRecord {
 public:
  StretchRecord(std::shared_ptr<const MeshEdges> edges, const std::vector<double>& rest);

  std::size_t vertexCount() const { return measure_.vertexCount(); }
  // Folds in one pose (x, y, z per vertex) of frame `frame`.
  void add(int frame, const double* points);

  // Per vertex, over the frames added: the largest stretch (1 before any),
  // its ratio, and the frame it came in (the first among equals; 0 before
  // any).
  const std::vector<float>& stretch() const { return stretch_; }
  const std::vector<float>& ratio() const { return ratio_; }
  const std::vector<int>& frameOf() const { return frameOf_; }
  // One entry per frame added, in the order added.
  const std::vector<FrameStretch>& frames() const { return frames_; }
  // The frame with the largest stretch (the first among equals); a frame
  // 0 of stretch 1 before any was added.
  FrameStretch worst() const;

 private:
  EdgeStretch measure_;
  std::vector<float> stretch_;
  std::vector<float> ratio_;
  std::vector<int> frameOf_;
  std::vector<FrameStretch> frames_;
};

}  // namespace skerrow::tear

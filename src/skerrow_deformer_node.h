#pragma once
// The skerrowDeformer node: binds every vertex of the deformed geometry to the
// closest triangle of a rest driver mesh and carries it along with the current
// driver mesh at every evaluation.

#include <maya/MDataBlock.h>
#include <maya/MItGeometry.h>
#include <maya/MMatrix.h>
#include <maya/MObject.h>
#include <maya/MPointArray.h>
#include <maya/MPxDeformerNode.h>
#include <maya/MStatus.h>
#include <maya/MTypeId.h>
#include <maya/MVector.h>
#include <tbb/blocked_range.h>

#include <cstdint>
#include <vector>

class MFnMesh;
class MMeshIntersector;

// Writes the node's one error format to standard error and lets the status
// describe itself. `file` and `line` are those of the call that failed.
void reportApiError(const MStatus& status, const char* file, int line);

// Runs `statement`, a host call that fills `status`; on failure reports it at
// the call's line and returns it. __LINE__ is the line of the macro name (GCC
// and Clang alike), so the call must begin on that line.
#define SKERROW_CALL(statement, status)           \
  statement;                                      \
  if ((status).error()) {                         \
    reportApiError((status), __FILE__, __LINE__); \
    return (status);                              \
  }                                               \
  static_assert(true, "")

// The same for a call that returns its status.
#define SKERROW_CHECK(call)                               \
  do {                                                    \
    const MStatus skerrowStatus_ = (call);                \
    if (skerrowStatus_.error()) {                         \
      reportApiError(skerrowStatus_, __FILE__, __LINE__); \
      return skerrowStatus_;                              \
    }                                                     \
  } while (false)

// The binding of one vertex to one triangle of the rest driver mesh. The
// landing point is u*corner0 + v*corner1 + (1 - u - v)*corner2.
struct BindRecord {
  float u;
  float v;
  int32_t faceIndex;
  int32_t triangleIndex;
  int32_t corner0;
  int32_t corner1;
  int32_t corner2;
};
static_assert(sizeof(BindRecord) == 28, "BindRecord is seven packed 4-byte fields");

// The kernel addresses its streams with 32-bit signed indices.
constexpr uint64_t kMaxVertexCount = uint64_t{1} << 29;

// Fails with a message naming both numbers when a geometry has more vertices
// than the deformation can address.
MStatus checkVertexCount(uint64_t vertexCount);

// The kernel's per-vertex inputs: 18 float arrays back to back in one block,
// at stride streamCount.
struct VertexStreams {
  static constexpr int kArrays = 18;

  VertexStreams() = default;
  ~VertexStreams();
  VertexStreams(const VertexStreams&) = delete;
  VertexStreams& operator=(const VertexStreams&) = delete;

  // Lays the arrays out for n vertices, replacing the block only when n
  // exceeds the capacity. A block that cannot be allocated leaves the
  // buffer empty (no block, capacity and count 0, null arrays) and fails
  // with kInsufficientMemory.
  MStatus resize(uint64_t n);

  uint64_t streamCapacity = 0;
  uint64_t streamCount = 0;
  float* streamBlock = nullptr;
  float* corner0X = nullptr;
  float* corner0Y = nullptr;
  float* corner0Z = nullptr;
  float* corner1X = nullptr;
  float* corner1Y = nullptr;
  float* corner1Z = nullptr;
  float* corner2X = nullptr;
  float* corner2Y = nullptr;
  float* corner2Z = nullptr;
  float* localX = nullptr;
  float* localY = nullptr;
  float* localZ = nullptr;
  float* bindX = nullptr;
  float* bindY = nullptr;
  float* bindZ = nullptr;
  float* vertexWeight = nullptr;
  float* baryU = nullptr;
  float* baryV = nullptr;
};

// The kernel's outputs, laid out like VertexStreams.
struct OutputStreams {
  static constexpr int kArrays = 3;

  OutputStreams() = default;
  ~OutputStreams();
  OutputStreams(const OutputStreams&) = delete;
  OutputStreams& operator=(const OutputStreams&) = delete;

  MStatus resize(uint64_t n);

  uint64_t outputCapacity = 0;
  uint64_t outputCount = 0;
  float* outputBlock = nullptr;
  float* outX = nullptr;
  float* outY = nullptr;
  float* outZ = nullptr;
};

// Binds each query point to its closest rest triangle: resizes `bindTable`
// to one record per point, fills every field, and sets `largestCorner` to the
// largest corner id found (-1 when there are no points). A failed triangle
// lookup is reported and returned.
MStatus computeBindRecords(const MPointArray& queryPoints, MFnMesh& restMesh,
                           MMeshIntersector& intersector, std::vector<BindRecord>& bindTable,
                           int32_t& largestCorner);
// Its two steps. The closest-point loop runs in parallel over a table that
// already holds one record per point; the corner lookup is serial.
void findClosestPoints(const MPointArray& queryPoints, const MMeshIntersector& intersector,
                       std::vector<BindRecord>& bindTable);
MStatus lookUpCorners(const MFnMesh& restMesh, std::vector<BindRecord>& bindTable,
                      int32_t& largestCorner);

// Binds every point whose rest triangle has zero area as the kernel sees
// it (kernel/frame_rule.h), which would snap it onto that triangle, to the
// closest point of the closest rest triangle the kernel can build a frame
// on instead; among equally close ones the lowest polygon, then triangle,
// as the host's query picks. `restPoints` are the rest mesh's points in the
// space of the query points. Leaves the binding as it is when the rest mesh
// has no such triangle, and returns the number of points bound anew.
int64_t bindOffZeroAreaTriangles(const MPointArray& queryPoints, const MFnMesh& restMesh,
                                 const MPointArray& restPoints, std::vector<BindRecord>& bindTable,
                                 int32_t& largestCorner);

// Unit normal along (b - a) x (c - a); zero for a degenerate triangle.
MVector triangleNormal(const MVector& a, const MVector& b, const MVector& c);
// World-to-local matrix of the frame at `origin` with axes normal x tangent,
// normal and normal x (normal x tangent).
MMatrix restFrameMatrix(const MVector& origin, const MVector& normal, const MVector& tangent);

// Packs the inverse of `worldMatrix` as three rows of four floats for the
// kernel. False when the matrix is singular or the inverse is not finite in
// float.
bool packInverseTransform(const MMatrix& worldMatrix, float (&inverseTransform)[12]);

// A plain host-derived class. Its state is public, so that tests and
// benchmarks can look at what a bind and an evaluation leave behind.
class SkerrowDeformer : public MPxDeformerNode {
 public:
  SkerrowDeformer();
  ~SkerrowDeformer() override;

  MStatus deform(MDataBlock& block, MItGeometry& iter, const MMatrix& worldMatrix,
                 unsigned int multiIndex) override;

  static void* creator();
  static MStatus initialize();

  // Rebuilds the whole binding from the rest driver mesh and the geometry's
  // current positions.
  MStatus bindPass(MDataBlock& block, MItGeometry& iter, bool useTransform,
                   const MMatrix& worldMatrix, unsigned int multiIndex);
  // World-space points of rest_affector_mesh.
  MStatus readRestPoints(MDataBlock& block, MPointArray& restPoints);
  // Encodes every bound vertex in its rest triangle's frame, with its weight
  // and bind-time position.
  void encodeRestFrames(const MPointArray& restPoints, const MPointArray& inputPoints,
                        MDataBlock& block, const unsigned int& multiIndex);
  // Reconstructs every vertex on the current driver points into
  // outputPoints.
  void deformPass(const bool& useTransform, const float (&inverseTransform)[12],
                  const float& envelopeValue);
  void deformRange(const tbb::blocked_range<int>& range, bool useTransform,
                   const float* inverseTransform, float envelopeValue);

  static const char* const typeName;
  static const MTypeId typeId;
  static MObject restAffectorMeshAttr;
  static MObject affectorMeshAttr;
  static MObject autoLoadRestPositionsAttr;
  static MObject useTransformAttr;

  VertexStreams streams;
  OutputStreams outputs;
  MPointArray driverPoints;  // world-space points of affector_mesh, this evaluation
  MPointArray outputPoints;  // deformed object-space positions, one per vertex
  uint32_t vertexCount = 0;  // vertices at the last bind
  std::vector<BindRecord> bindTable;
  // The last bind succeeded. Cleared when a bind starts, so that a node whose
  // bind failed part-way binds again rather than deform with what it left.
  bool isBound = false;
  bool boundUseTransform = false;  // use_transform when the last bind started
  // The largest driver vertex id that the binding reads; -1 for no vertices.
  int32_t largestCorner = -1;

 private:
  MStatus evaluate(MDataBlock& block, MItGeometry& iter, const MMatrix& worldMatrix,
                   unsigned int multiIndex);
};

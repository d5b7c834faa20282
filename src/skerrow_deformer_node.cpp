#include "skerrow_deformer_node.h"

#include <maya/MDataHandle.h>
#include <maya/MFnData.h>
#include <maya/MFnMesh.h>
#include <maya/MFnNumericAttribute.h>
#include <maya/MFnNumericData.h>
#include <maya/MFnTypedAttribute.h>
#include <maya/MGlobal.h>
#include <maya/MMeshIntersector.h>
#include <maya/MPoint.h>
#include <maya/MString.h>
#include <maya/MTypes.h>
#include <tbb/parallel_for.h>
#include <tbb/partitioner.h>

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <cstddef>
#include <cstdio>
#include <exception>
#include <iostream>
#include <limits>
#include <new>

#include "kernel/deform_kernel.h"
#include "kernel/point_lanes.h"

const char* const SkerrowDeformer::typeName = "skerrowDeformer";
const MTypeId SkerrowDeformer::typeId(0x524267);
MObject SkerrowDeformer::restAffectorMeshAttr;
MObject SkerrowDeformer::affectorMeshAttr;
MObject SkerrowDeformer::autoLoadRestPositionsAttr;
MObject SkerrowDeformer::useTransformAttr;

void reportApiError(const MStatus& status, const char* file, int line) {
  std::cerr << "\nAPI error detected in " << file << " at line " << line << "\n";
  status.perror("");
}

namespace {

// Messages are formatted with snprintf: std::to_string would make the
// plug-in define unique symbols of the C++ library, and the loader never
// unloads a library that does.
using Count = unsigned long long;

}  // namespace

MStatus checkVertexCount(uint64_t vertexCount) {
  if (vertexCount <= kMaxVertexCount) return MStatus::kSuccess;
  char text[128];
  std::snprintf(text, sizeof text,
                "skerrowDeformer: the geometry has %llu vertices, more than the %llu it can deform",
                static_cast<Count>(vertexCount), static_cast<Count>(kMaxVertexCount));
  MGlobal::displayError(MString(text));
  return MStatus::kInvalidParameter;
}

namespace {

// The growth rule shared by both buffers: capacity and count are in vertices,
// and array k starts k*n floats into the block.
MStatus growStreamBlock(float*& block, uint64_t& capacity, uint64_t& count, float** const* arrays,
                        int arrayCount, uint64_t n) {
  if (n > capacity) {
    delete[] block;
    block = nullptr;
    capacity = 0;
    // No exception may leave deform, and a failed allocation must leave the
    // buffer empty rather than half-described.
    block = new (std::nothrow) float[static_cast<size_t>(arrayCount) * n];
    if (block == nullptr) {
      count = 0;
      for (int k = 0; k < arrayCount; ++k) *arrays[k] = nullptr;
      return MStatus::kInsufficientMemory;
    }
    capacity = n;
  }
  count = n;
  for (int k = 0; k < arrayCount; ++k) *arrays[k] = block ? block + k * n : nullptr;
  return MStatus::kSuccess;
}

// Shows an error without letting a second failure (short of memory, say)
// throw out of the handler that reports the first.
void displayErrorNothrow(const char* text, const char* detail) noexcept {
  try {
    MString message(text);
    message += MString(detail);
    MGlobal::displayError(message);
  } catch (...) {
  }
}

// Turns the exception being handled into a failed status and says what it was.
MStatus statusOfCurrentException() noexcept {
  try {
    throw;
  } catch (const std::bad_alloc& e) {
    displayErrorNothrow("skerrowDeformer: out of memory: ", e.what());
    return MStatus::kInsufficientMemory;
  } catch (const std::exception& e) {
    displayErrorNothrow("skerrowDeformer: evaluation stopped: ", e.what());
  } catch (...) {
    displayErrorNothrow("skerrowDeformer: evaluation stopped by an unknown exception", "");
  }
  return MStatus::kFailure;
}

// Returns the status of `call`, or reports an exception it throws at the
// call's line and returns a failed status instead.
#define SKERROW_RETURN_NOTHROW(call)                             \
  do {                                                           \
    try {                                                        \
      return (call);                                             \
    } catch (...) {                                              \
      const MStatus skerrowStatus_ = statusOfCurrentException(); \
      try {                                                      \
        reportApiError(skerrowStatus_, __FILE__, __LINE__);      \
      } catch (...) {                                            \
      }                                                          \
      return skerrowStatus_;                                     \
    }                                                            \
  } while (false)

}  // namespace

VertexStreams::~VertexStreams() { delete[] streamBlock; }

MStatus VertexStreams::resize(uint64_t n) {
  float** const arrays[kArrays] = {&corner0X,     &corner0Y, &corner0Z, &corner1X, &corner1Y,
                                   &corner1Z,     &corner2X, &corner2Y, &corner2Z, &localX,
                                   &localY,       &localZ,   &bindX,    &bindY,    &bindZ,
                                   &vertexWeight, &baryU,    &baryV};
  return growStreamBlock(streamBlock, streamCapacity, streamCount, arrays, kArrays, n);
}

OutputStreams::~OutputStreams() { delete[] outputBlock; }

MStatus OutputStreams::resize(uint64_t n) {
  float** const arrays[kArrays] = {&outX, &outY, &outZ};
  return growStreamBlock(outputBlock, outputCapacity, outputCount, arrays, kArrays, n);
}

// ---- Node definition -------------------------------------------------------

SkerrowDeformer::SkerrowDeformer() = default;

// Members go in reverse order of declaration: the binding table, the point
// arrays, then both stream blocks.
SkerrowDeformer::~SkerrowDeformer() = default;

void* SkerrowDeformer::creator() { return new SkerrowDeformer(); }

MStatus SkerrowDeformer::initialize() {
  MStatus status;
  MFnTypedAttribute typedAttr;
  MFnNumericAttribute numericAttr;

  SKERROW_CALL(restAffectorMeshAttr = typedAttr.create("rest_affector_mesh", "rAfM", MFnData::kMesh,
                                                       MObject::kNullObj, &status),
               status);
  typedAttr.setStorable(false);
  typedAttr.setReadable(false);
  typedAttr.setWritable(true);
  SKERROW_CHECK(addAttribute(restAffectorMeshAttr));
  SKERROW_CHECK(attributeAffects(restAffectorMeshAttr, outputGeom));

  SKERROW_CALL(affectorMeshAttr = typedAttr.create("affector_mesh", "AfM", MFnData::kMesh,
                                                   MObject::kNullObj, &status),
               status);
  typedAttr.setStorable(false);
  typedAttr.setReadable(false);
  typedAttr.setWritable(true);
  SKERROW_CHECK(addAttribute(affectorMeshAttr));
  SKERROW_CHECK(attributeAffects(affectorMeshAttr, outputGeom));

  SKERROW_CALL(autoLoadRestPositionsAttr = numericAttr.create(
                   "autoLoadRest_Positions", "avld", MFnNumericData::kBoolean, 1.0, &status),
               status);
  numericAttr.setStorable(true);
  SKERROW_CHECK(addAttribute(autoLoadRestPositionsAttr));
  SKERROW_CHECK(attributeAffects(autoLoadRestPositionsAttr, outputGeom));

  SKERROW_CALL(useTransformAttr = numericAttr.create("use_transform", "ut",
                                                     MFnNumericData::kBoolean, 1.0, &status),
               status);
  numericAttr.setStorable(true);
  SKERROW_CHECK(addAttribute(useTransformAttr));
  SKERROW_CHECK(attributeAffects(useTransformAttr, outputGeom));

  return MStatus::kSuccess;
}

// ---- Evaluation ------------------------------------------------------------

MStatus SkerrowDeformer::deform(MDataBlock& block, MItGeometry& iter, const MMatrix& worldMatrix,
                                unsigned int multiIndex) {
  // The host cannot take an exception; whatever throws (an allocation inside a
  // host array, most likely) becomes a failed evaluation here. A bind cut
  // short has left the node unbound, so the next evaluation binds again.
  SKERROW_RETURN_NOTHROW(evaluate(block, iter, worldMatrix, multiIndex));
}

MStatus SkerrowDeformer::evaluate(MDataBlock& block, MItGeometry& iter, const MMatrix& worldMatrix,
                                  unsigned int multiIndex) {
  MStatus status;
  const bool useTransform = block.inputValue(useTransformAttr).asBool();

  SKERROW_CALL(MDataHandle envelopeHandle = block.inputValue(envelope, &status), status);
  const float envelopeValue = envelopeHandle.asFloat();
  if (static_cast<double>(envelopeValue) < 0.001) return MStatus::kSuccess;

  SKERROW_CALL(MDataHandle driverHandle = block.inputValue(affectorMeshAttr, &status), status);
  MFnMesh driverMesh(driverHandle.asMesh(), &status);
  // Nothing connected is an ordinary state of a scene being wired up: no report.
  if (status.error()) return MStatus::kFailure;
  SKERROW_CHECK(driverMesh.getPoints(driverPoints, MSpace::kWorld));

  // Checked before any bind, so that neither the bind nor the deformation
  // sees a geometry that cannot be taken back to object space.
  float inverseTransform[12] = {};
  if (useTransform && !packInverseTransform(worldMatrix, inverseTransform)) {
    MGlobal::displayError(
        "skerrowDeformer: the geometry's world matrix cannot be inverted; turn use_transform off "
        "or fix the matrix. The geometry is left as it was");
    return MStatus::kFailure;
  }

  const bool bindDue = !isBound || block.inputValue(autoLoadRestPositionsAttr).asBool() ||
                       static_cast<int>(outputPoints.length()) != iter.count() ||
                       boundUseTransform != useTransform;
  if (bindDue) {
    boundUseTransform = useTransform;
    // A bind that fails part-way leaves counts, streams and table out of step;
    // an unbound node never deforms with them and binds again next time.
    isBound = false;
    SKERROW_CHECK(bindPass(block, iter, useTransform, worldMatrix, multiIndex));
  }
  isBound = true;

  // Both driver meshes are meant to share vertex ids; a current mesh that is
  // too small would be read past its end.
  if (static_cast<int64_t>(largestCorner) >= static_cast<int64_t>(driverPoints.length())) {
    char text[192];
    std::snprintf(text, sizeof text,
                  "skerrowDeformer: affector_mesh has %llu vertices but the binding needs %llu "
                  "(the vertex ids of rest_affector_mesh); the geometry is left as it was",
                  static_cast<Count>(driverPoints.length()), static_cast<Count>(largestCorner) + 1);
    MGlobal::displayError(MString(text));
    return MStatus::kFailure;
  }

  deformPass(useTransform, inverseTransform, envelopeValue);
  SKERROW_CHECK(iter.setAllPositions(outputPoints, MSpace::kObject));
  return MStatus::kSuccess;
}

namespace {

// Expansion by the 2x2 minors of the top and bottom row pairs.
double determinant(const MMatrix& matrix) {
  const double(&m)[4][4] = matrix.matrix;
  const auto pair = [&m](int r0, int r1, int c0, int c1) {
    return m[r0][c0] * m[r1][c1] - m[r0][c1] * m[r1][c0];
  };
  return pair(0, 1, 0, 1) * pair(2, 3, 2, 3) - pair(0, 1, 0, 2) * pair(2, 3, 1, 3) +
         pair(0, 1, 0, 3) * pair(2, 3, 1, 2) + pair(0, 1, 1, 2) * pair(2, 3, 0, 3) -
         pair(0, 1, 1, 3) * pair(2, 3, 0, 2) + pair(0, 1, 2, 3) * pair(2, 3, 0, 1);
}

}  // namespace

bool packInverseTransform(const MMatrix& worldMatrix, float (&inverseTransform)[12]) {
  const double det = determinant(worldMatrix);
  if (!std::isfinite(det) || det == 0.0) return false;
  const MMatrix inverse = worldMatrix.inverse();
  for (int r = 0; r < 3; ++r) {
    for (int c = 0; c < 4; ++c) {
      const float value = static_cast<float>(inverse[c][r]);
      if (!std::isfinite(value)) return false;
      inverseTransform[4 * r + c] = value;
    }
  }
  return true;
}

// ---- Bind pass ---------------------------------------------------------------

MStatus SkerrowDeformer::readRestPoints(MDataBlock& block, MPointArray& restPoints) {
  MStatus status;
  SKERROW_CALL(MDataHandle restHandle = block.inputValue(restAffectorMeshAttr, &status), status);
  MFnMesh restMesh(restHandle.asMesh(), &status);
  if (status.error()) {
    MGlobal::displayInfo("Error: rest_affector_mesh don't connected ");
    return MStatus::kFailure;
  }
  SKERROW_CHECK(restMesh.getPoints(restPoints, MSpace::kWorld));
  return MStatus::kSuccess;
}

MStatus SkerrowDeformer::bindPass(MDataBlock& block, MItGeometry& iter, bool useTransform,
                                  const MMatrix& worldMatrix, unsigned int multiIndex) {
  MPointArray restPoints;
  MPointArray inputPoints;
  SKERROW_CHECK(readRestPoints(block, restPoints));
  // Refused before the positions are copied: a geometry past the limit may
  // not fit in memory a second time.
  SKERROW_CHECK(checkVertexCount(static_cast<uint32_t>(iter.count())));
  // This host's allPositions reports no status.
  iter.allPositions(inputPoints, MSpace::kObject);
  if (useTransform) {
    for (unsigned int i = 0; i < inputPoints.length(); ++i) {
      inputPoints[i] = inputPoints[i] * worldMatrix;
    }
  }

  vertexCount = inputPoints.length();
  outputPoints.setLength(vertexCount);
  SKERROW_CHECK(streams.resize(vertexCount));
  SKERROW_CHECK(outputs.resize(vertexCount));

  MMeshIntersector intersector;
  MObject restMesh = block.inputValue(restAffectorMeshAttr).asMesh();
  SKERROW_CHECK(intersector.create(
      restMesh, block.inputValue(restAffectorMeshAttr).geometryTransformMatrix()));

  MFnMesh restMeshFn(block.inputValue(restAffectorMeshAttr).asMesh());
  SKERROW_CHECK(computeBindRecords(inputPoints, restMeshFn, intersector, bindTable, largestCorner));
  bindOffZeroAreaTriangles(inputPoints, restMeshFn, restPoints, bindTable, largestCorner);

  encodeRestFrames(restPoints, inputPoints, block, multiIndex);
  return MStatus::kSuccess;
}

// ---- Surface binding -----------------------------------------------------------

MStatus computeBindRecords(const MPointArray& queryPoints, MFnMesh& restMesh,
                           MMeshIntersector& intersector, std::vector<BindRecord>& bindTable,
                           int32_t& largestCorner) {
  bindTable.resize(queryPoints.length());
  findClosestPoints(queryPoints, intersector, bindTable);
  // The lookup reports its own failure; this is still the same level.
  return lookUpCorners(restMesh, bindTable, largestCorner);
}

void findClosestPoints(const MPointArray& queryPoints, const MMeshIntersector& intersector,
                       std::vector<BindRecord>& bindTable) {
  const int n = static_cast<int>(bindTable.size());
  tbb::parallel_for(
      tbb::blocked_range<int>(0, n, 1),
      [&intersector, &queryPoints, &bindTable](const tbb::blocked_range<int>& range) {
        for (int i = range.begin(); i != range.end(); ++i) {
          MPointOnMesh hit;
          // No reach limit: every vertex is bound, however far away. A query
          // that fails leaves indices the corner lookup will refuse.
          intersector.getClosestPoint(queryPoints[i], hit, DBL_MAX);
          BindRecord& record = bindTable[i];
          hit.getBarycentricCoords(record.u, record.v);
          record.faceIndex = hit.faceIndex();
          record.triangleIndex = hit.triangleIndex();
        }
      },
      tbb::auto_partitioner());
}

MStatus lookUpCorners(const MFnMesh& restMesh, std::vector<BindRecord>& bindTable,
                      int32_t& largestCorner) {
  int32_t largest = -1;
  for (BindRecord& record : bindTable) {
    const int face = record.faceIndex;
    const int triangle = record.triangleIndex;
    int corners[3];
    SKERROW_CHECK(restMesh.getPolygonTriangleVertices(face, triangle, corners));
    record.corner0 = corners[0];
    record.corner1 = corners[1];
    record.corner2 = corners[2];
    largest = std::max({largest, record.corner0, record.corner1, record.corner2});
  }
  largestCorner = largest;
  return MStatus::kSuccess;
}

// ---- Rest-frame encoding ---------------------------------------------------------

MVector triangleNormal(const MVector& a, const MVector& b, const MVector& c) {
  const MVector e1 = b - a;
  const MVector e2 = c - a;
  MVector n = e1 ^ e2;
  n.normalize();
  return n;
}

MMatrix restFrameMatrix(const MVector& origin, const MVector& normal, const MVector& tangent) {
  const MVector a = normal ^ tangent;
  const MVector b = normal ^ a;
  const MVector back = -origin;
  const double m[4][4] = {{a.x, normal.x, b.x, 0.0},
                          {a.y, normal.y, b.y, 0.0},
                          {a.z, normal.z, b.z, 0.0},
                          {a * back, normal * back, b * back, 1.0}};
  MMatrix frame = MMatrix::identity;
  for (int r = 0; r < 4; ++r)
    for (int c = 0; c < 4; ++c) frame.matrix[r][c] = m[r][c];
  return frame;
}

void SkerrowDeformer::encodeRestFrames(const MPointArray& restPoints,
                                       const MPointArray& inputPoints, MDataBlock& block,
                                       const unsigned int& multiIndex) {
  tbb::parallel_for(
      tbb::blocked_range<int>(0, static_cast<int>(vertexCount), 1),
      [this, &restPoints, &inputPoints, &block, &multiIndex](const tbb::blocked_range<int>& range) {
        for (int i = range.begin(); i != range.end(); ++i) {
          const BindRecord& record = bindTable[i];
          const float u = record.u;
          const float v = record.v;
          const MPoint c0 = restPoints[record.corner0];
          const MPoint c1 = restPoints[record.corner1];
          const MPoint c2 = restPoints[record.corner2];
          const float r = 1.0f - u - v;
          const MPoint origin = (c0 * u + c1 * v) + c2 * r;
          const MVector normal = triangleNormal(c0, c1, c2);
          const MVector tangent = (c0 - c1).normal();
          const MMatrix frame = restFrameMatrix(origin, normal, tangent);
          const MPoint& p = inputPoints[i];
          const MPoint local = p * frame;
          const float weight = weightValue(block, multiIndex, static_cast<unsigned int>(i));

          streams.vertexWeight[i] = weight;
          streams.baryU[i] = u;
          streams.baryV[i] = v;
          streams.localX[i] = static_cast<float>(local.x);
          streams.localY[i] = static_cast<float>(local.y);
          streams.localZ[i] = static_cast<float>(local.z);
          streams.bindX[i] = static_cast<float>(p.x);
          streams.bindY[i] = static_cast<float>(p.y);
          streams.bindZ[i] = static_cast<float>(p.z);
        }
      },
      tbb::auto_partitioner());
}

// ---- Deformation pass --------------------------------------------------------------

void SkerrowDeformer::deformPass(const bool& useTransform, const float (&inverseTransform)[12],
                                 const float& envelopeValue) {
  tbb::parallel_for(
      tbb::blocked_range<int>(0, static_cast<int>(vertexCount), 1),
      [this, &useTransform, &inverseTransform,
       &envelopeValue](const tbb::blocked_range<int>& range) {
        deformRange(range, useTransform, inverseTransform, envelopeValue);
      },
      tbb::auto_partitioner());
}

// The four-point moves address a point's x, y, z and w as consecutive
// doubles.
static_assert(sizeof(MPoint) == 4 * sizeof(double) && offsetof(MPoint, y) == sizeof(double) &&
                  offsetof(MPoint, z) == 2 * sizeof(double) &&
                  offsetof(MPoint, w) == 3 * sizeof(double),
              "MPoint is four consecutive doubles");

void SkerrowDeformer::deformRange(const tbb::blocked_range<int>& range, bool useTransform,
                                  const float* inverseTransform, float envelopeValue) {
  // A range is gathered, deformed and copied out block by block, so that the
  // corner and output floats are read back while still in the core's cache.
  // Blocks are whole steps of eight from the range's begin, so the kernel
  // steps over the same lanes as in one call over the range, and only the
  // last block can end in a masked step.
  constexpr int kBlock = 1024;
  static_assert(kBlock % 8 == 0, "blocks must be whole kernel steps");
  // On a geometry this large the output points are evicted long before the
  // host copies them out, so they are written past the cache rather than
  // first read into it. (Streaming stores need 16-byte aligned points.)
  constexpr uint32_t kStreamedVertexCount = 1u << 18;
  const bool stream = vertexCount >= kStreamedVertexCount;
  bool streamed = false;
  VertexStreams& s = streams;
  const float* outX = outputs.outX;
  const float* outY = outputs.outY;
  const float* outZ = outputs.outZ;
  for (int begin = range.begin(); begin < range.end();) {
    const int end = range.end() - begin > kBlock ? begin + kBlock : range.end();
    int i = begin;
    for (; end - i >= 4; i += 4) {
      const double* corners[3][4];
      for (int j = 0; j < 4; ++j) {
        const BindRecord& record = bindTable[i + j];
        corners[0][j] = &driverPoints[record.corner0].x;
        corners[1][j] = &driverPoints[record.corner1].x;
        corners[2][j] = &driverPoints[record.corner2].x;
      }
      float* const xs[3] = {s.corner0X, s.corner1X, s.corner2X};
      float* const ys[3] = {s.corner0Y, s.corner1Y, s.corner2Y};
      float* const zs[3] = {s.corner0Z, s.corner1Z, s.corner2Z};
      for (int k = 0; k < 3; ++k) {
        skerrow::roundFourPoints(corners[k][0], corners[k][1], corners[k][2], corners[k][3],
                                 xs[k] + i, ys[k] + i, zs[k] + i);
      }
    }
    for (; i < end; ++i) {
      const BindRecord& record = bindTable[i];
      const MPoint& c0 = driverPoints[record.corner0];
      const MPoint& c1 = driverPoints[record.corner1];
      const MPoint& c2 = driverPoints[record.corner2];
      s.corner0X[i] = static_cast<float>(c0.x);
      s.corner0Y[i] = static_cast<float>(c0.y);
      s.corner0Z[i] = static_cast<float>(c0.z);
      s.corner1X[i] = static_cast<float>(c1.x);
      s.corner1Y[i] = static_cast<float>(c1.y);
      s.corner1Z[i] = static_cast<float>(c1.z);
      s.corner2X[i] = static_cast<float>(c2.x);
      s.corner2Y[i] = static_cast<float>(c2.y);
      s.corner2Z[i] = static_cast<float>(c2.z);
    }

    skerrow::deformKernel(s.corner0X, s.corner0Y, s.corner0Z, s.corner1X, s.corner1Y, s.corner1Z,
                          s.corner2X, s.corner2Y, s.corner2Z, s.localX, s.localY, s.localZ, s.bindX,
                          s.bindY, s.bindZ, s.vertexWeight, s.baryU, s.baryV,
                          useTransform ? inverseTransform : nullptr, envelopeValue, begin, end,
                          outputs.outX, outputs.outY, outputs.outZ);

    i = begin;
    if (stream && end - i >= 4 && reinterpret_cast<uintptr_t>(&outputPoints[i].x) % 16 == 0) {
      streamed = true;
      for (; end - i >= 4; i += 4) {
        skerrow::widenFourPoints<true>(outX + i, outY + i, outZ + i, &outputPoints[i].x,
                                       &outputPoints[i + 1].x, &outputPoints[i + 2].x,
                                       &outputPoints[i + 3].x);
      }
    }
    for (; end - i >= 4; i += 4) {
      skerrow::widenFourPoints<false>(outX + i, outY + i, outZ + i, &outputPoints[i].x,
                                      &outputPoints[i + 1].x, &outputPoints[i + 2].x,
                                      &outputPoints[i + 3].x);
    }
    for (; i < end; ++i) {
      outputPoints[i] = MPoint(outX[i], outY[i], outZ[i], 1.0);
    }
    begin = end;
  }
  // Streamed stores are weakly ordered: complete them before the loop's
  // join hands the points to another thread.
  if (streamed) _mm_sfence();
}

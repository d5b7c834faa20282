/*
 * Builds validated mesh records and gives MFnMesh and MItGeometry their access to points, in
 * object space or through a world matrix. createMesh checks the polygon lists once, so MFnMesh can
 * later index them without rechecking the ids. MItGeometry works in one of two modes: editing a
 * point array in place, or reading a constant input and writing packed x, y, z doubles to a
 * separate output. In the second mode `written_` records whether the output has been filled, and
 * finish() must run last so that an untouched output still receives the input. Stored points stay
 * in object space, and world-space calls convert on the way in or out.
 */
#include <maya/MFnMesh.h>
#include <maya/MItGeometry.h>
#include <skhost/runtime.h>
#include <tbb/blocked_range.h>
#include <tbb/parallel_for.h>

#include <cstddef>
#include <limits>
#include <string>

#include "records.h"

namespace skhost {

// Gives null when the handle has no record or its record is of another kind, so this doubles as
// the type test. The pointer owns nothing; the record must be kept alive by a handle or shared
// pointer.
const MeshRecord* meshRecord(const MObject& object) {
  return dynamic_cast<const MeshRecord*>(object.record().get());
}

// Any failed check returns an empty MObject and puts the reason in `error`; on success `error` is
// left untouched. `status` and `error` may both be null.
MObject createMesh(const MPointArray& points, const std::vector<int>& polygonCounts,
                   const std::vector<int>& polygonConnects, const MMatrix& worldMatrix,
                   MStatus* status, std::string* error) {
  auto fail = [&](const std::string& why) {
    if (status) *status = MStatus(MStatus::kInvalidParameter, "invalid mesh data");
    if (error) *error = why;
    return MObject();
  };
  const long long numPoints = points.length();
  if (numPoints > std::numeric_limits<int>::max()) return fail("too many vertices");
  auto mesh = std::make_shared<MeshRecord>();
  mesh->polygonOffsets.reserve(polygonCounts.size());
  long long corner = 0;
  for (size_t p = 0; p < polygonCounts.size(); ++p) {
    const int count = polygonCounts[p];
    if (count < 3)
      return fail("polygon " + std::to_string(p) + " has " + std::to_string(count) +
                  (count == 1 ? " corner" : " corners") + "; a polygon needs at least 3");
    // Must come before the ids are read, since it is what keeps the index below inside
    // polygonConnects. The sum is done in long long, so a huge count cannot wrap past the test.
    if (corner + count > static_cast<long long>(polygonConnects.size()))
      return fail("the polygons name more corners than the vertex id list holds");
    for (int k = 0; k < count; ++k) {
      const int id = polygonConnects[static_cast<size_t>(corner + k)];
      if (id < 0 || id >= numPoints)
        return fail("polygon " + std::to_string(p) + " names vertex " + std::to_string(id) +
                    " of a mesh of " + std::to_string(numPoints) + " vertices");
    }
    // Offsets are stored as int, so the start of each polygon has to fit one.
    if (corner > std::numeric_limits<int>::max()) return fail("too many polygon corners");
    // Counts {4, 3} with seven ids give offsets {0, 4}, and `corner` ends at 7, which the check
    // after the loop compares with the list's size.
    mesh->polygonOffsets.push_back(static_cast<int>(corner));
    corner += count;
  }
  if (corner != static_cast<long long>(polygonConnects.size()))
    return fail("the vertex id list holds more ids than the polygons use");
  mesh->points = points;
  mesh->polygonCounts = polygonCounts;
  mesh->polygonConnects = polygonConnects;
  mesh->worldMatrix = worldMatrix;
  if (status) *status = MStatus::kSuccess;
  return MObject(std::move(mesh));
}

}  // namespace skhost

// ---- MFnMesh ---------------------------------------------------------------

namespace {

// Post-transform space counts as world space; every other value leaves points in object space.
bool isWorldSpace(MSpace::Space space) {
  return space == MSpace::kWorld || space == MSpace::kPostTransform;
}

// kInvalid and kLast are exclusive bounds, so this relies on the real spaces lying between them in
// the enum.
bool isValidSpace(MSpace::Space space) { return space > MSpace::kInvalid && space < MSpace::kLast; }

// Copies `n` points, each `get(i)` handed to `put(i, point)` through
// `matrix` when one is given. Large arrays are copied in parallel: a
// deformer's whole geometry passes through here twice per evaluation.
template <typename Get, typename Put>
void copyEach(unsigned int n, const MMatrix* matrix, Get get, Put put) {
  // The matrix is tested once per range instead of once per point. Ranges may run on different
  // threads, so `put` may touch only the element of its own index.
  auto copyRange = [&](unsigned int begin, unsigned int end) {
    if (matrix) {
      for (unsigned int i = begin; i < end; ++i) put(i, get(i) * *matrix);
    } else {
      for (unsigned int i = begin; i < end; ++i) put(i, get(i));
    }
  };
  // 32767 points are copied on the calling thread; 32768 go to TBB, which stops splitting a range
  // once it holds 4096 points or fewer.
  constexpr unsigned int kSerialBelow = 1u << 15;
  if (n < kSerialBelow) {
    copyRange(0, n);
    return;
  }
  tbb::parallel_for(
      tbb::blocked_range<unsigned int>(0, n, 4096),
      [&](const tbb::blocked_range<unsigned int>& r) { copyRange(r.begin(), r.end()); });
}

// `to` must already hold at least `n` points, because nothing here resizes it.
void copyPoints(const MPointArray& from, MPointArray& to, unsigned int n, const MMatrix* matrix) {
  copyEach(
      n, matrix, [&](unsigned int i) -> const MPoint& { return from[i]; },
      [&](unsigned int i, const MPoint& p) { to[i] = p; });
}

void packPoints(const MPointArray& from, double* to, unsigned int n, const MMatrix* matrix) {
  copyEach(
      n, matrix, [&](unsigned int i) -> const MPoint& { return from[i]; },
      [&](unsigned int i, const MPoint& p) {
        // Vertex 5 starts at double 15. Widening before the multiplication keeps 3 * i from
        // wrapping in 32 bits on very large arrays.
        double* o = to + 3 * static_cast<std::size_t>(i);
        o[0] = p.x;
        o[1] = p.y;
        o[2] = p.z;
      });
}

void unpackPoints(const double* from, MPointArray& to, unsigned int n, const MMatrix* matrix) {
  copyEach(
      n, matrix,
      [&](unsigned int i) {
        const double* p = from + 3 * static_cast<std::size_t>(i);
        return MPoint(p[0], p[1], p[2]);
      },
      [&](unsigned int i, const MPoint& p) { to[i] = p; });
}

}  // namespace

MFnMesh::MFnMesh(const MObject& object, MStatus* ReturnStatus) {
  const MStatus status = setObject(object);
  if (ReturnStatus) *ReturnStatus = status;
}

MStatus MFnMesh::setObject(const MObject& object) {
  // Detaching first means a failed call leaves no mesh attached, not the previous one.
  mesh_.reset();
  if (skhost::faultHere("MFnMesh::MFnMesh"))
    return MStatus(MStatus::kFailure, "function set refused");
  if (object.isNull()) return MStatus(MStatus::kInvalidParameter, "no object given");
  if (!skhost::meshRecord(object))
    return MStatus(MStatus::kInvalidParameter, "object is not mesh data");
  // The aliasing constructor shares ownership of the object's record while pointing at it as a
  // MeshRecord, so the mesh outlives the MObject it came from.
  mesh_ = std::shared_ptr<const skhost::MeshRecord>(object.record(), skhost::meshRecord(object));
  return MStatus::kSuccess;
}

int MFnMesh::numVertices(MStatus* ReturnStatus) const {
  if (ReturnStatus) *ReturnStatus = mesh_ ? MStatus::kSuccess : MStatus::kInvalidParameter;
  return mesh_ ? static_cast<int>(mesh_->points.length()) : 0;
}

int MFnMesh::numPolygons(MStatus* ReturnStatus) const {
  if (ReturnStatus) *ReturnStatus = mesh_ ? MStatus::kSuccess : MStatus::kInvalidParameter;
  return mesh_ ? static_cast<int>(mesh_->polygonCounts.size()) : 0;
}

MStatus MFnMesh::getPoints(MPointArray& vertexArray, MSpace::Space space) const {
  if (!mesh_) return MStatus(MStatus::kInvalidParameter, "no mesh attached");
  if (!isValidSpace(space)) return MStatus(MStatus::kInvalidParameter, "invalid space");
  // Tested after the arguments, so a call rejected for a bad space or a missing mesh does not
  // count against the injected fault, and `vertexArray` is still unchanged if it fires.
  if (skhost::faultHere("MFnMesh::getPoints"))
    return MStatus(MStatus::kFailure, "points unavailable");
  const MPointArray& points = mesh_->points;
  const unsigned int n = points.length();
  const MStatus sized = vertexArray.setLength(n);
  if (!sized) return sized;
  copyPoints(points, vertexArray, n, isWorldSpace(space) ? &mesh_->worldMatrix : nullptr);
  return MStatus::kSuccess;
}

// Splits a polygon as a fan around its first corner, so `count` corners give count - 2 triangles.
// A pentagon has triangles 0 to 2, and triangle 2 uses corners 0, 3 and 4. The ids returned are
// mesh vertex ids, not corner positions.
MStatus MFnMesh::getPolygonTriangleVertices(int polygonId, int triangleId,
                                            int vertexList[3]) const {
  if (!mesh_) return MStatus(MStatus::kInvalidParameter, "no mesh attached");
  if (skhost::faultHere("MFnMesh::getPolygonTriangleVertices"))
    return MStatus(MStatus::kFailure, "triangle unavailable");
  const auto numPolygons = static_cast<long long>(mesh_->polygonCounts.size());
  if (polygonId < 0 || polygonId >= numPolygons)
    return MStatus(MStatus::kInvalidParameter, "polygon index out of range");
  const int count = mesh_->polygonCounts[static_cast<size_t>(polygonId)];
  if (triangleId < 0 || triangleId >= count - 2)
    return MStatus(MStatus::kInvalidParameter, "triangle index out of range");
  const int* corners =
      mesh_->polygonConnects.data() + mesh_->polygonOffsets[static_cast<size_t>(polygonId)];
  vertexList[0] = corners[0];
  vertexList[1] = corners[triangleId + 1];
  vertexList[2] = corners[triangleId + 2];
  return MStatus::kSuccess;
}

// ---- MItGeometry -----------------------------------------------------------

MItGeometry::MItGeometry(MPointArray& positions, const MMatrix& worldMatrix)
    : input_(&positions), positions_(&positions), worldMatrix_(worldMatrix) {}

// Both arrays are borrowed and must outlive the iterator; `output` needs room for three doubles
// per input point.
MItGeometry::MItGeometry(const MPointArray& input, double* output, const MMatrix& worldMatrix)
    : input_(&input), output_(output), worldMatrix_(worldMatrix) {}

// Copies the input through when nothing was written. Repeating the call is harmless, since
// fillOutput() sets `written_`.
void MItGeometry::finish() {
  if (output_ && !written_) fillOutput();
}

void MItGeometry::fillOutput() {
  packPoints(*input_, output_, input_->length(), nullptr);
  written_ = true;
}

// An injected count changes only what is reported here; iteration and the bulk calls still go by
// the input's real length.
int MItGeometry::count(MStatus* ReturnStatus) const {
  if (ReturnStatus) *ReturnStatus = MStatus::kSuccess;
  int faked = 0;
  if (skhost::fakedCount(&faked)) return faked;
  return static_cast<int>(input_->length());
}

void MItGeometry::allPositions(MPointArray& points, MSpace::Space space) const {
  const unsigned int n = input_->length();
  // With no status to return, a failed resize just ends the call before any point is copied.
  if (!points.setLength(n)) return;
  const MMatrix* matrix = isWorldSpace(space) ? &worldMatrix_ : nullptr;
  if (readsOutput())
    unpackPoints(output_, points, n, matrix);
  else
    copyPoints(*input_, points, n, matrix);
}

MStatus MItGeometry::setAllPositions(const MPointArray& points, MSpace::Space space) {
  if (!isValidSpace(space)) return MStatus(MStatus::kInvalidParameter, "invalid space");
  if (points.length() != input_->length())
    return MStatus(MStatus::kInvalidParameter, "the array must hold one point per vertex");
  if (skhost::faultHere("MItGeometry::setAllPositions"))
    return MStatus(MStatus::kFailure, "positions refused");
  // Storage is in object space, so world points go back through the inverse: under a translation
  // of 10 in x, a world x of 12 is stored as 2. `toObject` is a named local because `matrix`
  // points to it during the copy.
  const MMatrix toObject = isWorldSpace(space) ? worldMatrix_.inverse() : MMatrix::identity;
  const MMatrix* matrix = isWorldSpace(space) ? &toObject : nullptr;
  if (output_) {
    packPoints(points, output_, points.length(), matrix);
    // No fillOutput() is needed first, because the length check guarantees that every vertex has
    // just been overwritten.
    written_ = true;
  } else {
    copyPoints(points, *positions_, points.length(), matrix);
  }
  return MStatus::kSuccess;
}

bool MItGeometry::isDone(MStatus* ReturnStatus) const {
  if (ReturnStatus) *ReturnStatus = MStatus::kSuccess;
  return current_ >= input_->length();
}

MStatus MItGeometry::next() {
  // Refusing to step past the end stops `current_` at the input's length, the value isDone() looks
  // for.
  if (current_ >= input_->length()) return MStatus(MStatus::kFailure, "iteration is done");
  ++current_;
  return MStatus::kSuccess;
}

MStatus MItGeometry::reset() {
  current_ = 0;
  return MStatus::kSuccess;
}

int MItGeometry::index(MStatus* ReturnStatus) const {
  if (ReturnStatus) *ReturnStatus = MStatus::kSuccess;
  return static_cast<int>(current_);
}

MPoint MItGeometry::position(MSpace::Space space, MStatus* ReturnStatus) const {
  // Past the end the caller gets a default point, and only the status tells it from a real
  // position.
  if (current_ >= input_->length()) {
    if (ReturnStatus) *ReturnStatus = MStatus(MStatus::kFailure, "iteration is done");
    return MPoint();
  }
  if (ReturnStatus) *ReturnStatus = MStatus::kSuccess;
  const double* o = output_ + 3 * static_cast<std::size_t>(current_);
  const MPoint p = readsOutput() ? MPoint(o[0], o[1], o[2]) : (*input_)[current_];
  return isWorldSpace(space) ? p * worldMatrix_ : p;
}

MStatus MItGeometry::setPosition(const MPoint& point, MSpace::Space space) {
  if (current_ >= input_->length()) return MStatus(MStatus::kFailure, "iteration is done");
  // The inverse is computed on every world-space call, whereas setAllPositions() computes it once
  // for the whole array.
  const MPoint p = isWorldSpace(space) ? point * worldMatrix_.inverse() : point;
  if (!output_) {
    (*positions_)[current_] = p;
    return MStatus::kSuccess;
  }
  // The first point written brings the rest of the input along.
  if (!written_) fillOutput();
  // Has to follow the fill, which would otherwise overwrite this point. With four vertices and
  // `current_` at 2, the first write copies 12 doubles and then replaces doubles 6 to 8.
  double* o = output_ + 3 * static_cast<std::size_t>(current_);
  o[0] = p.x;
  o[1] = p.y;
  o[2] = p.z;
  return MStatus::kSuccess;
}

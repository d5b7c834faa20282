// Closest-point queries on a mesh: a bounding volume hierarchy from Embree
// over the mesh's triangles, with the exact closest point on each candidate
// triangle computed in double precision.

#include <embree3/rtcore.h>
#include <maya/MMeshIntersector.h>
#include <tbb/task_arena.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdint>
#include <limits>
#include <mutex>
#include <vector>

#include "records.h"

namespace skhost {
namespace {

struct Vec3 {
  double x, y, z;
};
inline Vec3 operator-(const Vec3& a, const Vec3& b) { return {a.x - b.x, a.y - b.y, a.z - b.z}; }
inline Vec3 operator+(const Vec3& a, const Vec3& b) { return {a.x + b.x, a.y + b.y, a.z + b.z}; }
inline Vec3 operator*(const Vec3& a, double s) { return {a.x * s, a.y * s, a.z * s}; }
inline double dot(const Vec3& a, const Vec3& b) { return a.x * b.x + a.y * b.y + a.z * b.z; }
inline Vec3 cross(const Vec3& a, const Vec3& b) {
  return {a.y * b.z - a.z * b.y, a.z * b.x - a.x * b.z, a.x * b.y - a.y * b.x};
}
inline bool isFinite(const Vec3& a) {
  return std::isfinite(a.x) && std::isfinite(a.y) && std::isfinite(a.z);
}

// A candidate point on a triangle (a, b, c): point = u*a + v*b + (1-u-v)*c.
struct Candidate {
  Vec3 point;
  double u, v;
  double distance2;
};

Candidate onSegment(const Vec3& p, const Vec3& a, const Vec3& b, double ua, double va, double ub,
                    double vb) {
  const Vec3 ab = b - a;
  const double len2 = dot(ab, ab);
  double t = len2 > 0.0 ? dot(p - a, ab) / len2 : 0.0;
  t = std::clamp(t, 0.0, 1.0);
  Candidate c;
  c.point = a + ab * t;
  c.u = ua + (ub - ua) * t;
  c.v = va + (vb - va) * t;
  const Vec3 d = p - c.point;
  c.distance2 = dot(d, d);
  return c;
}

// Zero-area triangles have no interior: the closest point lies on an edge.
Candidate onDegenerate(const Vec3& p, const Vec3& a, const Vec3& b, const Vec3& c) {
  Candidate best = onSegment(p, a, b, 1, 0, 0, 1);
  for (const Candidate& other : {onSegment(p, b, c, 0, 1, 0, 0), onSegment(p, c, a, 0, 0, 1, 0)})
    if (other.distance2 < best.distance2) best = other;
  return best;
}

Candidate make(const Vec3& p, const Vec3& point, double u, double v) {
  const Vec3 d = p - point;
  return {point, u, v, dot(d, d)};
}

// Region-by-region closest point on a triangle; any division that would not
// be well defined sends the triangle to the degenerate path.
Candidate closestOnTriangle(const Vec3& p, const Vec3& a, const Vec3& b, const Vec3& c) {
  const Vec3 ab = b - a, ac = c - a, ap = p - a;
  const double d1 = dot(ab, ap), d2 = dot(ac, ap);
  if (d1 <= 0.0 && d2 <= 0.0) return make(p, a, 1, 0);
  const Vec3 bp = p - b;
  const double d3 = dot(ab, bp), d4 = dot(ac, bp);
  if (d3 >= 0.0 && d4 <= d3) return make(p, b, 0, 1);
  const double vc = d1 * d4 - d3 * d2;
  if (vc <= 0.0 && d1 >= 0.0 && d3 <= 0.0) {
    const double den = d1 - d3;
    if (!(den > 0.0)) return onDegenerate(p, a, b, c);
    const double t = d1 / den;
    return make(p, a + ab * t, 1.0 - t, t);
  }
  const Vec3 cp = p - c;
  const double d5 = dot(ab, cp), d6 = dot(ac, cp);
  if (d6 >= 0.0 && d5 <= d6) return make(p, c, 0, 0);
  const double vb = d5 * d2 - d1 * d6;
  if (vb <= 0.0 && d2 >= 0.0 && d6 <= 0.0) {
    const double den = d2 - d6;
    if (!(den > 0.0)) return onDegenerate(p, a, b, c);
    const double t = d2 / den;
    return make(p, a + ac * t, 1.0 - t, 0.0);
  }
  const double va = d3 * d6 - d5 * d4;
  if (va <= 0.0 && (d4 - d3) >= 0.0 && (d5 - d6) >= 0.0) {
    const double den = (d4 - d3) + (d5 - d6);
    if (!(den > 0.0)) return onDegenerate(p, a, b, c);
    const double t = (d4 - d3) / den;
    return make(p, b + (c - b) * t, 0.0, 1.0 - t);
  }
  const double denom = va + vb + vc;
  if (!(denom > 0.0) || !std::isfinite(denom)) return onDegenerate(p, a, b, c);
  const double v = vb / denom, w = vc / denom;
  Candidate result = make(p, a + ab * v + ac * w, 1.0 - v - w, v);
  if (!std::isfinite(result.distance2)) return onDegenerate(p, a, b, c);
  return result;
}

// Embree's builder drops boxes beyond about 1.8e18; such triangles are
// searched directly instead.
constexpr double kTreeLimit = 1e18;

float roundDown(double x) {
  float f = static_cast<float>(x);
  if (static_cast<double>(f) > x) f = std::nextafter(f, -std::numeric_limits<float>::infinity());
  return f;
}
float roundUp(double x) {
  float f = static_cast<float>(x);
  if (static_cast<double>(f) < x) f = std::nextafter(f, std::numeric_limits<float>::infinity());
  return f;
}

struct Device {
  RTCDevice device = nullptr;
  Device() { device = rtcNewDevice(kDeviceConfig); }

#if defined(__SANITIZE_THREAD__)
  // Embree is not instrumented, so ThreadSanitizer cannot see how its tree
  // builder hands work between threads; under it, the builder keeps to the
  // calling thread.
  static constexpr const char* kDeviceConfig = "verbose=0,threads=1";
#else
  static constexpr const char* kDeviceConfig = "verbose=0";
#endif
  ~Device() {
    if (device) rtcReleaseDevice(device);
  }
};

// Embree is not instrumented either in how it hands memory between the
// threads that build and release scenes on one device; under
// ThreadSanitizer, those calls take turns, so that it sees the hand-off.
class EmbreeTurn {
 public:
#if defined(__SANITIZE_THREAD__)
  EmbreeTurn() : lock_(mutex()) {}

 private:
  static std::mutex& mutex() {
    static std::mutex& turns = *new std::mutex;
    return turns;
  }
  std::lock_guard<std::mutex> lock_;
#else
  EmbreeTurn() {}  // user-provided: not an unused variable where it is held
#endif
};

// One device for the process while any index exists.
std::shared_ptr<Device> sharedDevice() {
  static std::mutex& mutex = *new std::mutex;
  static std::weak_ptr<Device>& cached = *new std::weak_ptr<Device>;
  std::lock_guard<std::mutex> lock(mutex);
  std::shared_ptr<Device> device = cached.lock();
  if (!device) {
    device = std::make_shared<Device>();
    cached = device;
  }
  return device;
}

}  // namespace

class ClosestPointIndex {
 public:
  struct Triangle {
    Vec3 a, b, c;
    int face, triangle;
  };

  struct Best {
    Candidate candidate;
    const Triangle* triangle = nullptr;
  };

  ~ClosestPointIndex() {
    if (!scene_) return;
    EmbreeTurn turn;
    rtcReleaseScene(scene_);
  }

  static std::unique_ptr<ClosestPointIndex> build(const MeshRecord& mesh, const MMatrix& matrix,
                                                  MStatus* status);

  // False when no triangle lies within maxDistance.
  bool query(const Vec3& p, double maxDistance, Best* best) const;

  const Triangle* firstTriangle() const {
    return usable_.empty() ? nullptr : &triangles_[usable_.front()];
  }

 private:
  struct QueryState {
    const ClosestPointIndex* index;
    Vec3 p;
    double slack;
    Best best;
  };

  static void bounds(const RTCBoundsFunctionArguments* args);
  static bool pointQuery(RTCPointQueryFunctionArguments* args);
  static void consider(QueryState& state, const Triangle& t);

  std::vector<Triangle> triangles_;  // in face, then triangle order
  std::vector<unsigned> inTree_;     // tree primitive -> triangle
  std::vector<unsigned> outliers_;   // finite but too large for the tree
  std::vector<unsigned> usable_;     // every triangle with finite corners
  std::shared_ptr<Device> device_;
  RTCScene scene_ = nullptr;
  uint64_t generation_ = 0;  // tells this index's cached answers from another's
};

namespace {

std::atomic<uint64_t> nextGeneration{1};

// The last point a thread found, per index. Any point on the mesh bounds the
// distance to the closest one, and queries made one after another are
// usually close together, so it starts the search with a small reach. The
// answer does not depend on it: every triangle within that reach is looked
// at.
struct LastAnswer {
  uint64_t generation = 0;
  Vec3 point{0, 0, 0};
};
thread_local LastAnswer lastAnswer;

}  // namespace

void ClosestPointIndex::bounds(const RTCBoundsFunctionArguments* args) {
  const auto* index = static_cast<const ClosestPointIndex*>(args->geometryUserPtr);
  const Triangle& t = index->triangles_[index->inTree_[args->primID]];
  RTCBounds* out = args->bounds_o;
  out->lower_x = roundDown(std::min({t.a.x, t.b.x, t.c.x}));
  out->lower_y = roundDown(std::min({t.a.y, t.b.y, t.c.y}));
  out->lower_z = roundDown(std::min({t.a.z, t.b.z, t.c.z}));
  out->upper_x = roundUp(std::max({t.a.x, t.b.x, t.c.x}));
  out->upper_y = roundUp(std::max({t.a.y, t.b.y, t.c.y}));
  out->upper_z = roundUp(std::max({t.a.z, t.b.z, t.c.z}));
}

void ClosestPointIndex::consider(QueryState& state, const Triangle& t) {
  const Candidate c = closestOnTriangle(state.p, t.a, t.b, t.c);
  if (!(c.distance2 == c.distance2)) return;  // NaN never wins
  Best& best = state.best;
  // Equal distances go to the lowest face, then triangle, so the answer does
  // not depend on the order in which the tree is walked.
  if (!best.triangle || c.distance2 < best.candidate.distance2 ||
      (c.distance2 == best.candidate.distance2 &&
       (t.face < best.triangle->face ||
        (t.face == best.triangle->face && t.triangle < best.triangle->triangle)))) {
    best.candidate = c;
    best.triangle = &t;
  }
}

bool ClosestPointIndex::pointQuery(RTCPointQueryFunctionArguments* args) {
  auto* state = static_cast<QueryState*>(args->userPtr);
  const Triangle& t = state->index->triangles_[state->index->inTree_[args->primID]];
  const Triangle* before = state->best.triangle;
  consider(*state, t);
  if (state->best.triangle == before) return false;
  // Shrink the search, but keep triangles at exactly the best distance in
  // reach (the tree works in float from a rounded query point).
  const double radius = std::sqrt(state->best.candidate.distance2) + state->slack;
  const float r = roundUp(radius * (1.0 + 1e-6));
  if (r < args->query->radius) {
    args->query->radius = r;
    return true;
  }
  return false;
}

std::unique_ptr<ClosestPointIndex> ClosestPointIndex::build(const MeshRecord& mesh,
                                                            const MMatrix& matrix,
                                                            MStatus* status) {
  auto index = std::unique_ptr<ClosestPointIndex>(new ClosestPointIndex());
  index->generation_ = nextGeneration.fetch_add(1);
  const unsigned int numPoints = mesh.points.length();
  std::vector<Vec3> placed(numPoints);
  for (unsigned int i = 0; i < numPoints; ++i) {
    const MPoint q = mesh.points[i] * matrix;
    placed[i] = {q.x, q.y, q.z};
  }
  for (size_t f = 0; f < mesh.polygonCounts.size(); ++f) {
    const int* corners = mesh.polygonConnects.data() + mesh.polygonOffsets[f];
    for (int k = 0; k + 2 < mesh.polygonCounts[f]; ++k) {
      index->triangles_.push_back({placed[corners[0]], placed[corners[k + 1]],
                                   placed[corners[k + 2]], static_cast<int>(f), k});
    }
  }
  const double limit = kTreeLimit;
  for (unsigned i = 0; i < index->triangles_.size(); ++i) {
    const Triangle& t = index->triangles_[i];
    if (!isFinite(t.a) || !isFinite(t.b) || !isFinite(t.c)) continue;
    index->usable_.push_back(i);
    const bool small = std::max({std::fabs(t.a.x), std::fabs(t.a.y), std::fabs(t.a.z),
                                 std::fabs(t.b.x), std::fabs(t.b.y), std::fabs(t.b.z),
                                 std::fabs(t.c.x), std::fabs(t.c.y), std::fabs(t.c.z)}) < limit;
    (small ? index->inTree_ : index->outliers_).push_back(i);
  }

  index->device_ = sharedDevice();
  RTCDevice device = index->device_->device;
  if (!device) {
    if (status) *status = MStatus(MStatus::kFailure, "cannot start the ray-tracing device");
    return nullptr;
  }
  EmbreeTurn turn;
  index->scene_ = rtcNewScene(device);
  rtcSetSceneBuildQuality(index->scene_, RTC_BUILD_QUALITY_MEDIUM);
  if (!index->inTree_.empty()) {
    RTCGeometry geometry = rtcNewGeometry(device, RTC_GEOMETRY_TYPE_USER);
    rtcSetGeometryUserPrimitiveCount(geometry, static_cast<unsigned>(index->inTree_.size()));
    rtcSetGeometryUserData(geometry, index.get());
    rtcSetGeometryBoundsFunction(geometry, &ClosestPointIndex::bounds, index.get());
    rtcSetGeometryPointQueryFunction(geometry, &ClosestPointIndex::pointQuery);
    rtcCommitGeometry(geometry);
    rtcAttachGeometry(index->scene_, geometry);
    rtcReleaseGeometry(geometry);
  }
#if defined(__SANITIZE_THREAD__)
  // The builder's own task hand-offs are out of the sanitizer's sight too:
  // an arena of one slot keeps every task of the build on this thread.
  tbb::task_arena alone(1);
  alone.execute([&index] { rtcCommitScene(index->scene_); });
#else
  rtcCommitScene(index->scene_);
#endif
  if (rtcGetDeviceError(device) != RTC_ERROR_NONE) {
    if (status) *status = MStatus(MStatus::kFailure, "cannot build the closest-point tree");
    return nullptr;
  }
  if (status) *status = MStatus::kSuccess;
  return index;
}

bool ClosestPointIndex::query(const Vec3& p, double maxDistance, Best* best) const {
  QueryState state{this, p, 0.0, Best{}};
  const double extent = std::max({std::fabs(p.x), std::fabs(p.y), std::fabs(p.z)});
  if (extent < kTreeLimit && !inTree_.empty()) {
    RTCPointQuery q;
    q.x = static_cast<float>(p.x);
    q.y = static_cast<float>(p.y);
    q.z = static_cast<float>(p.z);
    q.time = 0.0f;
    const Vec3 rounded{q.x, q.y, q.z};
    const Vec3 shift = p - rounded;
    // Covers the rounding of the query point and the tree's float arithmetic.
    state.slack = std::sqrt(dot(shift, shift)) + extent * 1e-6 + 1e-30;
    double reach = maxDistance;
    if (lastAnswer.generation == generation_) {
      const Vec3 d = p - lastAnswer.point;
      reach = std::min(reach, std::sqrt(dot(d, d)));
    }
    q.radius = reach >= static_cast<double>(std::numeric_limits<float>::max())
                   ? std::numeric_limits<float>::infinity()
                   : roundUp((reach + state.slack) * (1.0 + 1e-6));
    RTCPointQueryContext context;
    rtcInitPointQueryContext(&context);
    rtcPointQuery(scene_, &q, &context, nullptr, &state);
    for (unsigned i : outliers_) consider(state, triangles_[i]);
  } else {
    // Too far out for the tree's float arithmetic: look at every triangle.
    for (unsigned i : usable_) consider(state, triangles_[i]);
  }
  if (!state.best.triangle) return false;
  lastAnswer.generation = generation_;
  lastAnswer.point = state.best.candidate.point;
  // Measured without squaring, which would overflow far out.
  const Vec3 d = p - state.best.candidate.point;
  if (!(std::hypot(d.x, d.y, d.z) <= maxDistance)) return false;
  *best = state.best;
  return true;
}

}  // namespace skhost

// ---- The host's classes ----------------------------------------------------

void MPointOnMesh::set(const MPoint& point, const MVector& normal, int faceIndex, int triangleIndex,
                       float u, float v) {
  point_ = point;
  normal_ = normal;
  faceIndex_ = faceIndex;
  triangleIndex_ = triangleIndex;
  u_ = u;
  v_ = v;
}

MMeshIntersector::MMeshIntersector() = default;
MMeshIntersector::~MMeshIntersector() = default;

MStatus MMeshIntersector::create(MObject& meshObject, const MMatrix& matrix) {
  index_.reset();
  const skhost::MeshRecord* mesh = skhost::meshRecord(meshObject);
  if (!mesh) return MStatus(MStatus::kInvalidParameter, "object is not mesh data");
  if (mesh->polygonCounts.empty())
    return MStatus(MStatus::kInvalidParameter, "mesh has no polygon");
  if (skhost::faultHere("MMeshIntersector::create"))
    return MStatus(MStatus::kFailure, "intersector refused");
  MStatus status;
  try {
    index_ = skhost::ClosestPointIndex::build(*mesh, matrix, &status);
  } catch (const std::bad_alloc&) {
    return MStatus(MStatus::kInsufficientMemory, "cannot build the closest-point tree");
  }
  return status;
}

bool MMeshIntersector::isCreated() const { return index_ != nullptr; }

MStatus MMeshIntersector::getClosestPoint(const MPoint& point, MPointOnMesh& meshPoint,
                                          double maxDistance) const {
  if (!index_) return MStatus(MStatus::kFailure, "intersector not created");
  skhost::throwIfInjected("MMeshIntersector::getClosestPoint");
  using skhost::ClosestPointIndex;
  const skhost::Vec3 p{point.x, point.y, point.z};
  ClosestPointIndex::Best best;
  if (skhost::isFinite(p) && index_->query(p, maxDistance, &best)) {
    const ClosestPointIndex::Triangle& t = *best.triangle;
    skhost::Vec3 n = skhost::cross(t.b - t.a, t.c - t.a);
    const double len = std::sqrt(skhost::dot(n, n));
    n = len > 0.0 && std::isfinite(len) ? n * (1.0 / len) : skhost::Vec3{0, 0, 0};
    const skhost::Vec3& q = best.candidate.point;
    meshPoint.set(MPoint(q.x, q.y, q.z), MVector(n.x, n.y, n.z), t.face, t.triangle,
                  static_cast<float>(best.candidate.u), static_cast<float>(best.candidate.v));
    return MStatus::kSuccess;
  }
  if (!skhost::isFinite(p)) {
    // A point that is not a number is closest to nothing; name the first
    // triangle so a caller that does not check still gets valid ids.
    if (const ClosestPointIndex::Triangle* t = index_->firstTriangle()) {
      const float third = 1.0f / 3.0f;
      meshPoint.set(MPoint((t->a.x + t->b.x + t->c.x) / 3, (t->a.y + t->b.y + t->c.y) / 3,
                           (t->a.z + t->b.z + t->c.z) / 3),
                    MVector(), t->face, t->triangle, third, third);
    }
    return MStatus(MStatus::kInvalidParameter, "query point is not finite");
  }
  return MStatus(MStatus::kNotFound, "no triangle within reach");
}

#include "meshio/obj_writer.h"

#include <tbb/blocked_range.h>
#include <tbb/parallel_for.h>

#include <algorithm>
#include <cfloat>
#include <charconv>
#include <cmath>
#include <cstring>

#include "mesh/vec3.h"
#include "meshio/text.h"

namespace skerrow::meshio {

ObjLayout::ObjLayout(std::vector<Part> parts, bool marked)
    : parts_(std::move(parts)), marked_(marked) {
  for (const Part& part : parts_) {
    vertexCount_ += part.vertexHoles.size();
    normalCount_ += part.normalHoles.size();
  }
}

ObjLayout ObjLayout::forMesh(const Mesh& mesh, std::string_view comment) {
  Part part;
  std::string& text = part.text;
  if (!comment.empty()) {
    text += "# ";
    text += comment;
    text += '\n';
  }
  for (std::size_t i = 0; i < mesh.vertexCount(); ++i) {
    text += "v ";
    part.vertexHoles.push_back(text.size());
    text += '\n';
  }
  std::size_t corner = 0;
  char digits[16];
  for (int count : mesh.faceCounts) {
    text += 'f';
    for (int k = 0; k < count; ++k, ++corner) {
      text += ' ';
      const auto end = std::to_chars(digits, digits + sizeof digits, mesh.faceVertices[corner] + 1);
      text.append(digits, end.ptr);
    }
    text += '\n';
  }
  std::vector<Part> parts;
  parts.push_back(std::move(part));
  return ObjLayout(std::move(parts), false);
}

void ObjLayout::write(const double* points, std::string* out) const {
  static const Mesh kNoMesh;
  ObjWriter(kNoMesh, *this, NormalsMode::Drop).write(points, out);
}

namespace {

using Part = ObjLayout::Part;

// Kept text at least this long is handed out as it is instead of copied.
constexpr std::size_t kDirectBytes = 4096;
// Holes formatted by one task.
constexpr std::size_t kHolesPerChunk = 16384;
// Room for "x y z": three coordinates of at most 24 characters each.
constexpr std::size_t kHoleBytes = 3 * 32 + 2;

// The smallest rotation that takes the unit vector `from` to the unit
// vector `to`, applied to `v`.
Vec3 rotateBetween(Vec3 from, Vec3 to, Vec3 v) {
  const double c = dot(from, to);
  const Vec3 k = cross(from, to);  // the axis, |k| = sin of the angle
  if (c > -1.0 + 1e-12) return v * c + cross(k, v) + k * (dot(k, v) / (1.0 + c));
  // Opposite directions: half a turn about any axis across `from`.
  const Vec3 e = std::fabs(from.x) < 0.6 ? Vec3{1, 0, 0} : Vec3{0, 1, 0};
  Vec3 u = cross(from, e);
  u = u * (1.0 / length(u));
  return u * (2.0 * dot(u, v)) - v;
}

// A piece of a frame's text: bytes of the chunk's buffer, or of the layout.
struct Piece {
  bool direct;
  std::size_t begin, size;
};

char* formatTriple(const double* v, char* out) {
  out = formatCoordinate(v[0], out);
  *out++ = ' ';
  out = formatCoordinate(v[1], out);
  *out++ = ' ';
  return formatCoordinate(v[2], out);
}

}  // namespace

struct ObjText::Scratch {
  struct Chunk {
    std::unique_ptr<char[]> data;
    std::size_t capacity = 0;
    std::vector<Piece> pieces;
  };
  std::vector<Chunk> chunks;
  std::vector<double> faceNormals;  // area-weighted, x, y, z per face
  std::vector<double> directions;   // unit, per normal
  std::vector<double> normals;      // the normals to write
};

ObjText::ObjText() : scratch_(std::make_unique<Scratch>()) {}
ObjText::~ObjText() = default;
ObjText::ObjText(ObjText&&) noexcept = default;
ObjText& ObjText::operator=(ObjText&&) noexcept = default;

std::size_t ObjText::size() const {
  std::size_t total = 0;
  for (std::string_view piece : pieces_) total += piece.size();
  return total;
}

void ObjText::appendTo(std::string* out) const {
  out->reserve(out->size() + size());
  for (std::string_view piece : pieces_) out->append(piece);
}

struct ObjWriter::State {
  const Mesh* mesh = nullptr;
  std::string_view mark;  // written before the text
  const std::vector<Part>* parts = nullptr;
  std::vector<Part> own;  // the parts without normals, when the layout has some
  // Each task formats a stretch of one part: [begin, end) of its text, the
  // holes in it, and the ids of their first vertex and normal.
  struct Task {
    std::size_t part, begin, end;
    std::size_t vertex, vertexEnd, normal, normalEnd;  // hole ranges in the part
    std::size_t firstVertex, firstNormal;              // ids of the part's first holes
  };
  std::vector<Task> tasks;

  // Turning normals: the faces of the corners that use each normal, and
  // each normal's direction on the read mesh (zero when it has none).
  bool rotate = false;
  std::vector<std::size_t> faceStarts;  // first corner of each face
  std::vector<std::size_t> usesStart;   // per normal, into `uses`
  std::vector<int> uses;                // face of each using corner
  std::vector<double> rest;             // unit direction per normal, or zero

  void plan();
  void formatTask(const Task& task, const double* points, const double* normals,
                  ObjText::Scratch::Chunk* chunk) const;
  void directions(const double* points, std::vector<double>* faceNormals,
                  std::vector<double>* out) const;
  void turn(const double* points, ObjText::Scratch* scratch, std::vector<double>* out) const;
};

namespace {

// A part without `vn` lines and without the normal index of any corner.
Part withoutNormals(const Part& from) {
  Part to;
  const std::string& text = from.text;
  to.text.reserve(text.size());
  to.vertexHoles.reserve(from.vertexHoles.size());
  auto vertex = from.vertexHoles.begin();
  auto normal = from.normalHoles.begin();
  auto line = from.normalLines.begin();
  std::size_t pos = 0;
  while (pos < text.size()) {
    const std::size_t end = text.find('\n', pos) + 1;  // every kept line ends with one
    if (normal != from.normalHoles.end() && *normal < end) {
      ++normal;  // a `vn` line
    } else if (line != from.normalLines.end() && *line == pos) {
      ++line;
      // "f 1//2 3/4/5" -> "f 1 3/4": each corner loses its second slash on.
      bool cut = false;
      int slashes = 0;
      for (std::size_t i = pos; i < end; ++i) {
        const char c = text[i];
        if (c == ' ' || c == '\n') {
          cut = false;
          slashes = 0;
        } else if (c == '/') {
          ++slashes;
          if (slashes == 2 || (slashes == 1 && text[i + 1] == '/')) cut = true;
        }
        if (!cut) to.text += c;
      }
    } else {
      for (; vertex != from.vertexHoles.end() && *vertex < end; ++vertex)
        to.vertexHoles.push_back(*vertex - pos + to.text.size());
      to.text.append(text, pos, end - pos);
    }
    pos = end;
  }
  return to;
}

}  // namespace

// Tasks of about the same number of holes each.
void ObjWriter::State::plan() {
  std::size_t firstVertex = 0, firstNormal = 0;
  for (std::size_t p = 0; p < parts->size(); ++p) {
    // Parts that are written without normals have no normal holes left.
    const Part& part = (*parts)[p];
    std::vector<std::size_t> splits{0};
    for (std::size_t k = kHolesPerChunk; k < part.vertexHoles.size(); k += kHolesPerChunk)
      splits.push_back(part.vertexHoles[k]);
    for (std::size_t k = kHolesPerChunk; k < part.normalHoles.size(); k += kHolesPerChunk)
      splits.push_back(part.normalHoles[k]);
    std::sort(splits.begin(), splits.end());
    splits.push_back(part.text.size());
    splits.erase(std::unique(splits.begin(), splits.end()), splits.end());
    const auto holesBefore = [](const std::vector<std::size_t>& holes, std::size_t at) {
      return static_cast<std::size_t>(std::lower_bound(holes.begin(), holes.end(), at) -
                                      holes.begin());
    };
    for (std::size_t k = 0; k + 1 < splits.size(); ++k) {
      Task task;
      task.part = p;
      task.begin = splits[k];
      task.end = splits[k + 1];
      task.vertex = holesBefore(part.vertexHoles, task.begin);
      task.vertexEnd = holesBefore(part.vertexHoles, task.end);
      task.normal = holesBefore(part.normalHoles, task.begin);
      task.normalEnd = holesBefore(part.normalHoles, task.end);
      task.firstVertex = firstVertex;
      task.firstNormal = firstNormal;
      tasks.push_back(task);
    }
    firstVertex += part.vertexHoles.size();
    firstNormal += part.normalHoles.size();
  }
}

// Each normal's area-weighted direction over the faces of its corners,
// made unit, or zero when it has none.
void ObjWriter::State::directions(const double* points, std::vector<double>* faceNormals,
                                  std::vector<double>* out) const {
  const Mesh& m = *mesh;
  const std::size_t faces = m.faceCounts.size();
  faceNormals->resize(3 * faces);
  tbb::parallel_for(tbb::blocked_range<std::size_t>(0, faces, 4096),
                    [&](const tbb::blocked_range<std::size_t>& r) {
                      for (std::size_t f = r.begin(); f != r.end(); ++f) {
                        // The fan's cross products add up to twice the
                        // vector area, whatever the shape of the polygon.
                        const int* corner = m.faceVertices.data() + faceStarts[f];
                        const int count = m.faceCounts[f];
                        const Vec3 origin = loadVec3(points + 3 * corner[0]);
                        Vec3 area{0, 0, 0};
                        Vec3 prev = loadVec3(points + 3 * corner[1]) - origin;
                        for (int k = 2; k < count; ++k) {
                          const Vec3 next = loadVec3(points + 3 * corner[k]) - origin;
                          area = area + cross(prev, next);
                          prev = next;
                        }
                        double* to = faceNormals->data() + 3 * f;
                        to[0] = area.x, to[1] = area.y, to[2] = area.z;
                      }
                    });
  const std::size_t normals = usesStart.size() - 1;
  out->resize(3 * normals);
  tbb::parallel_for(tbb::blocked_range<std::size_t>(0, normals, 4096), [&](const tbb::blocked_range<
                                                                           std::size_t>& r) {
    for (std::size_t n = r.begin(); n != r.end(); ++n) {
      Vec3 sum{0, 0, 0};
      double magnitude = 0.0;
      for (std::size_t u = usesStart[n]; u != usesStart[n + 1]; ++u) {
        const Vec3 a = loadVec3(faceNormals->data() + 3 * uses[u]);
        sum = sum + a;
        magnitude += length(a);
      }
      // What cancels out to rounding noise has no direction.
      const double size = length(sum);
      const Vec3 unit = size > 1e-12 * magnitude && size > 0.0 ? sum * (1.0 / size) : Vec3{0, 0, 0};
      double* to = out->data() + 3 * n;
      to[0] = unit.x, to[1] = unit.y, to[2] = unit.z;
    }
  });
}

void ObjWriter::State::turn(const double* points, ObjText::Scratch* scratch,
                            std::vector<double>* out) const {
  const std::vector<double>& original = mesh->normals;
  std::vector<double>& now = scratch->directions;
  directions(points, &scratch->faceNormals, &now);
  out->resize(original.size());
  tbb::parallel_for(tbb::blocked_range<std::size_t>(0, original.size() / 3, 8192),
                    [&](const tbb::blocked_range<std::size_t>& r) {
                      for (std::size_t n = r.begin(); n != r.end(); ++n) {
                        const Vec3 from = loadVec3(rest.data() + 3 * n);
                        const Vec3 to = loadVec3(now.data() + 3 * n);
                        const Vec3 v = loadVec3(original.data() + 3 * n);
                        double* put = out->data() + 3 * n;
                        const bool none = dot(from, from) == 0.0 || dot(to, to) == 0.0;
                        if (none || (from.x == to.x && from.y == to.y && from.z == to.z)) {
                          put[0] = v.x, put[1] = v.y, put[2] = v.z;
                          continue;
                        }
                        const Vec3 turned = rotateBetween(from, to, v);
                        if (!std::isfinite(turned.x + turned.y + turned.z)) {
                          put[0] = v.x, put[1] = v.y, put[2] = v.z;  // too large to turn
                          continue;
                        }
                        // Normals are written at float precision, as positions
                        // are, when they fit in one.
                        const double largest =
                            std::fmax(std::fabs(turned.x),
                                      std::fmax(std::fabs(turned.y), std::fabs(turned.z)));
                        const bool single = largest <= FLT_MAX;
                        put[0] = single ? static_cast<float>(turned.x) : turned.x;
                        put[1] = single ? static_cast<float>(turned.y) : turned.y;
                        put[2] = single ? static_cast<float>(turned.z) : turned.z;
                      }
                    });
}

ObjWriter::ObjWriter(const ObjFile& file, NormalsMode mode)
    : ObjWriter(file.mesh, file.layout, mode) {}

ObjWriter::ObjWriter(const Mesh& mesh, const ObjLayout& layout, NormalsMode mode)
    : state_(std::make_unique<State>()) {
  State& s = *state_;
  s.mesh = &mesh;
  const std::vector<Part>& parts = layout.parts();
  const bool hasNormals = std::any_of(parts.begin(), parts.end(), [](const Part& part) {
    return !part.normalHoles.empty() || !part.normalLines.empty();
  });
  // Normals turn only when the layout has a hole for each of the mesh's.
  s.rotate = mode == NormalsMode::Rotate && layout.normalCount() > 0 &&
             layout.normalCount() == mesh.normalCount();
  if (s.rotate || !hasNormals) {
    s.parts = &parts;
  } else {
    s.own.resize(parts.size());
    tbb::parallel_for(std::size_t(0), parts.size(),
                      [&](std::size_t p) { s.own[p] = withoutNormals(parts[p]); });
    s.parts = &s.own;
  }
  // A reader takes one leading mark for the file's own. It is written back
  // when the file had one, and also when the kept text starts with one (a
  // line behind left-out lines), which would otherwise lose it.
  bool markFirst = false;
  for (const Part& part : *s.parts) {
    if (part.text.empty()) continue;
    markFirst = part.text.compare(0, kByteOrderMark.size(), kByteOrderMark) == 0;
    break;
  }
  if (layout.marked() || markFirst) s.mark = kByteOrderMark;
  s.plan();

  if (!s.rotate) return;
  const std::size_t faces = mesh.faceCounts.size();
  s.faceStarts.resize(faces + 1);
  s.faceStarts[0] = 0;
  for (std::size_t f = 0; f < faces; ++f)
    s.faceStarts[f + 1] = s.faceStarts[f] + static_cast<std::size_t>(mesh.faceCounts[f]);
  const std::size_t normals = mesh.normalCount();
  s.usesStart.assign(normals + 1, 0);
  for (int n : mesh.faceNormals)
    if (n >= 0) ++s.usesStart[static_cast<std::size_t>(n) + 1];
  for (std::size_t n = 0; n < normals; ++n) s.usesStart[n + 1] += s.usesStart[n];
  s.uses.resize(s.usesStart[normals]);
  std::vector<std::size_t> fill(s.usesStart.begin(), s.usesStart.end() - 1);
  if (!mesh.faceNormals.empty()) {
    for (std::size_t f = 0; f < faces; ++f)
      for (std::size_t c = s.faceStarts[f]; c != s.faceStarts[f + 1]; ++c)
        if (const int n = mesh.faceNormals[c]; n >= 0) s.uses[fill[n]++] = static_cast<int>(f);
  }
  std::vector<double> faceNormals;
  s.directions(mesh.points.data(), &faceNormals, &s.rest);
}

ObjWriter::~ObjWriter() = default;
ObjWriter::ObjWriter(ObjWriter&&) noexcept = default;
ObjWriter& ObjWriter::operator=(ObjWriter&&) noexcept = default;

std::size_t ObjWriter::vertexCount() const {
  std::size_t count = 0;
  for (const Part& part : *state_->parts) count += part.vertexHoles.size();
  return count;
}

void ObjWriter::turnedNormals(const double* points, std::vector<double>* normals) const {
  if (!state_->rotate) {
    normals->clear();
    return;
  }
  ObjText::Scratch scratch;
  state_->turn(points, &scratch, normals);
}

// Formats one task's stretch of text into its chunk of the scratch.
void ObjWriter::State::formatTask(const Task& task, const double* points, const double* normals,
                                  ObjText::Scratch::Chunk* chunk) const {
  const Part& part = (*parts)[task.part];
  const std::string& kept = part.text;
  chunk->pieces.clear();
  std::size_t v = task.vertex, n = task.normal;
  const std::size_t holes = (task.vertexEnd - v) + (task.normalEnd - n);
  // Bounded by the kept bytes that are copied and the widest numbers.
  const std::size_t need =
      std::min(task.end - task.begin, (holes + 1) * kDirectBytes) + holes * kHoleBytes;
  if (chunk->capacity < need) {
    chunk->data.reset(new char[need]);
    chunk->capacity = need;
  }
  char* const base = chunk->data.get();
  char* out = base;
  std::size_t pieceStart = 0;
  const auto copy = [&](std::size_t from, std::size_t to) {
    if (to - from >= kDirectBytes) {
      const std::size_t at = static_cast<std::size_t>(out - base);
      if (at > pieceStart) chunk->pieces.push_back({false, pieceStart, at - pieceStart});
      chunk->pieces.push_back({true, from, to - from});
      pieceStart = at;
    } else if (to - from <= 8) {
      // Mostly "\nv ": a call to memcpy costs more than the bytes.
      for (std::size_t i = from; i != to; ++i) *out++ = kept[i];
    } else {
      std::memcpy(out, kept.data() + from, to - from);
      out += to - from;
    }
  };
  std::size_t pos = task.begin;
  while (v < task.vertexEnd || n < task.normalEnd) {
    const bool vertex =
        n == task.normalEnd || (v < task.vertexEnd && part.vertexHoles[v] < part.normalHoles[n]);
    const std::size_t hole = vertex ? part.vertexHoles[v] : part.normalHoles[n];
    copy(pos, hole);
    out = formatTriple(
        vertex ? points + 3 * (task.firstVertex + v++) : normals + 3 * (task.firstNormal + n++),
        out);
    pos = hole;
  }
  copy(pos, task.end);
  const std::size_t at = static_cast<std::size_t>(out - base);
  if (at > pieceStart) chunk->pieces.push_back({false, pieceStart, at - pieceStart});
}

void ObjWriter::format(const double* points, ObjText* text) const {
  const State& s = *state_;
  ObjText::Scratch& scratch = *text->scratch_;
  const double* normals = nullptr;
  if (s.rotate) {
    s.turn(points, &scratch, &scratch.normals);
    normals = scratch.normals.data();
  }
  const std::size_t count = s.tasks.size();
  scratch.chunks.resize(count);
  tbb::parallel_for(std::size_t(0), count, [&](std::size_t c) {
    s.formatTask(s.tasks[c], points, normals, &scratch.chunks[c]);
  });
  text->pieces_.clear();
  if (!s.mark.empty()) text->pieces_.push_back(s.mark);
  for (std::size_t c = 0; c < count; ++c) {
    const std::string_view kept = (*s.parts)[s.tasks[c].part].text;
    const ObjText::Scratch::Chunk& chunk = scratch.chunks[c];
    for (const Piece& piece : chunk.pieces) {
      text->pieces_.push_back(piece.direct
                                  ? kept.substr(piece.begin, piece.size)
                                  : std::string_view(chunk.data.get() + piece.begin, piece.size));
    }
  }
}

void ObjWriter::write(const double* points, std::string* out) const {
  ObjText text;
  format(points, &text);
  text.appendTo(out);
}

}  // namespace skerrow::meshio

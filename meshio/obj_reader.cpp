#include "meshio/obj_reader.h"

#include <tbb/blocked_range.h>
#include <tbb/parallel_for.h>
#include <tbb/parallel_invoke.h>
#include <tbb/task_arena.h>

#include <algorithm>
#include <charconv>
#include <climits>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "files/read_file.h"

namespace skerrow::meshio {

namespace {

enum class IndexKind { Vertex, TexCoord, Normal };

const char* kindName(IndexKind kind) {
  switch (kind) {
    case IndexKind::Vertex:
      return "vertex";
    case IndexKind::TexCoord:
      return "texture coordinate";
    case IndexKind::Normal:
      return "normal";
  }
  return "";
}

std::string countOf(std::size_t n, IndexKind kind) {
  if (n == 1) return std::string("1 ") + kindName(kind);
  return std::to_string(n) +
         (kind == IndexKind::Vertex ? " vertices" : std::string(" ") + kindName(kind) + "s");
}

struct Counts {
  std::size_t vertices = 0;
  std::size_t texCoords = 0;
  std::size_t normals = 0;

  std::size_t of(IndexKind kind) const {
    switch (kind) {
      case IndexKind::Vertex:
        return vertices;
      case IndexKind::TexCoord:
        return texCoords;
      case IndexKind::Normal:
        return normals;
    }
    return 0;
  }
};

// The first byte at or after `pos` that is a control byte (line ends, tabs
// and the bytes that are not text).
inline std::size_t nextControl(std::string_view text, std::size_t pos) {
  return files::nextControlByte(text, pos);
}

// The end of the line that starts at `pos` and the start of the next one.
// Lines end at "\n", "\r\n" or a lone "\r".
inline std::size_t lineEnd(std::string_view text, std::size_t pos) {
  for (;;) {
    pos = nextControl(text, pos);
    if (pos == text.size() || text[pos] == '\n' || text[pos] == '\r') return pos;
    ++pos;
  }
}
inline std::size_t nextLine(std::string_view text, std::size_t end) {
  if (end >= text.size()) return end;
  return end + ((text[end] == '\r' && end + 1 < text.size() && text[end + 1] == '\n') ? 2 : 1);
}

// The start of the first line that begins at or after `pos`, never inside a
// "\r\n".
std::size_t alignToLine(std::string_view text, std::size_t pos) {
  if (pos == 0 || pos >= text.size()) return std::min(pos, text.size());
  if (text[pos - 1] == '\n' || (text[pos - 1] == '\r' && text[pos] != '\n')) return pos;
  return nextLine(text, lineEnd(text, pos));
}

inline bool isBlank(char c) { return c == ' ' || c == '\t'; }

// The first token of a line, and whether a blank follows it.
std::string_view keywordOf(std::string_view line, bool* blankAfter) {
  std::size_t i = 0;
  while (i < line.size() && isBlank(line[i])) ++i;
  const std::size_t start = i;
  while (i < line.size() && !isBlank(line[i])) ++i;
  *blankAfter = i < line.size();
  return line.substr(start, i - start);
}

// A corner that names an element further down the file; it can only be
// checked once the whole file is read.
struct ForwardReference {
  std::size_t line;
  std::string_view corner;
  const char* element;
  IndexKind kind;
  long index;
};

}  // namespace

namespace {

using Part = ObjLayout::Part;

// What one chunk of lines gives. The mesh's numbers go straight to their
// places in the whole, which the first pass over the chunks sized.
struct ChunkResult {
  std::string_view text;
  std::size_t firstLine = 0;  // the line before the chunk's first
  std::size_t lines = 0;
  Counts own;   // elements the chunk declares
  Counts base;  // elements declared before it
  std::size_t faces = 0, corners = 0;
  std::size_t faceBase = 0, cornerBase = 0;

  std::vector<int> faceNormals;  // filled once a corner names a normal
  Part layout;
  std::vector<ForwardReference> forward;
  std::optional<ReadError> error;
};

// A first quick pass over a chunk: its lines and what they declare, so that
// every chunk knows the counts before it when it resolves relative indices
// and where its numbers go.
void survey(ChunkResult* chunk) {
  const std::string_view text = chunk->text;
  const std::size_t size = text.size();
  const char* const data = text.data();
  // The keyword is the first run of non-blanks; these are the ones counted.
  const auto ends = [&](std::size_t i) {
    return i == size || isBlank(data[i]) || data[i] == '\n' || data[i] == '\r';
  };
  std::size_t pos = 0;
  while (pos < size) {
    ++chunk->lines;
    std::size_t i = pos;
    while (i < size && isBlank(data[i])) ++i;
    std::size_t end;
    if (i < size && data[i] == 'f' && ends(i + 1)) {
      // Corners are the runs of non-blanks after it, counted on the way to
      // the line's end.
      ++chunk->faces;
      std::size_t corners = 0;
      bool blank = true;
      for (++i; i < size; ++i) {
        const char c = data[i];
        if (c == '\n' || c == '\r') break;
        const bool now = c == ' ' || c == '\t';
        corners += static_cast<std::size_t>(blank & !now);
        blank = now;
      }
      chunk->corners += corners;
      end = i;
    } else {
      if (i < size && data[i] == 'v') {
        if (ends(i + 1)) {
          ++chunk->own.vertices;
        } else if (i + 1 < size && ends(i + 2)) {
          if (data[i + 1] == 'n') ++chunk->own.normals;
          // A texture coordinate counts only with a blank after its keyword.
          if (data[i + 1] == 't' && i + 2 < size && isBlank(data[i + 2])) ++chunk->own.texCoords;
        }
      }
      end = lineEnd(text, i);
    }
    pos = nextLine(text, end);
  }
}

// Where a chunk's numbers go in the mesh.
struct Targets {
  double* points;
  double* normals;
  int* faceCounts;
  int* faceVertices;
};

// Reads the lines of one chunk and builds its part of the layout. Stops at
// the chunk's first fault.
class Scanner {
 public:
  Scanner(ChunkResult* chunk, const Targets& targets, bool withLayout)
      : chunk_(chunk), withLayout_(withLayout) {
    points_ = targets.points + 3 * chunk->base.vertices;
    normals_ = targets.normals + 3 * chunk->base.normals;
    faceCounts_ = targets.faceCounts + chunk->faceBase;
    faceVertices_ = targets.faceVertices + chunk->cornerBase;
    if (withLayout) chunk->layout.text.reserve(chunk->text.size() + 1);
  }

  void scan() {
    const std::string_view text = chunk_->text;
    std::size_t pos = 0;
    std::size_t line = chunk_->firstLine;
    while (pos < text.size()) {
      ++line;
      std::size_t end = pos;
      for (;;) {
        end = nextControl(text, end);
        if (end == text.size() || text[end] == '\n' || text[end] == '\r') break;
        if (text[end] != '\t') {
          char hex[8];
          std::snprintf(hex, sizeof hex, "0x%02x", static_cast<unsigned char>(text[end]));
          fail(line, std::string("byte ") + hex + " is not text; this is not an OBJ file");
          return;
        }
        ++end;
      }
      if (!scanLine(line, text.substr(pos, end - pos))) return;
      pos = nextLine(text, end);
    }
  }

 private:
  bool fail(std::size_t line, std::string message) {
    chunk_->error = ReadError{line, std::move(message)};
    return false;
  }

  std::size_t available(IndexKind kind) const { return chunk_->base.of(kind) + seen_.of(kind); }

  // Counted in a local, so that the loop keeps it in a register.
  void split(std::string_view line) {
    std::size_t count = 0;
    std::size_t i = 0;
    while (i < line.size()) {
      while (i < line.size() && isBlank(line[i])) ++i;
      const std::size_t start = i;
      while (i < line.size() && !isBlank(line[i])) ++i;
      if (i > start) {
        if (count == tokens_.size()) tokens_.resize(2 * count + 16);
        tokens_[count++] = line.substr(start, i - start);
      }
    }
    tokenCount_ = count;
  }

  void keep(std::string_view line) {
    if (!withLayout_) return;
    chunk_->layout.text += line;
    chunk_->layout.text += '\n';
  }

  // A `v` or `vn` line with a hole for its three coordinates, then the
  // text of `line` from `rest` on.
  void keepTriple(bool normal, std::string_view line, std::size_t rest) {
    if (!withLayout_) return;
    Part& part = chunk_->layout;
    part.text += normal ? "vn " : "v ";
    (normal ? part.normalHoles : part.vertexHoles).push_back(part.text.size());
    keep(line.substr(rest));
  }

  bool scanLine(std::size_t line, std::string_view text) {
    bool blankAfter = false;
    const std::string_view keyword = keywordOf(text, &blankAfter);
    if (keyword.empty() || keyword[0] == '#') {
      keep(text);
      return true;
    }
    const bool vertex = keyword == "v";
    if (vertex || keyword == "vn") {
      // The first pass sized the arrays; a line it did not count must not
      // write past them.
      std::size_t& seen = vertex ? seen_.vertices : seen_.normals;
      if (seen == (vertex ? chunk_->own.vertices : chunk_->own.normals))
        return fail(line, "internal error: the lines were counted differently");
      double* values = (vertex ? points_ : normals_) + 3 * seen;
      if (!quickTriple(text, keyword, values)) {
        split(text);
        if (!scanTriple(line, text, vertex ? "vertex" : "normal", values)) return false;
      }
      ++seen;
      return true;
    }
    if (keyword == "f") {
      if (quickFace(text, keyword)) return true;
      split(text);
      return scanCorners(line, text, "face", 3);
    }
    if (keyword == "vt" && blankAfter) ++seen_.texCoords;
    // Lines and points play no part in the mesh, but their corners must name
    // something all the same.
    if ((keyword == "l" || keyword == "p") && blankAfter) {
      split(text);
      return scanCorners(line, text, keyword == "l" ? "line" : "point", 0);
    }
    keep(text);
    return true;
  }

  // The common `v` and `vn` line, three plain finite numbers read straight
  // from the text; false leaves anything else, faults included, to
  // scanTriple, having changed nothing it would not change itself.
  bool quickTriple(std::string_view text, std::string_view keyword, double* values) {
    const char* p = keyword.data() + keyword.size();
    const char* const end = text.data() + text.size();
    for (int k = 0; k < 3; ++k) {
      while (p < end && isBlank(*p)) ++p;
      if (p == end || *p == '+') return false;
      const auto result = std::from_chars(p, end, values[k]);
      if (result.ec != std::errc() || (result.ptr != end && !isBlank(*result.ptr)) ||
          !fitsFloat(values[k]))
        return false;
      p = result.ptr;
    }
    keepTriple(keyword.size() == 2, text, static_cast<std::size_t>(p - text.data()));
    return true;
  }

  // The common face: at least three corners of a vertex index alone, each
  // naming a vertex already read, one space apart; false leaves anything
  // else to scanCorners.
  bool quickFace(std::string_view text, std::string_view keyword) {
    const char* p = keyword.data() + keyword.size();
    const char* const end = text.data() + text.size();
    const std::size_t available = chunk_->base.vertices + seen_.vertices;
    int* const corners = faceVertices_ + corners_;
    std::size_t count = 0;
    bool keptForm = keyword.data() == text.data();
    while (p < end) {
      const char* blanks = p;
      while (p < end && isBlank(*p)) ++p;
      if (p == end) {
        keptForm = false;  // blanks at the end
        break;
      }
      keptForm = keptForm && p == blanks + 1 && *blanks == ' ';
      std::size_t index = 0;
      const char* const digits = p;
      while (p < end && *p >= '0' && *p <= '9')
        index = index * 10 + static_cast<std::size_t>(*p++ - '0');
      if ((p < end && !isBlank(*p)) || p == digits || p - digits > 9 || index == 0 ||
          index > available || count == chunk_->corners - corners_)
        return false;
      corners[count++] = static_cast<int>(index - 1);
    }
    // Blanks of other kinds are left for scanCorners to even out.
    if (count < 3 || (withLayout_ && !keptForm)) return false;
    faceCounts_[faces_++] = static_cast<int>(count);
    corners_ += count;
    keep(text);
    return true;
  }

  // A `v` or `vn` line: three finite coordinates, then anything.
  bool scanTriple(std::size_t line, std::string_view text, const char* what, double* values) {
    if (tokenCount_ < 4) {
      return fail(line, std::string(what) + " has " + std::to_string(tokenCount_ - 1) +
                            " coordinate" + (tokenCount_ == 2 ? "" : "s") + "; 3 are needed");
    }
    for (std::size_t k = 1; k <= 3; ++k) {
      switch (parseNumber(tokens_[k], &values[k - 1])) {
        case NumberKind::Finite:
          // Normals are only turned, in double; positions reach the host.
          if (what[0] == 'v' && !fitsFloat(values[k - 1]))
            return fail(line, std::string(what) + " coordinate " + quote(tokens_[k]) + " " +
                                  kTooLargeForFloat);
          break;
        case NumberKind::NotFinite:
          return fail(line, std::string(what) + " coordinate " + quote(tokens_[k]) +
                                " is not a finite number");
        case NumberKind::NotNumber:
          return fail(line,
                      std::string(what) + " coordinate " + quote(tokens_[k]) + " is not a number");
      }
    }
    const std::size_t rest =
        static_cast<std::size_t>(tokens_[3].data() - text.data()) + tokens_[3].size();
    keepTriple(what[0] == 'n', text, rest);
    return true;
  }

  // Splits "v", "v/vt", "v//vn" or "v/vt/vn" into its index texts.
  static bool splitCorner(std::string_view corner, std::string_view parts[3]) {
    std::size_t part = 0;
    std::size_t start = 0;
    for (std::size_t i = 0; i <= corner.size(); ++i) {
      if (i == corner.size() || corner[i] == '/') {
        if (part == 3) return false;
        parts[part++] = corner.substr(start, i - start);
        start = i + 1;
      }
    }
    if (parts[0].empty()) return false;
    if (part == 2 && parts[1].empty()) return false;  // "v/"
    if (part == 3 && parts[2].empty()) return false;  // "v/vt/", "v//"
    return true;
  }

  static bool parseIndex(std::string_view text, long* index) {
    // One sign at most, as atoi() reads it; from_chars takes no '+'.
    if (!text.empty() && text[0] == '+') {
      text.remove_prefix(1);
      if (text.empty() || text[0] == '-') return false;
    }
    long value = 0;
    const auto result = std::from_chars(text.data(), text.data() + text.size(), value);
    if (result.ec == std::errc::result_out_of_range) {
      *index = LONG_MAX;
      return true;
    }
    if (result.ec != std::errc() || result.ptr != text.data() + text.size()) return false;
    *index = value;
    return true;
  }

  bool badCorner(std::size_t line, const char* element, std::string_view corner) {
    return fail(line, std::string(element) + " corner " + quote(corner) +
                          " is not of the form v, v/vt, v//vn or v/vt/vn");
  }

  // Checks one index of a corner; `id` gets the zero-based id.
  bool resolve(std::size_t line, std::string_view corner, const char* element, IndexKind kind,
               std::string_view text, int* id) {
    long index = 0;
    const auto where = [&] { return std::string(element) + " corner " + quote(corner) + ": "; };
    if (!parseIndex(text, &index)) return badCorner(line, element, corner);
    if (index > INT_MAX || index < -static_cast<long>(INT_MAX)) {
      return fail(line,
                  where() + kindName(kind) + " index " + std::string(text) + " is out of range");
    }
    const std::size_t count = available(kind);
    if (index == 0) {
      return fail(line, where() + kindName(kind) + " index 0 is not allowed; indices start at 1");
    }
    if (index < 0) {
      if (static_cast<std::size_t>(-index) > count) {
        return fail(line, where() + "relative " + kindName(kind) + " index " +
                              std::to_string(index) + " reaches before the first " +
                              kindName(kind) + " (" + countOf(count, kind) + " so far)");
      }
      *id = static_cast<int>(static_cast<long>(count) + index);
      return true;
    }
    if (static_cast<std::size_t>(index) > count)
      chunk_->forward.push_back({line, corner, element, kind, index});
    *id = static_cast<int>(index - 1);
    return true;
  }

  // Digits alone, not too many for an int, and not 0.
  static bool plainIndex(std::string_view text, long* index) {
    if (text.size() > 9) return false;
    long value = 0;
    for (char c : text) {
      if (c < '0' || c > '9') return false;
      value = value * 10 + (c - '0');
    }
    *index = value;
    return value > 0;
  }

  // The keyword and the corners with one space between them.
  bool keptForm(std::string_view text) const {
    if (tokens_[0].data() != text.data()) return false;
    for (std::size_t k = 1; k < tokenCount_; ++k) {
      const std::string_view before = tokens_[k - 1];
      if (tokens_[k].data() != before.data() + before.size() + 1 ||
          before.data()[before.size()] != ' ')
        return false;
    }
    const std::string_view last = tokens_[tokenCount_ - 1];
    return last.data() + last.size() == text.data() + text.size();
  }

  bool scanCorners(std::size_t line, std::string_view text, const char* element,
                   std::size_t fewest) {
    const std::size_t corners = tokenCount_ - 1;
    if (corners < fewest) {
      return fail(line, std::string(element) + " has " + std::to_string(corners) + " corner" +
                            (corners == 1 ? "" : "s") + "; a face needs at least 3");
    }
    const bool face = fewest > 0;
    if (face && corners_ + corners > chunk_->corners)
      return fail(line, "internal error: the lines were counted differently");
    Part& part = chunk_->layout;
    std::string& out = part.text;
    const std::size_t lineStart = out.size();
    bool namesNormal = false;
    // A line already in the form it is kept in goes in one piece.
    const bool asItIs = withLayout_ && keptForm(text);
    if (withLayout_) out += asItIs ? text : tokens_[0];
    std::vector<int>& faceNormals = chunk_->faceNormals;
    for (std::size_t k = 1; k < tokenCount_; ++k) {
      const std::string_view corner = tokens_[k];
      long plain = 0;
      if (face && plainIndex(corner, &plain)) {
        // The common corner: one vertex index, counted from the start.
        if (static_cast<std::size_t>(plain) > available(IndexKind::Vertex))
          chunk_->forward.push_back({line, corner, element, IndexKind::Vertex, plain});
        faceVertices_[corners_ + k - 1] = static_cast<int>(plain - 1);
        if (withLayout_ && !asItIs) {
          out += ' ';
          out += corner;
        }
        continue;
      }
      std::string_view parts[3];
      if (!splitCorner(corner, parts)) return badCorner(line, element, corner);
      int id = 0;
      if (!resolve(line, corner, element, IndexKind::Vertex, parts[0], &id)) return false;
      if (face) faceVertices_[corners_ + k - 1] = id;
      int unused = 0;
      if (!parts[1].empty() &&
          !resolve(line, corner, element, IndexKind::TexCoord, parts[1], &unused))
        return false;
      if (!parts[2].empty()) {
        int normal = -1;
        if (!resolve(line, corner, element, IndexKind::Normal, parts[2], &normal)) return false;
        namesNormal = true;
        if (face) {
          // Corners before the chunk's first normal index have none.
          if (faceNormals.empty()) faceNormals.assign(chunk_->corners, -1);
          faceNormals[corners_ + k - 1] = normal;
        }
      }
      if (withLayout_ && !asItIs) {
        out += ' ';
        out += corner;
      }
    }
    if (withLayout_) {
      out += '\n';
      if (namesNormal) part.normalLines.push_back(lineStart);
    }
    if (face) {
      faceCounts_[faces_++] = static_cast<int>(corners);
      corners_ += corners;
    }
    return true;
  }

  ChunkResult* chunk_;
  bool withLayout_;
  double* points_;
  double* normals_;
  int* faceCounts_;
  int* faceVertices_;
  std::vector<std::string_view> tokens_;  // the first tokenCount_ are the line's
  std::size_t tokenCount_ = 0;
  Counts seen_;  // elements the chunk has declared so far
  std::size_t faces_ = 0, corners_ = 0;
};

std::size_t defaultChunkBytes(std::size_t size) {
  const std::size_t threads = static_cast<std::size_t>(tbb::this_task_arena::max_concurrency());
  return std::clamp<std::size_t>(size / (4 * threads + 1), 64 << 10, 4 << 20);
}

}  // namespace

bool readObj(std::string_view text, ObjFile* file, ReadError* error, bool withLayout) {
  ObjReadOptions options;
  options.withLayout = withLayout;
  return readObj(text, file, error, options);
}

bool readObj(std::string_view text, ObjFile* file, ReadError* error,
             const ObjReadOptions& options) {
  if (text.empty()) {
    *error = {0, "empty file"};
    return false;
  }
  const bool marked = text.substr(0, kByteOrderMark.size()) == kByteOrderMark;
  if (marked) text.remove_prefix(kByteOrderMark.size());

  const std::size_t chunkBytes = std::max<std::size_t>(
      1, options.chunkBytes ? options.chunkBytes : defaultChunkBytes(text.size()));
  std::vector<std::size_t> starts{0};
  while (starts.back() < text.size()) {
    const std::size_t from = starts.back();
    const std::size_t step = std::min(chunkBytes, text.size() - from);
    starts.push_back(std::max(alignToLine(text, from + step), from + 1));
  }
  std::vector<ChunkResult> chunks(starts.size() - 1);
  for (std::size_t c = 0; c < chunks.size(); ++c)
    chunks[c].text = text.substr(starts[c], starts[c + 1] - starts[c]);

  const auto each = [&](auto&& work) {
    tbb::parallel_for(tbb::blocked_range<std::size_t>(0, chunks.size(), 1),
                      [&](const tbb::blocked_range<std::size_t>& r) {
                        for (std::size_t c = r.begin(); c != r.end(); ++c) work(chunks[c]);
                      });
  };
  each([](ChunkResult& chunk) { survey(&chunk); });
  Counts total;
  std::size_t lines = 0, faces = 0, corners = 0;
  for (ChunkResult& chunk : chunks) {
    chunk.base = total;
    chunk.firstLine = lines;
    chunk.faceBase = faces;
    chunk.cornerBase = corners;
    total.vertices += chunk.own.vertices;
    total.texCoords += chunk.own.texCoords;
    total.normals += chunk.own.normals;
    lines += chunk.lines;
    faces += chunk.faces;
    corners += chunk.corners;
  }
  // Sized by what the lines declare; a chunk that stops at a fault leaves
  // the rest as it is, and the read fails.
  Mesh mesh;
  tbb::parallel_invoke([&] { mesh.points.resize(3 * total.vertices); },
                       [&] { mesh.normals.resize(3 * total.normals); },
                       [&] { mesh.faceCounts.resize(faces); },
                       [&] { mesh.faceVertices.resize(corners); });
  const Targets targets{mesh.points.data(), mesh.normals.data(), mesh.faceCounts.data(),
                        mesh.faceVertices.data()};
  each([&](ChunkResult& chunk) { Scanner(&chunk, targets, options.withLayout).scan(); });

  // Chunks hold lines in order, so the first chunk with a fault has the
  // file's first.
  for (const ChunkResult& chunk : chunks) {
    if (chunk.error) {
      *error = *chunk.error;
      return false;
    }
  }
  for (const ChunkResult& chunk : chunks) {
    for (const ForwardReference& ref : chunk.forward) {
      const std::size_t available = total.of(ref.kind);
      if (static_cast<std::size_t>(ref.index) > available) {
        *error = {ref.line, std::string(ref.element) + " corner " + quote(ref.corner) + ": " +
                                kindName(ref.kind) + " index " + std::to_string(ref.index) +
                                " is past the last " + kindName(ref.kind) + " (" +
                                countOf(available, ref.kind) + ")"};
        return false;
      }
    }
  }
  if (total.vertices == 0) {
    *error = {0, "no vertices"};
    return false;
  }

  const bool namesNormals = std::any_of(
      chunks.begin(), chunks.end(), [](const ChunkResult& c) { return !c.faceNormals.empty(); });
  if (namesNormals) {
    mesh.faceNormals.assign(corners, -1);
    each([&](ChunkResult& chunk) {
      std::copy(chunk.faceNormals.begin(), chunk.faceNormals.end(),
                mesh.faceNormals.begin() + static_cast<std::ptrdiff_t>(chunk.cornerBase));
    });
  }
  if (options.withLayout) {
    std::vector<Part> parts;
    parts.reserve(chunks.size());
    for (ChunkResult& chunk : chunks) parts.push_back(std::move(chunk.layout));
    file->layout = ObjLayout(std::move(parts), marked);
  }
  file->mesh = std::move(mesh);
  return true;
}

}  // namespace skerrow::meshio

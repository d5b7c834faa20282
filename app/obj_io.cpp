/*
 * Reads OBJ text in parallel into a mesh and, if asked, a layout: the kept text with the
 * coordinates of `v` and `vn` lines cut out, and the offsets of those holes. Reading cuts the text
 * into chunks at line starts, counts declarations, sums the counts in order, scans the chunks,
 * checks forward references and copies the parts together. Writing prepares a writer once from a
 * mesh and a layout, then fills the holes with new points and, on request, turned normals for each
 * frame. The writer and its formatted text hold views, so the mesh and layout must outlive them.
 */
#include "obj_io.h"

#include <tbb/blocked_range.h>
#include <tbb/parallel_for.h>
#include <tbb/task_arena.h>

#include <algorithm>
#include <charconv>
#include <climits>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <optional>

namespace skerrow::app {

namespace {

constexpr std::string_view kByteOrderMark = "\xEF\xBB\xBF";  // UTF-8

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

// Only "vertex" has an irregular plural: 2 gives "2 vertices" or "2 normals", and 0 takes the
// plural as well.
std::string countOf(std::size_t n, IndexKind kind) {
  if (n == 1) return std::string("1 ") + kindName(kind);
  return std::to_string(n) +
         (kind == IndexKind::Vertex ? " vertices" : std::string(" ") + kindName(kind) + "s");
}

// Serves both for what one chunk declares and for running sums over the chunks before it.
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

// The end of the line that starts at `pos` and the start of the next one.
// Lines end at "\n", "\r\n" or a lone "\r".
inline std::size_t lineEnd(std::string_view text, std::size_t pos) {
  while (pos < text.size() && text[pos] != '\n' && text[pos] != '\r') ++pos;
  // For a last line without a line break this is text.size().
  return pos;
}
// At the end of the text it returns `end` unchanged, so loops that run while `pos` is below the
// size stop there.
inline std::size_t nextLine(std::string_view text, std::size_t end) {
  if (end >= text.size()) return end;
  return end + ((text[end] == '\r' && end + 1 < text.size() && text[end + 1] == '\n') ? 2 : 1);
}

// The start of the first line that begins at or after `pos`, never inside a
// "\r\n".
std::size_t alignToLine(std::string_view text, std::size_t pos) {
  // The start of the text is a line start by definition, and a position past the end is pulled
  // back to the end.
  if (pos == 0 || pos >= text.size()) return std::min(pos, text.size());
  // In "a\r\nb" position 2 lies between the two bytes of one line break, so it is no start; the
  // search below finds the line ending at 2 and gives 3.
  if (text[pos - 1] == '\n' || (text[pos - 1] == '\r' && text[pos] != '\n')) return pos;
  return nextLine(text, lineEnd(text, pos));
}

inline bool isBlank(char c) { return c == ' ' || c == '\t'; }

// The first token of a line, and whether a blank follows it.
std::string_view keywordOf(std::string_view line, bool* blankAfter) {
  // Leading blanks are skipped, as Scanner::split() does, so both passes see the same keyword on
  // an indented line.
  std::size_t i = 0;
  while (i < line.size() && isBlank(line[i])) ++i;
  const std::size_t start = i;
  while (i < line.size() && !isBlank(line[i])) ++i;
  *blankAfter = i < line.size();
  // A blank line gives an empty view.
  return line.substr(start, i - start);
}

// A corner that names an element further down the file; it can only be
// checked once the whole file is read.
struct ForwardReference {
  // `corner` is a view into the text being read and `index` the one-based number as written; both
  // are kept for the message should the check fail.
  std::size_t line;
  std::string_view corner;
  const char* element;
  IndexKind kind;
  long index;
};

// What one chunk of lines gives.
struct ChunkResult {
  std::string_view text;
  std::size_t firstLine = 0;  // the line before the chunk's first
  std::size_t lines = 0;
  Counts own;   // elements the chunk declares
  Counts base;  // elements declared before it

  // Ids in here already count from the start of the file, since the scanner adds `base`; joining
  // the chunks copies them without change.
  ObjMesh mesh;
  bool namesNormals = false;  // some face corner has a normal index
  // The chunk's kept text. The three lists of offsets below count from its start and are shifted
  // when the chunks are joined.
  std::string layout;
  std::vector<std::size_t> vertexHoles, normalHoles, normalLines;
  std::vector<ForwardReference> forward;
  std::optional<ReadError> error;
};

// A first quick pass over a chunk: its lines and what they declare, so that
// every chunk knows the counts before it when it resolves relative indices.
void survey(ChunkResult* chunk) {
  // Faults are not looked for here; a bad line is counted like a good one and the scanner reports
  // it later.
  const std::string_view text = chunk->text;
  std::size_t pos = 0;
  while (pos < text.size()) {
    ++chunk->lines;
    const std::size_t end = lineEnd(text, pos);
    bool blankAfter = false;
    const std::string_view keyword = keywordOf(text.substr(pos, end - pos), &blankAfter);
    // These tests have to count what the scanner will read. If the two passes disagreed, `base`
    // would be wrong for the chunks that follow and relative indices there would name the wrong
    // elements.
    if (keyword.size() == 1 && keyword[0] == 'v') {
      ++chunk->own.vertices;
    } else if (keyword.size() == 2 && keyword[0] == 'v') {
      if (keyword[1] == 'n') ++chunk->own.normals;
      // A bare "vt" with nothing after it declares nothing, the same rule as in scanLine().
      if (keyword[1] == 't' && blankAfter) ++chunk->own.texCoords;
    }
    pos = nextLine(text, end);
  }
}

// Reads the lines of one chunk and builds its part of the layout. Stops at
// the chunk's first fault.
class Scanner {
 public:
  Scanner(ChunkResult* chunk, bool withLayout) : chunk_(chunk), withLayout_(withLayout) {}

  // Numbers lines on from `firstLine`, so messages carry the line of the whole file although the
  // chunk is read on its own. Depends on survey() having run and the bases having been summed.
  void scan() {
    const std::string_view text = chunk_->text;
    std::size_t pos = 0;
    std::size_t line = chunk_->firstLine;
    while (pos < text.size()) {
      ++line;
      // Finds the end of the line itself rather than through lineEnd(), so that each byte is
      // checked in the same pass.
      std::size_t end = pos;
      while (end < text.size() && text[end] != '\n' && text[end] != '\r') {
        const auto c = static_cast<unsigned char>(text[end]);
        // Tab is the one byte below 0x20 let through inside a line. Bytes from 0x80 up pass too,
        // so names and comments in UTF-8 are kept.
        if ((c < 0x20 && c != '\t') || c == 0x7f) {
          char hex[8];
          std::snprintf(hex, sizeof hex, "0x%02x", c);
          fail(line, std::string("byte ") + hex + " is not text; this is not an OBJ file");
          return;
        }
        ++end;
      }
      // A false return means the error is already stored; going on would overwrite it with a later
      // one.
      if (!scanLine(line, text.substr(pos, end - pos))) return;
      pos = nextLine(text, end);
    }
  }

 private:
  // Returns false so that a caller can store the fault and leave in one statement.
  bool fail(std::size_t line, std::string message) {
    chunk_->error = ReadError{line, std::move(message)};
    return false;
  }

  // How many elements stand above the current line in the whole file: those of earlier chunks plus
  // those this chunk has read so far. Relative indices count back from this number.
  std::size_t available(IndexKind kind) const {
    const Counts& base = chunk_->base;
    const ObjMesh& mesh = chunk_->mesh;
    switch (kind) {
      case IndexKind::Vertex:
        return base.vertices + mesh.vertexCount();
      case IndexKind::TexCoord:
        // Texture coordinates are not stored in the mesh, so their number is kept separately.
        return base.texCoords + texCoords_;
      case IndexKind::Normal:
        return base.normals + mesh.normalCount();
    }
    return 0;
  }

  // The tokens are views into `line`, and the vector's storage is reused from line to line.
  void split(std::string_view line) {
    tokens_.clear();
    std::size_t i = 0;
    while (i < line.size()) {
      while (i < line.size() && isBlank(line[i])) ++i;
      const std::size_t start = i;
      while (i < line.size() && !isBlank(line[i])) ++i;
      if (i > start) tokens_.push_back(line.substr(start, i - start));
    }
  }

  // Ends the line with '\n' whatever ended it in the file, and also when the last line had no
  // break. dropNormals() relies on this to find the end of each line.
  void keep(std::string_view line) {
    if (!withLayout_) return;
    chunk_->layout += line;
    chunk_->layout += '\n';
  }

  bool scanLine(std::size_t line, std::string_view text) {
    split(text);
    // Blank lines and comments are kept as they stand, so the written file has them in the same
    // places.
    if (tokens_.empty() || tokens_[0][0] == '#') {
      keep(text);
      return true;
    }
    const std::string_view keyword = tokens_[0];
    // Measured from the start of `text`, not of the keyword, because the line may be indented.
    const std::size_t after =
        static_cast<std::size_t>(keyword.data() - text.data()) + keyword.size();
    const bool blankAfter = after < text.size();
    if (keyword == "v") return scanTriple(line, text, "vertex", &chunk_->mesh.points);
    if (keyword == "vn") return scanTriple(line, text, "normal", &chunk_->mesh.normals);
    // Falls through to keep(): the line is counted and copied, but its numbers are not checked.
    if (keyword == "vt" && blankAfter) ++texCoords_;
    // Needs no blank after it: a bare "f" goes on to scanCorners() and is refused there for having
    // 0 corners.
    if (keyword == "f") return scanCorners(line, "face", 3);
    // Lines and points play no part in the mesh, but their corners must name
    // something all the same.
    if ((keyword == "l" || keyword == "p") && blankAfter)
      return scanCorners(line, keyword == "l" ? "line" : "point", 0);
    // Whatever has no meaning here, such as groups, materials or unknown keywords, goes to the
    // layout unchanged.
    keep(text);
    return true;
  }

  // A `v` or `vn` line: three finite coordinates, then anything.
  bool scanTriple(std::size_t line, std::string_view text, const char* what,
                  std::vector<double>* values) {
    // The keyword is a token too, so three coordinates make 4 tokens, and 2 tokens are the
    // singular "1 coordinate".
    if (tokens_.size() < 4) {
      return fail(line, std::string(what) + " has " + std::to_string(tokens_.size() - 1) +
                            " coordinate" + (tokens_.size() == 2 ? "" : "s") + "; 3 are needed");
    }
    // A fault at the second or third number leaves the earlier ones in `values`. That does no
    // harm, as readObj() returns on a chunk's error before it copies any part.
    for (std::size_t k = 1; k <= 3; ++k) {
      double value = 0.0;
      switch (parseNumber(tokens_[k], &value)) {
        case NumberKind::Finite:
          values->push_back(value);
          break;
        case NumberKind::NotFinite:
          return fail(line, std::string(what) + " coordinate " + quote(tokens_[k]) +
                                " is not a finite number");
        case NumberKind::NotNumber:
          return fail(line,
                      std::string(what) + " coordinate " + quote(tokens_[k]) + " is not a number");
      }
    }
    if (withLayout_) {
      // `what` is "vertex" or "normal", so its first letter tells them apart.
      const bool normal = what[0] == 'n';
      std::string& out = chunk_->layout;
      out += normal ? "vn " : "v ";
      (normal ? chunk_->normalHoles : chunk_->vertexHoles).push_back(out.size());
      // The kept rest starts right after the third number. "v 1 2 3 0.5" becomes "v  0.5" with a
      // hole at offset 2, and filling it with 4 5 6 gives "v 4 5 6 0.5".
      const std::size_t rest =
          static_cast<std::size_t>(tokens_[3].data() - text.data()) + tokens_[3].size();
      keep(text.substr(rest));
    }
    return true;
  }

  // Splits "v", "v/vt", "v//vn" or "v/vt/vn" into its index texts.
  static bool splitCorner(std::string_view corner, std::string_view parts[3]) {
    // `parts` must come in empty: parts the corner lacks are not touched, and callers take an
    // empty part as absent.
    std::size_t part = 0;
    std::size_t start = 0;
    // Runs one step past the last character so that the final part is closed as well.
    for (std::size_t i = 0; i <= corner.size(); ++i) {
      if (i == corner.size() || corner[i] == '/') {
        // A fourth part, as in "1/2/3/4", is refused before it would be stored past the end of
        // `parts`.
        if (part == 3) return false;
        parts[part++] = corner.substr(start, i - start);
        start = i + 1;
      }
    }
    // "/2" and "//3" name no vertex.
    if (parts[0].empty()) return false;
    if (part == 2 && parts[1].empty()) return false;  // "v/"
    if (part == 3 && parts[2].empty()) return false;  // "v/vt/", "v//"
    return true;
  }

  static bool parseIndex(std::string_view text, long* index) {
    // One sign at most, as atoi() reads it; from_chars takes no '+'.
    if (!text.empty() && text[0] == '+') {
      // "+5" reads as 5, while "+" alone and "+-5" are refused.
      text.remove_prefix(1);
      if (text.empty() || text[0] == '-') return false;
    }
    long value = 0;
    const auto result = std::from_chars(text.data(), text.data() + text.size(), value);
    // A number too long for `long`, of either sign, still counts as an index here, so that
    // resolve() calls it out of range and not malformed.
    if (result.ec == std::errc::result_out_of_range) {
      *index = LONG_MAX;
      return true;
    }
    // Also refuses an empty text and anything left after the digits, as in "12a".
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
    // Ids are stored as int, and keeping the lower bound at -INT_MAX lets the index be negated
    // below without overflow.
    if (index > INT_MAX || index < -static_cast<long>(INT_MAX)) {
      return fail(line,
                  where() + kindName(kind) + " index " + std::string(text) + " is out of range");
    }
    const std::size_t count = available(kind);
    if (index == 0) {
      return fail(line, where() + kindName(kind) + " index 0 is not allowed; indices start at 1");
    }
    if (index < 0) {
      // Relative indices count back from the elements read so far: with 8 vertices, -1 gives id 7
      // and -8 gives id 0, while -9 is refused.
      if (static_cast<std::size_t>(-index) > count) {
        return fail(line, where() + "relative " + kindName(kind) + " index " +
                              std::to_string(index) + " reaches before the first " +
                              kindName(kind) + " (" + countOf(count, kind) + " so far)");
      }
      *id = static_cast<int>(static_cast<long>(count) + index);
      return true;
    }
    // Not yet a fault, as the element may follow further down. With 8 vertices so far, index 9 is
    // noted here, gets id 8, and is compared with the file's total later.
    if (static_cast<std::size_t>(index) > count)
      chunk_->forward.push_back({line, corner, element, kind, index});
    *id = static_cast<int>(index - 1);
    return true;
  }

  // Shared by `f`, `l` and `p` lines. All have their corners checked and kept, but only faces add
  // to the mesh.
  bool scanCorners(std::size_t line, const char* element, std::size_t fewest) {
    const std::size_t corners = tokens_.size() - 1;
    if (corners < fewest) {
      // The message can speak of a face because `l` and `p` lines pass a minimum of 0 and cannot
      // fail this test.
      return fail(line, std::string(element) + " has " + std::to_string(corners) + " corner" +
                            (corners == 1 ? "" : "s") + "; a face needs at least 3");
    }
    // Only faces come with a minimum above zero, so it also tells them from lines and points.
    const bool face = fewest > 0;
    ObjMesh& mesh = chunk_->mesh;
    std::string& out = chunk_->layout;
    // Taken before the keyword is added: dropNormals() recognises the line by the offset of its
    // first byte.
    const std::size_t lineStart = out.size();
    bool namesNormal = false;
    // The line is put together again from its tokens with one space between them. dropNormals()
    // looks for that space, so a tab between corners must not get through. The corners keep their
    // spelling, relative indices included.
    if (withLayout_) out += tokens_[0];
    for (std::size_t k = 1; k < tokens_.size(); ++k) {
      const std::string_view corner = tokens_[k];
      std::string_view parts[3];
      if (!splitCorner(corner, parts)) return badCorner(line, element, corner);
      int id = 0;
      if (!resolve(line, corner, element, IndexKind::Vertex, parts[0], &id)) return false;
      if (face) mesh.faceVertices.push_back(id);
      // Texture indices are checked for their messages alone; the id is thrown away.
      int unused = 0;
      if (!parts[1].empty() &&
          !resolve(line, corner, element, IndexKind::TexCoord, parts[1], &unused))
        return false;
      // -1 stands for a corner without a normal and is stored too, which keeps faceNormals in step
      // with faceVertices.
      int normal = -1;
      if (!parts[2].empty()) {
        if (!resolve(line, corner, element, IndexKind::Normal, parts[2], &normal)) return false;
        namesNormal = true;
      }
      if (face) mesh.faceNormals.push_back(normal);
      if (withLayout_) {
        out += ' ';
        out += corner;
      }
    }
    if (withLayout_) {
      out += '\n';
      // `l` and `p` lines are noted here as well when a corner names a normal, since their indices
      // must go too if the normals are left out.
      if (namesNormal) chunk_->normalLines.push_back(lineStart);
    }
    if (face) {
      mesh.faceCounts.push_back(static_cast<int>(corners));
      if (namesNormal) chunk_->namesNormals = true;
    }
    return true;
  }

  ChunkResult* chunk_;
  bool withLayout_;
  std::vector<std::string_view> tokens_;
  // `vt` lines read so far in this chunk.
  std::size_t texCoords_ = 0;
};

// `to` must already have its full size, and T must be trivially copyable. Chunks write to ranges
// that do not overlap, so several tasks may fill one vector at once. The empty case is skipped
// because data() may then be null.
template <typename T>
void appendAt(std::vector<T>* to, std::size_t at, const std::vector<T>& from) {
  if (!from.empty()) std::memcpy(to->data() + at, from.data(), from.size() * sizeof(T));
}

// About four chunks a thread, to even out uneven work, within 64 KB and 4 MB. With 8 threads 100
// MB is divided by 33, giving chunks of about 3 MB; 1 MB would give 32 KB and is raised to 64 KB.
std::size_t defaultChunkBytes(std::size_t size) {
  const std::size_t threads = static_cast<std::size_t>(tbb::this_task_arena::max_concurrency());
  return std::clamp<std::size_t>(size / (4 * threads + 1), 64 << 10, 4 << 20);
}

}  // namespace

// The layout's parts, for the reader and for files made here.
class ObjLayoutBuilder {
 public:
  // Starts from an empty layout, so nothing of an earlier read stays behind.
  explicit ObjLayoutBuilder(ObjLayout* layout) : layout_(layout) { *layout_ = ObjLayout(); }
  bool& marked() { return layout_->marked_; }
  std::string& text() { return layout_->text_; }
  std::vector<std::size_t>& vertexHoles() { return layout_->vertexHoles_; }
  std::vector<std::size_t>& normalHoles() { return layout_->normalHoles_; }
  std::vector<std::size_t>& normalLines() { return layout_->normalLines_; }
  // A whole vertex line with its hole between "v " and the line break.
  void vertex() {
    layout_->text_ += "v ";
    layout_->vertexHoles_.push_back(layout_->text_.size());
    layout_->text_ += '\n';
  }

 private:
  ObjLayout* layout_;
};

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
  // A file that holds nothing but the mark is empty from here on: it gets no chunks and ends at
  // "no vertices" below.
  if (marked) text.remove_prefix(kByteOrderMark.size());

  // At least one byte a chunk, or the loop below would not advance.
  const std::size_t chunkBytes = std::max<std::size_t>(
      1, options.chunkBytes ? options.chunkBytes : defaultChunkBytes(text.size()));
  // Boundaries of the chunks, each at a line start, the last at the end of the text. "v 1 2 3\nf 1
  // 1 1\n" with chunks of 3 bytes gives 0, 8 and 16: both cuts move on to the next line start.
  std::vector<std::size_t> starts{0};
  while (starts.back() < text.size()) {
    const std::size_t from = starts.back();
    const std::size_t step = std::min(chunkBytes, text.size() - from);
    starts.push_back(std::max(alignToLine(text, from + step), from + 1));
  }
  std::vector<ChunkResult> chunks(starts.size() - 1);
  for (std::size_t c = 0; c < chunks.size(); ++c)
    chunks[c].text = text.substr(starts[c], starts[c + 1] - starts[c]);

  // Runs `work` on the chunks in parallel, with no order between them. `work` may write to its own
  // chunk and to memory that no other chunk touches.
  const auto each = [&](auto&& work) {
    tbb::parallel_for(tbb::blocked_range<std::size_t>(0, chunks.size(), 1),
                      [&](const tbb::blocked_range<std::size_t>& r) {
                        for (std::size_t c = r.begin(); c != r.end(); ++c) work(chunks[c]);
                      });
  };
  each([](ChunkResult& chunk) { survey(&chunk); });
  Counts total;
  std::size_t lines = 0;
  // Has to go in file order between the two parallel passes. If the first two chunks declare 100
  // and 50 vertices, the second starts from base 100, and -1 after its first vertex gives id 100.
  for (ChunkResult& chunk : chunks) {
    chunk.base = total;
    chunk.firstLine = lines;
    total.vertices += chunk.own.vertices;
    total.texCoords += chunk.own.texCoords;
    total.normals += chunk.own.normals;
    lines += chunk.lines;
  }
  each([&](ChunkResult& chunk) { Scanner(&chunk, options.withLayout).scan(); });

  // Chunks hold lines in order, so the first chunk with a fault has the
  // file's first.
  for (const ChunkResult& chunk : chunks) {
    if (chunk.error) {
      *error = *chunk.error;
      return false;
    }
  }
  // Comes after the faults of the chunks, so a malformed line is reported ahead of a missing
  // element even when it stands further down. Among missing elements the first in the file wins.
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
  // Checked last, so that a file with a bad line gets the message about that line instead.
  if (total.vertices == 0) {
    *error = {0, "no vertices"};
    return false;
  }

  // Every chunk's part goes to its place in the whole.
  struct Offsets {
    std::size_t points = 0, normals = 0, faces = 0, corners = 0, layout = 0;
    std::size_t vertexHoles = 0, normalHoles = 0, normalLines = 0;
  };
  // One entry more than there are chunks: at[c] is where the parts of chunk c begin, and the last
  // entry holds the total sizes.
  std::vector<Offsets> at(chunks.size() + 1);
  bool namesNormals = false;
  for (std::size_t c = 0; c < chunks.size(); ++c) {
    const ChunkResult& chunk = chunks[c];
    Offsets next = at[c];
    next.points += chunk.mesh.points.size();
    next.normals += chunk.mesh.normals.size();
    next.faces += chunk.mesh.faceCounts.size();
    next.corners += chunk.mesh.faceVertices.size();
    next.layout += chunk.layout.size();
    next.vertexHoles += chunk.vertexHoles.size();
    next.normalHoles += chunk.normalHoles.size();
    next.normalLines += chunk.normalLines.size();
    at[c + 1] = next;
    namesNormals = namesNormals || chunk.namesNormals;
  }
  const Offsets& all = at.back();
  // `file` is not touched before this point, so a failed read leaves its old contents in place.
  ObjMesh& mesh = file->mesh;
  mesh.points.resize(all.points);
  mesh.normals.resize(all.normals);
  mesh.faceCounts.resize(all.faces);
  mesh.faceVertices.resize(all.corners);
  // Either empty or one entry for each corner. A single corner with a normal is enough to keep the
  // list, with -1 for the corners without.
  mesh.faceNormals.resize(namesNormals ? all.corners : 0);
  // Without a layout asked for, file->layout stays as it was.
  std::optional<ObjLayoutBuilder> layout;
  if (options.withLayout) {
    layout.emplace(&file->layout);
    layout->marked() = marked;
    layout->text().resize(all.layout);
    layout->vertexHoles().resize(all.vertexHoles);
    layout->normalHoles().resize(all.normalHoles);
    layout->normalLines().resize(all.normalLines);
  }
  // The vectors have their final sizes by now. Resizing one while the tasks run would move the
  // memory they write to.
  each([&](ChunkResult& chunk) {
    // The chunk's number comes from its address, as `each` hands out references into `chunks`.
    const Offsets& o = at[static_cast<std::size_t>(&chunk - chunks.data())];
    appendAt(&mesh.points, o.points, chunk.mesh.points);
    appendAt(&mesh.normals, o.normals, chunk.mesh.normals);
    appendAt(&mesh.faceCounts, o.faces, chunk.mesh.faceCounts);
    appendAt(&mesh.faceVertices, o.corners, chunk.mesh.faceVertices);
    if (namesNormals) appendAt(&mesh.faceNormals, o.corners, chunk.mesh.faceNormals);
    if (options.withLayout) {
      if (!chunk.layout.empty())
        std::memcpy(layout->text().data() + o.layout, chunk.layout.data(), chunk.layout.size());
      const auto shift = [&](const std::vector<std::size_t>& from, std::vector<std::size_t>* to,
                             std::size_t first) {
        // From offsets in the chunk's text to offsets in the joined text. Chunks go in file order,
        // so the joined lists stay sorted, which the writer's searches need.
        for (std::size_t k = 0; k < from.size(); ++k) (*to)[first + k] = from[k] + o.layout;
      };
      shift(chunk.vertexHoles, &layout->vertexHoles(), o.vertexHoles);
      shift(chunk.normalHoles, &layout->normalHoles(), o.normalHoles);
      shift(chunk.normalLines, &layout->normalLines(), o.normalLines);
    }
    chunk = ChunkResult();  // the parts go as soon as they are copied
  });
  return true;
}

// Makes a layout for a mesh that was not read from a file: one empty vertex line per vertex, then
// the faces with vertex indices only. It has no holes for normals, so a writer on it writes none.
ObjLayout ObjLayout::forMesh(const ObjMesh& mesh, std::string_view comment) {
  ObjLayout layout;
  ObjLayoutBuilder builder(&layout);
  std::string& text = builder.text();
  if (!comment.empty()) {
    text += "# ";
    // Copied as it is; a line break inside it would turn the rest into a line of its own without
    // the "# ".
    text += comment;
    text += '\n';
  }
  for (std::size_t i = 0; i < mesh.vertexCount(); ++i) builder.vertex();
  std::size_t corner = 0;
  char digits[16];
  for (int count : mesh.faceCounts) {
    text += 'f';
    for (int k = 0; k < count; ++k, ++corner) {
      text += ' ';
      // Ids are zero-based and the file counts from 1. 16 characters are enough for any 32-bit
      // int.
      const auto end = std::to_chars(digits, digits + sizeof digits, mesh.faceVertices[corner] + 1);
      text.append(digits, end.ptr);
    }
    text += '\n';
  }
  return layout;
}

void ObjLayout::write(const double* points, std::string* out) const {
  // In Drop mode the writer does not read the mesh, so an empty one will do.
  static const ObjMesh kNoMesh;
  ObjWriter(kNoMesh, *this, NormalsMode::Drop).write(points, out);
}

// ---------------------------------------------------------------------------
// Writing

namespace {

// Kept text at least this long is handed out as it is instead of copied.
constexpr std::size_t kDirectBytes = 4096;
// Holes formatted by one task.
constexpr std::size_t kHolesPerChunk = 16384;
// Room for "x y z": three coordinates of at most 24 characters each.
constexpr std::size_t kHoleBytes = 3 * 32 + 2;

struct Vec {
  double x, y, z;
};
inline Vec operator+(Vec a, Vec b) { return {a.x + b.x, a.y + b.y, a.z + b.z}; }
inline Vec operator-(Vec a, Vec b) { return {a.x - b.x, a.y - b.y, a.z - b.z}; }
inline Vec operator*(Vec a, double s) { return {a.x * s, a.y * s, a.z * s}; }
inline double dot(Vec a, Vec b) { return a.x * b.x + a.y * b.y + a.z * b.z; }
inline Vec cross(Vec a, Vec b) {
  return {a.y * b.z - a.z * b.y, a.z * b.x - a.x * b.z, a.x * b.y - a.y * b.x};
}
inline double length(Vec a) { return std::sqrt(dot(a, a)); }
inline Vec load(const double* p) { return {p[0], p[1], p[2]}; }

// The smallest rotation that takes the unit vector `from` to the unit
// vector `to`, applied to `v`.
Vec rotateBetween(Vec from, Vec to, Vec v) {
  // For unit vectors the cosine of the angle between them, which decides the branch below.
  const double c = dot(from, to);
  const Vec k = cross(from, to);  // the axis, |k| = sin of the angle
  // Rodrigues' formula with (1 - c) / sin² shortened to 1 / (1 + c), which spares the axis from
  // being made unit. Turning x to y gives c = 0 and k = z, so v = x becomes z × x = y. Near c = -1
  // the division would blow up, hence the other branch.
  if (c > -1.0 + 1e-12) return v * c + cross(k, v) + k * (dot(k, v) / (1.0 + c));
  // Opposite directions: half a turn about any axis across `from`.
  const Vec e = std::fabs(from.x) < 0.6 ? Vec{1, 0, 0} : Vec{0, 1, 0};
  // `e` is kept well away from `from`: |x| is below 0.6 in one case, and |y| is at most 0.8 in the
  // other. The cross product is then at least 0.6 long and can be divided by its length.
  Vec u = cross(from, e);
  u = u * (1.0 / length(u));
  // Half a turn about `u` keeps the part of `v` along it and reverses the rest. `u` is at right
  // angles to `from`, so `from` itself becomes -from.
  return u * (2.0 * dot(u, v)) - v;
}

// A piece of a frame's text: bytes of the chunk's buffer, or of the layout.
struct Piece {
  // Says what `begin` counts from: the start of the writer's text when true, the start of the
  // chunk's buffer when false.
  bool direct;
  std::size_t begin, size;
};

// Returns the position after the last character written; no terminating zero is needed. The caller
// must provide kHoleBytes of room.
char* formatTriple(const double* v, char* out) {
  out = formatCoordinate(v[0], out);
  *out++ = ' ';
  out = formatCoordinate(v[1], out);
  *out++ = ' ';
  return formatCoordinate(v[2], out);
}

}  // namespace

// Working memory that stays with the ObjText, so formatting frame after frame reuses the buffers.
// The text's pieces point into the chunk data, so it must live as long as they are read.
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

// These members are defined here because Scratch is complete only in this file, and unique_ptr
// needs the complete type to delete it.
ObjText::ObjText() : scratch_(std::make_unique<Scratch>()) {}
ObjText::~ObjText() = default;
// The character buffers are on the heap and do not move with the object, so views into them stay
// valid.
ObjText::ObjText(ObjText&&) noexcept = default;
ObjText& ObjText::operator=(ObjText&&) noexcept = default;

std::size_t ObjText::size() const {
  std::size_t total = 0;
  for (std::string_view piece : pieces_) total += piece.size();
  return total;
}

void ObjText::appendTo(std::string* out) const {
  // Reserves once for all pieces. What `out` already holds stays in front.
  out->reserve(out->size() + size());
  for (std::string_view piece : pieces_) out->append(piece);
}

// Some of these pointers and views lead to members of the same State. It sits behind a unique_ptr,
// so moving the writer does not move it and they stay valid.
struct ObjWriter::State {
  const ObjMesh* mesh = nullptr;
  std::string_view mark;  // written before the text
  std::string_view text;
  const std::vector<std::size_t>* vertexHoles = nullptr;
  const std::vector<std::size_t>* normalHoles = nullptr;
  std::string ownText;  // the text without normals, when the layout has some
  std::vector<std::size_t> ownVertexHoles;
  // Stays empty; `normalHoles` points here when no normals are written.
  std::vector<std::size_t> noHoles;
  std::vector<std::size_t> splits;  // chunk boundaries in `text`

  // Turning normals: the faces of the corners that use each normal, and
  // each normal's direction on the read mesh (zero when it has none).
  bool rotate = false;
  // Has one entry more than there are faces, so that the end of the last face can be looked up
  // too.
  std::vector<std::size_t> faceStarts;  // first corner of each face
  std::vector<std::size_t> usesStart;   // per normal, into `uses`
  std::vector<int> uses;                // face of each using corner
  std::vector<double> rest;             // unit direction per normal, or zero

  void dropNormals(const ObjLayout& layout);
  void directions(const double* points, std::vector<double>* faceNormals,
                  std::vector<double>* out) const;
  void turn(const double* points, ObjText::Scratch* scratch, std::vector<double>* out) const;
};

// The layout's text without `vn` lines and without the normal index of any
// corner.
void ObjWriter::State::dropNormals(const ObjLayout& layout) {
  const std::string& from = layout.text_;
  ownText.clear();
  // Lines and characters are only left out, so the result is at most this long.
  ownText.reserve(from.size());
  ownVertexHoles.clear();
  ownVertexHoles.reserve(layout.vertexHoles_.size());
  // All three lists are sorted by offset, so one pass with three moving positions is enough.
  auto vertex = layout.vertexHoles_.begin();
  auto normal = layout.normalHoles_.begin();
  auto line = layout.normalLines_.begin();
  std::size_t pos = 0;
  while (pos < from.size()) {
    const std::size_t end = from.find('\n', pos) + 1;  // every kept line ends with one
    // Holes of earlier lines have been passed already, so one before `end` lies in this line. The
    // whole line is left out.
    if (normal != layout.normalHoles_.end() && *normal < end) {
      ++normal;  // a `vn` line
    } else if (line != layout.normalLines_.end() && *line == pos) {
      ++line;
      // "f 1//2 3/4/5" -> "f 1 3/4": each corner loses its second slash on.
      bool cut = false;
      int slashes = 0;
      for (std::size_t i = pos; i < end; ++i) {
        const char c = from[i];
        if (c == ' ' || c == '\n') {
          cut = false;
          slashes = 0;
        } else if (c == '/') {
          ++slashes;
          // "1/2/3" is cut at its second slash, "1//3" at its first, as the vertex would otherwise
          // keep a stray slash. Looking one character ahead stays inside the text, since the line
          // ends with '\n'.
          if (slashes == 2 || (slashes == 1 && from[i + 1] == '/')) cut = true;
        }
        if (!cut) ownText += c;
      }
    } else {
      // Moves the hole to where its line will stand in the new text, so it must run before the
      // append. In "vn \nv \n" the vertex hole is at 6 and its line at 4; with nothing copied yet
      // it becomes 2.
      for (; vertex != layout.vertexHoles_.end() && *vertex < end; ++vertex)
        ownVertexHoles.push_back(*vertex - pos + ownText.size());
      ownText.append(from, pos, end - pos);
    }
    pos = end;
  }
}

// Each normal's area-weighted direction over the faces of its corners,
// made unit, or zero when it has none.
void ObjWriter::State::directions(const double* points, std::vector<double>* faceNormals,
                                  std::vector<double>* out) const {
  const ObjMesh& m = *mesh;
  const std::size_t faces = m.faceCounts.size();
  faceNormals->resize(3 * faces);
  tbb::parallel_for(tbb::blocked_range<std::size_t>(0, faces, 4096),
                    [&](const tbb::blocked_range<std::size_t>& r) {
                      for (std::size_t f = r.begin(); f != r.end(); ++f) {
                        // The fan's cross products add up to twice the
                        // vector area, whatever the shape of the polygon.
                        const int* corner = m.faceVertices.data() + faceStarts[f];
                        const int count = m.faceCounts[f];
                        // Needs at least two corners, which a face from the reader has. Edges are
                        // taken from the first corner; a unit square in the xy plane gives 1 + 1 =
                        // 2 along z, twice its area.
                        const Vec origin = load(points + 3 * corner[0]);
                        Vec area{0, 0, 0};
                        Vec prev = load(points + 3 * corner[1]) - origin;
                        for (int k = 2; k < count; ++k) {
                          const Vec next = load(points + 3 * corner[k]) - origin;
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
      Vec sum{0, 0, 0};
      double magnitude = 0.0;
      // A face counts once for each of its corners that uses the normal, so one sharing it at
      // three corners weighs three times.
      for (std::size_t u = usesStart[n]; u != usesStart[n + 1]; ++u) {
        const Vec a = load(faceNormals->data() + 3 * uses[u]);
        sum = sum + a;
        magnitude += length(a);
      }
      // What cancels out to rounding noise has no direction.
      const double size = length(sum);
      // The limit is relative to the summed lengths, so it works the same for tiny and huge
      // meshes. The zero vector is the sign turn() looks for.
      const Vec unit = size > 1e-12 * magnitude && size > 0.0 ? sum * (1.0 / size) : Vec{0, 0, 0};
      double* to = out->data() + 3 * n;
      to[0] = unit.x, to[1] = unit.y, to[2] = unit.z;
    }
  });
}

// Turns each normal of the read mesh by the rotation that takes its direction there to its
// direction on `points`. A normal the file gave off the true surface direction keeps that offset,
// and its length apart from rounding.
void ObjWriter::State::turn(const double* points, ObjText::Scratch* scratch,
                            std::vector<double>* out) const {
  const std::vector<double>& original = mesh->normals;
  std::vector<double>& now = scratch->directions;
  directions(points, &scratch->faceNormals, &now);
  out->resize(original.size());
  tbb::parallel_for(tbb::blocked_range<std::size_t>(0, original.size() / 3, 8192),
                    [&](const tbb::blocked_range<std::size_t>& r) {
                      for (std::size_t n = r.begin(); n != r.end(); ++n) {
                        const Vec from = load(rest.data() + 3 * n);
                        const Vec to = load(now.data() + 3 * n);
                        const Vec v = load(original.data() + 3 * n);
                        double* put = out->data() + 3 * n;
                        // A normal that no face uses, or whose faces have no area on either mesh,
                        // has nothing to turn with and is written as read.
                        const bool none = dot(from, from) == 0.0 || dot(to, to) == 0.0;
                        // The comparison is exact on purpose: unchanged points give the same
                        // directions bit for bit, and the normals then go out as they were read,
                        // without rounding to float.
                        if (none || (from.x == to.x && from.y == to.y && from.z == to.z)) {
                          put[0] = v.x, put[1] = v.y, put[2] = v.z;
                          continue;
                        }
                        // Normals are written at float precision, as positions are.
                        const Vec turned = rotateBetween(from, to, v);
                        put[0] = static_cast<float>(turned.x);
                        put[1] = static_cast<float>(turned.y);
                        put[2] = static_cast<float>(turned.z);
                      }
                    });
}

ObjWriter::ObjWriter(const ObjFile& file, NormalsMode mode)
    : ObjWriter(file.mesh, file.layout, mode) {}

ObjWriter::ObjWriter(const ObjMesh& mesh, const ObjLayout& layout, NormalsMode mode)
    : state_(std::make_unique<State>()) {
  State& s = *state_;
  s.mesh = &mesh;
  // Normals turn only when the layout has a hole for each of the mesh's.
  s.rotate = mode == NormalsMode::Rotate && layout.normalCount() > 0 &&
             layout.normalCount() == mesh.normalCount();
  // With normals to turn, or none in the layout at all, the layout's text is used in place without
  // a copy. In the remaining case, normals to be dropped or not matching the mesh, a stripped copy
  // is made.
  if (s.rotate || (layout.normalHoles_.empty() && layout.normalLines_.empty())) {
    s.text = layout.text_;
    s.vertexHoles = &layout.vertexHoles_;
    s.normalHoles = s.rotate ? &layout.normalHoles_ : &s.noHoles;
  } else {
    s.dropNormals(layout);
    // Set only once dropNormals() is done, because `ownText` may move in memory while it is being
    // filled.
    s.text = s.ownText;
    s.vertexHoles = &s.ownVertexHoles;
    s.normalHoles = &s.noHoles;
  }
  // A reader takes one leading mark for the file's own. It is written back
  // when the file had one, and also when the kept text starts with one (a
  // line behind left-out lines), which would otherwise lose it.
  if (layout.marked_ || s.text.substr(0, kByteOrderMark.size()) == kByteOrderMark)
    s.mark = kByteOrderMark;

  // Chunks of about the same number of holes each.
  s.splits.push_back(0);
  // Cuts at every 16384th hole of each kind: 40000 vertex holes give cuts at holes 16384 and
  // 32768, so three chunks. A cut lies exactly on a hole, which then belongs to the chunk that
  // begins there.
  for (const std::vector<std::size_t>* holes : {s.vertexHoles, s.normalHoles})
    for (std::size_t k = kHolesPerChunk; k < holes->size(); k += kHolesPerChunk)
      s.splits.push_back((*holes)[k]);
  std::sort(s.splits.begin(), s.splits.end());
  s.splits.push_back(s.text.size());
  // An empty text has 0 as both first and last boundary; one is left, and format() then makes no
  // chunks.
  s.splits.erase(std::unique(s.splits.begin(), s.splits.end()), s.splits.end());

  if (!s.rotate) return;
  const std::size_t faces = mesh.faceCounts.size();
  s.faceStarts.resize(faces + 1);
  s.faceStarts[0] = 0;
  for (std::size_t f = 0; f < faces; ++f)
    s.faceStarts[f + 1] = s.faceStarts[f] + static_cast<std::size_t>(mesh.faceCounts[f]);
  const std::size_t normals = mesh.normalCount();
  // Counts the uses of each normal one place up, so that the running sum turns counts into starts.
  // Corners naming 0, 1, 0 give {0, 2, 1} and then {0, 2, 3}: normal 0 owns uses 0 and 1, normal 1
  // owns use 2.
  s.usesStart.assign(normals + 1, 0);
  for (int n : mesh.faceNormals)
    if (n >= 0) ++s.usesStart[static_cast<std::size_t>(n) + 1];
  for (std::size_t n = 0; n < normals; ++n) s.usesStart[n + 1] += s.usesStart[n];
  s.uses.resize(s.usesStart[normals]);
  // The next free place for each normal; a copy, because usesStart itself must keep the starts.
  std::vector<std::size_t> fill(s.usesStart.begin(), s.usesStart.end() - 1);
  // Empty when the file has `vn` lines that no face refers to. All directions then come out zero
  // and the normals are written as read.
  if (!mesh.faceNormals.empty()) {
    for (std::size_t f = 0; f < faces; ++f)
      for (std::size_t c = s.faceStarts[f]; c != s.faceStarts[f + 1]; ++c)
        if (const int n = mesh.faceNormals[c]; n >= 0) s.uses[fill[n]++] = static_cast<int>(f);
  }
  // The reference directions are taken once from the mesh as read; each frame is compared with
  // these and not with the frame before.
  std::vector<double> faceNormals;
  s.directions(mesh.points.data(), &faceNormals, &s.rest);
}

ObjWriter::~ObjWriter() = default;
ObjWriter::ObjWriter(ObjWriter&&) noexcept = default;
ObjWriter& ObjWriter::operator=(ObjWriter&&) noexcept = default;

// format() and write() read three doubles from `points` for each of these.
std::size_t ObjWriter::vertexCount() const { return state_->vertexHoles->size(); }

void ObjWriter::turnedNormals(const double* points, std::vector<double>* normals) const {
  // An empty result tells the caller that this writer turns no normals.
  if (!state_->rotate) {
    normals->clear();
    return;
  }
  ObjText::Scratch scratch;
  state_->turn(points, &scratch, normals);
}

// Replaces what `text` held. Pieces taken from it earlier are no longer valid, as their buffers
// are overwritten or freed. With normals to turn, `points` must cover the vertices the faces use.
void ObjWriter::format(const double* points, ObjText* text) const {
  const State& s = *state_;
  ObjText::Scratch& scratch = *text->scratch_;
  const double* normals = nullptr;
  if (s.rotate) {
    s.turn(points, &scratch, &scratch.normals);
    normals = scratch.normals.data();
  }
  const std::size_t count = s.splits.size() - 1;
  scratch.chunks.resize(count);
  const std::vector<std::size_t>& vertexHoles = *s.vertexHoles;
  const std::vector<std::size_t>& normalHoles = *s.normalHoles;
  tbb::parallel_for(
      tbb::blocked_range<std::size_t>(0, count, 1), [&](const tbb::blocked_range<std::size_t>& r) {
        for (std::size_t c = r.begin(); c != r.end(); ++c) {
          ObjText::Scratch::Chunk& chunk = scratch.chunks[c];
          chunk.pieces.clear();
          const std::size_t begin = s.splits[c], end = s.splits[c + 1];
          // Finds the chunk's holes by search, so chunks do not depend on one another. `v` and `n`
          // count holes from the start of the text, which makes them the numbers of the point and
          // the normal to write.
          std::size_t v = static_cast<std::size_t>(
              std::lower_bound(vertexHoles.begin(), vertexHoles.end(), begin) -
              vertexHoles.begin());
          std::size_t n = static_cast<std::size_t>(
              std::lower_bound(normalHoles.begin(), normalHoles.end(), begin) -
              normalHoles.begin());
          const std::size_t vEnd = static_cast<std::size_t>(
              std::lower_bound(vertexHoles.begin() + v, vertexHoles.end(), end) -
              vertexHoles.begin());
          const std::size_t nEnd = static_cast<std::size_t>(
              std::lower_bound(normalHoles.begin() + n, normalHoles.end(), end) -
              normalHoles.begin());
          // Sets the size of the buffer: 2 holes in 100000 bytes need at most 3 * 4096 + 2 * 98 =
          // 12484 bytes, as longer runs of text are not copied.
          const std::size_t holes = (vEnd - v) + (nEnd - n);
          // Bounded by the kept bytes that are copied and the widest numbers.
          const std::size_t need =
              std::min(end - begin, (holes + 1) * kDirectBytes) + holes * kHoleBytes;
          // The buffer only grows, and its old contents need not be kept, as each frame is written
          // from its start.
          if (chunk.capacity < need) {
            chunk.data.reset(new char[need]);
            chunk.capacity = need;
          }
          char* const base = chunk.data.get();
          char* out = base;
          std::size_t pieceStart = 0;
          const auto kept = [&](std::size_t from, std::size_t to) {
            if (to - from >= kDirectBytes) {
              const std::size_t at = static_cast<std::size_t>(out - base);
              // Bytes waiting in the buffer must become a piece before the direct one, or the text
              // would come out in the wrong order.
              if (at > pieceStart) chunk.pieces.push_back({false, pieceStart, at - pieceStart});
              chunk.pieces.push_back({true, from, to - from});
              pieceStart = at;
            } else {
              std::memcpy(out, s.text.data() + from, to - from);
              out += to - from;
            }
          };
          std::size_t pos = begin;
          while (v < vEnd || n < nEnd) {
            // Merges the two sorted lists of holes; the tests on the ends keep it from reading
            // past either one.
            const bool vertex = n == nEnd || (v < vEnd && vertexHoles[v] < normalHoles[n]);
            const std::size_t hole = vertex ? vertexHoles[v] : normalHoles[n];
            kept(pos, hole);
            out = formatTriple(vertex ? points + 3 * v++ : normals + 3 * n++, out);
            // A hole has no width: the numbers go in front of the byte at this offset, and copying
            // resumes with that byte.
            pos = hole;
          }
          // The text behind the last hole, often a long block of faces that goes out directly.
          kept(pos, end);
          const std::size_t at = static_cast<std::size_t>(out - base);
          if (at > pieceStart) chunk.pieces.push_back({false, pieceStart, at - pieceStart});
        }
      });
  // Gathered after the parallel part and in chunk order, so the result does not depend on which
  // task finished first.
  text->pieces_.clear();
  if (!s.mark.empty()) text->pieces_.push_back(s.mark);
  for (const ObjText::Scratch::Chunk& chunk : scratch.chunks) {
    for (const Piece& piece : chunk.pieces) {
      // Views are taken only now that the buffers are final. Direct pieces point into the layout
      // or the writer's own copy, so the writer and the layout must outlive the use of `text`.
      text->pieces_.push_back(piece.direct
                                  ? s.text.substr(piece.begin, piece.size)
                                  : std::string_view(chunk.data.get() + piece.begin, piece.size));
    }
  }
}

void ObjWriter::write(const double* points, std::string* out) const {
  // Allocates its buffers anew at each call; for many frames, keeping one ObjText and calling
  // format() reuses them.
  ObjText text;
  format(points, &text);
  text.appendTo(out);
}

}  // namespace skerrow::app

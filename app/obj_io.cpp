#include "obj_io.h"

#include <charconv>
#include <climits>
#include <cmath>
#include <cstdio>
#include <istream>
#include <optional>
#include <streambuf>

// Positions are read as doubles, the precision the host keeps them in.
#define TINYOBJLOADER_USE_DOUBLE
#define TINYOBJLOADER_IMPLEMENTATION
#include <tiny_obj_loader.h>

namespace skerrow::app {

constexpr std::string_view kByteOrderMark = "\xEF\xBB\xBF";  // UTF-8

class ObjLayoutBuilder {
 public:
  // `marked`: the file began with a byte order mark.
  explicit ObjLayoutBuilder(ObjLayout* layout, bool marked = false)
      : layout_(layout), marked_(marked) {
    layout_->text_.clear();
    layout_->cuts_.assign(1, 0);
  }
  std::string& text() { return layout_->text_; }
  void line(std::string_view text) {
    layout_->text_ += text;
    layout_->text_ += '\n';
  }
  // A `v` line whose positions go where the hole is; `rest` follows them.
  void vertex(std::string_view rest) {
    layout_->text_ += "v ";
    layout_->cuts_.push_back(layout_->text_.size());
    line(rest);
  }
  void finish() {
    // A reader takes one leading mark for the file's own. It is written back
    // when the file had one, and also when the kept text starts with one (a
    // line behind left-out lines), which would otherwise lose it.
    std::string& text = layout_->text_;
    if (marked_ || text.compare(0, kByteOrderMark.size(), kByteOrderMark) == 0) {
      text.insert(0, kByteOrderMark);
      for (std::size_t k = 1; k < layout_->cuts_.size(); ++k)
        layout_->cuts_[k] += kByteOrderMark.size();
    }
    layout_->cuts_.push_back(text.size());
  }

 private:
  ObjLayout* layout_;
  bool marked_;
};

ObjLayout ObjLayout::forMesh(const ObjMesh& mesh, std::string_view comment) {
  ObjLayout layout;
  ObjLayoutBuilder builder(&layout);
  std::string& text = builder.text();
  if (!comment.empty()) {
    text += "# ";
    builder.line(comment);
  }
  for (std::size_t i = 0; i < mesh.vertexCount(); ++i) builder.vertex("");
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
  builder.finish();
  return layout;
}

void ObjLayout::write(const double* points, std::string* out) const {
  const std::size_t n = vertexCount();
  out->reserve(out->size() + text_.size() + n * 3 * 14);
  out->append(text_, 0, cuts_[1]);
  char buffer[3 * 32 + 2];
  for (std::size_t i = 0; i < n; ++i) {
    char* end = formatCoordinate(points[3 * i], buffer);
    *end++ = ' ';
    end = formatCoordinate(points[3 * i + 1], end);
    *end++ = ' ';
    end = formatCoordinate(points[3 * i + 2], end);
    out->append(buffer, end);
    out->append(text_, cuts_[i + 1], cuts_[i + 2] - cuts_[i + 1]);
  }
}

namespace {

// Lets tinyobjloader read the caller's bytes without a copy.
class ViewBuffer : public std::streambuf {
 public:
  explicit ViewBuffer(std::string_view text) {
    char* begin = const_cast<char*>(text.data());
    setg(begin, begin, begin + text.size());
  }
};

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

// A corner that names an element further down the file; it can only be
// checked once the whole file is read.
struct ForwardReference {
  std::size_t line;
  std::string corner;
  const char* element;
  IndexKind kind;
  long index;
};

// The checks and the layout that tinyobjloader doesn't provide: it skips
// faces of fewer than three corners, reads "nan" as 0, takes garbage after a
// number or an index for its end, accepts indices that name nothing, and
// keeps no text to write the file back from.
class Scanner {
 public:
  Scanner(ObjLayout* layout, bool marked, ReadError* error) : error_(error) {
    if (layout) builder_.emplace(layout, marked);
  }

  bool scan(std::string_view text) {
    std::size_t pos = 0;
    std::size_t line = 0;
    while (pos < text.size()) {
      ++line;
      std::size_t end = pos;
      while (end < text.size() && text[end] != '\n' && text[end] != '\r') {
        const auto c = static_cast<unsigned char>(text[end]);
        if ((c < 0x20 && c != '\t') || c == 0x7f) {
          char hex[8];
          std::snprintf(hex, sizeof hex, "0x%02x", c);
          return fail(line, std::string("byte ") + hex + " is not text; this is not an OBJ file");
        }
        ++end;
      }
      if (!scanLine(line, text.substr(pos, end - pos))) return false;
      // Lines end at "\n", "\r\n" or a lone "\r", as tinyobjloader has them.
      pos = end;
      if (pos < text.size())
        pos += (text[pos] == '\r' && pos + 1 < text.size() && text[pos + 1] == '\n') ? 2 : 1;
    }
    for (const ForwardReference& ref : forward_) {
      const std::size_t available = count(ref.kind);
      if (static_cast<std::size_t>(ref.index) > available) {
        return fail(ref.line, std::string(ref.element) + " corner " + quote(ref.corner) + ": " +
                                  kindName(ref.kind) + " index " + std::to_string(ref.index) +
                                  " is past the last " + kindName(ref.kind) + " (" +
                                  countOf(available, ref.kind) + ")");
      }
    }
    if (builder_) builder_->finish();
    return true;
  }

  ObjMesh mesh;
  std::vector<const char*> hidden;  // first bytes of lines to keep from tinyobjloader

 private:
  bool fail(std::size_t line, std::string message) {
    *error_ = {line, std::move(message)};
    return false;
  }

  std::size_t count(IndexKind kind) const {
    switch (kind) {
      case IndexKind::Vertex:
        return mesh.vertexCount();
      case IndexKind::TexCoord:
        return texCoords_;
      case IndexKind::Normal:
        return normals_;
    }
    return 0;
  }

  void split(std::string_view line) {
    tokens_.clear();
    std::size_t i = 0;
    while (i < line.size()) {
      while (i < line.size() && (line[i] == ' ' || line[i] == '\t')) ++i;
      const std::size_t start = i;
      while (i < line.size() && line[i] != ' ' && line[i] != '\t') ++i;
      if (i > start) tokens_.push_back(line.substr(start, i - start));
    }
  }

  void keep(std::string_view line) {
    if (builder_) builder_->line(line);
  }

  bool scanLine(std::size_t line, std::string_view text) {
    split(text);
    if (tokens_.empty() || tokens_[0][0] == '#') {
      keep(text);
      return true;
    }
    const std::string_view keyword = tokens_[0];
    // tinyobjloader takes a keyword only when a blank follows it.
    const std::size_t after =
        static_cast<std::size_t>(keyword.data() - text.data()) + keyword.size();
    const bool blankAfter = after < text.size();
    if (keyword == "v") return scanVertex(line, text);
    if (keyword == "vn") {
      if (blankAfter) ++normals_;
      return true;  // stale once the vertices move
    }
    if (keyword == "vt" && blankAfter) ++texCoords_;
    if (keyword == "f") return scanCorners(line, "face", 3);
    // Lines, points and skin weights play no part in the mesh, and
    // tinyobjloader trips over some of them ("l  1 2", or a joint too large
    // for an int), so it doesn't get to see them.
    if ((keyword == "l" || keyword == "p") && blankAfter) {
      hidden.push_back(keyword.data());
      return scanCorners(line, keyword == "l" ? "line" : "point", 0);
    }
    if (keyword == "vw") hidden.push_back(keyword.data());
    keep(text);
    return true;
  }

  bool scanVertex(std::size_t line, std::string_view text) {
    if (tokens_.size() < 4) {
      return fail(line, "vertex has " + std::to_string(tokens_.size() - 1) + " coordinate" +
                            (tokens_.size() == 2 ? "" : "s") + "; 3 are needed");
    }
    for (std::size_t k = 1; k <= 3; ++k) {
      double value = 0.0;
      switch (parseNumber(tokens_[k], &value)) {
        case NumberKind::Finite:
          mesh.points.push_back(value);
          break;
        case NumberKind::NotFinite:
          return fail(line, "vertex coordinate " + quote(tokens_[k]) + " is not a finite number");
        case NumberKind::NotNumber:
          return fail(line, "vertex coordinate " + quote(tokens_[k]) + " is not a number");
      }
    }
    if (builder_) {
      const std::size_t rest =
          static_cast<std::size_t>(tokens_[3].data() - text.data()) + tokens_[3].size();
      builder_->vertex(text.substr(rest));
    }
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
    const std::size_t available = count(kind);
    if (index == 0) {
      return fail(line, where() + kindName(kind) + " index 0 is not allowed; indices start at 1");
    }
    if (index < 0) {
      if (static_cast<std::size_t>(-index) > available) {
        return fail(line, where() + "relative " + kindName(kind) + " index " +
                              std::to_string(index) + " reaches before the first " +
                              kindName(kind) + " (" + countOf(available, kind) + " so far)");
      }
      *id = static_cast<int>(static_cast<long>(available) + index);
      return true;
    }
    if (static_cast<std::size_t>(index) > available) {
      forward_.push_back({line, std::string(corner), element, kind, index});
    }
    *id = static_cast<int>(index - 1);
    return true;
  }

  bool scanCorners(std::size_t line, const char* element, std::size_t fewest) {
    const std::size_t corners = tokens_.size() - 1;
    if (corners < fewest) {
      return fail(line, std::string(element) + " has " + std::to_string(corners) + " corner" +
                            (corners == 1 ? "" : "s") + "; a face needs at least 3");
    }
    const bool face = fewest > 0;
    std::string* out = builder_ ? &builder_->text() : nullptr;
    if (out) *out += tokens_[0];
    for (std::size_t k = 1; k < tokens_.size(); ++k) {
      const std::string_view corner = tokens_[k];
      std::string_view parts[3];
      if (!splitCorner(corner, parts)) return badCorner(line, element, corner);
      int id = 0;
      if (!resolve(line, corner, element, IndexKind::Vertex, parts[0], &id)) return false;
      if (face) mesh.faceVertices.push_back(id);
      int unused = 0;
      if (!parts[1].empty() &&
          !resolve(line, corner, element, IndexKind::TexCoord, parts[1], &unused))
        return false;
      if (!parts[2].empty() &&
          !resolve(line, corner, element, IndexKind::Normal, parts[2], &unused))
        return false;
      if (out) {
        *out += ' ';
        *out += parts[0];
        if (!parts[1].empty()) {
          *out += '/';
          *out += parts[1];
        }
      }
    }
    if (out) *out += '\n';
    if (face) mesh.faceCounts.push_back(static_cast<int>(corners));
    return true;
  }

  std::optional<ObjLayoutBuilder> builder_;
  ReadError* error_;
  std::vector<std::string_view> tokens_;
  std::vector<ForwardReference> forward_;
  std::size_t texCoords_ = 0;
  std::size_t normals_ = 0;
};

bool sameValue(double a, double b) {
  const double difference = std::fabs(a - b);
  return difference <= 1e-12 * std::fmax(std::fabs(a), std::fabs(b)) || difference <= 1e-300;
}

}  // namespace

bool readObj(std::string_view text, ObjFile* file, ReadError* error, bool withLayout) {
  if (text.empty()) {
    *error = {0, "empty file"};
    return false;
  }
  const bool marked = text.substr(0, kByteOrderMark.size()) == kByteOrderMark;
  if (marked) text.remove_prefix(kByteOrderMark.size());

  Scanner scanner(withLayout ? &file->layout : nullptr, marked, error);
  if (!scanner.scan(text)) return false;
  ObjMesh& checked = scanner.mesh;
  if (checked.vertexCount() == 0) {
    *error = {0, "no vertices"};
    return false;
  }

  std::string masked;
  if (!scanner.hidden.empty()) {
    // Commented out in a copy, so that line numbers stay as they are.
    masked.assign(text);
    for (const char* keyword : scanner.hidden)
      masked[static_cast<std::size_t>(keyword - text.data())] = '#';
  }
  ViewBuffer buffer(scanner.hidden.empty() ? text : std::string_view(masked));
  std::istream stream(&buffer);
  tinyobj::attrib_t attrib;
  std::vector<tinyobj::shape_t> shapes;
  std::vector<tinyobj::material_t> materials;
  std::string warnings, errors;
  if (!tinyobj::LoadObj(&attrib, &shapes, &materials, &warnings, &errors, &stream, nullptr,
                        /*triangulate=*/false, /*default_vcols_fallback=*/false)) {
    *error = {0, "unreadable OBJ: " + errors.substr(0, errors.find('\n'))};
    return false;
  }

  // Both readers must have seen the same mesh.
  const auto disagree = [&](const std::string& what) {
    *error = {0, "cannot read the file consistently (" + what + ")"};
    return false;
  };
  if (attrib.vertices.size() != checked.points.size()) return disagree("vertex count");
  for (std::size_t i = 0; i < checked.points.size(); ++i) {
    if (!sameValue(attrib.vertices[i], checked.points[i])) {
      return disagree("coordinates of vertex " + std::to_string(i / 3 + 1));
    }
  }
  ObjMesh& mesh = file->mesh;
  // tinyobjloader's numbers can be an ulp or two off, which would show when
  // a position is written back unchanged; the correctly rounded ones are
  // kept, and its own had to agree with them.
  mesh.points = std::move(scanner.mesh.points);
  mesh.faceCounts = std::move(scanner.mesh.faceCounts);  // tinyobjloader counts in a byte
  mesh.faceVertices.clear();
  mesh.faceVertices.reserve(checked.faceVertices.size());
  for (const tinyobj::shape_t& shape : shapes) {
    for (const tinyobj::index_t& index : shape.mesh.indices) {
      const std::size_t k = mesh.faceVertices.size();
      if (k >= checked.faceVertices.size() || index.vertex_index != checked.faceVertices[k]) {
        return disagree("face corners");
      }
      mesh.faceVertices.push_back(index.vertex_index);
    }
  }
  if (mesh.faceVertices.size() != checked.faceVertices.size()) return disagree("face corners");
  return true;
}

}  // namespace skerrow::app

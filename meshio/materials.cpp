/*
 * Rewrites the library names in an OBJ layout's `mtllib` lines, and works out what a relative path
 * must become when the file that names it moves. Renaming edits the kept text in place, so the
 * offsets a part stores into that text are shifted along with each edit.
 */
#include "meshio/materials.h"

#include <filesystem>
#include <system_error>
#include <utility>
#include <vector>

namespace skerrow::meshio {

namespace {

bool isBlank(char c) { return c == ' ' || c == '\t'; }

// Offsets at or past `from` move by `shift`.
void moveOffsets(std::vector<std::size_t>* offsets, std::size_t from, std::ptrdiff_t shift) {
  // The shift is negative when a line gets shorter, hence the signed arithmetic.
  for (std::size_t& at : *offsets)
    if (at >= from) at = static_cast<std::size_t>(static_cast<std::ptrdiff_t>(at) + shift);
}

// The line `[begin, end)` with each name after its keyword renamed;
// false when it is no `mtllib` line.
bool renamedLine(std::string_view line, const std::function<std::string(std::string_view)>& rename,
                 std::string* out, std::size_t* changed) {
  std::size_t i = 0;
  while (i < line.size() && isBlank(line[i])) ++i;
  constexpr std::string_view kKeyword = "mtllib";
  if (line.substr(i, kKeyword.size()) != kKeyword) return false;
  i += kKeyword.size();
  // The keyword must end here, so a line starting with "mtllibx" is not taken for one.
  if (i < line.size() && !isBlank(line[i])) return false;
  out->assign(line.substr(0, i));
  while (i < line.size()) {
    const std::size_t blanks = i;
    while (i < line.size() && isBlank(line[i])) ++i;
    // Blanks are copied as they stand, trailing ones included, so only the names differ in the new
    // line.
    out->append(line.substr(blanks, i - blanks));
    const std::size_t start = i;
    while (i < line.size() && !isBlank(line[i])) ++i;
    if (i == start) break;
    const std::string_view name = line.substr(start, i - start);
    const std::string renamed = rename(name);
    if (renamed != name) ++*changed;
    out->append(renamed);
  }
  return true;
}

}  // namespace

std::size_t renameMaterialLibraries(ObjLayout* layout,
                                    const std::function<std::string(std::string_view)>& rename) {
  // Most files name no library; their text is not copied.
  bool named = false;
  // A cheap test that may also match inside other text; renamedLine decides for each line.
  for (const ObjLayout::Part& part : layout->parts())
    named = named || part.text.find("mtllib") != std::string::npos;
  if (!named) return 0;
  std::vector<ObjLayout::Part> parts = layout->parts();
  std::size_t changed = 0;
  for (ObjLayout::Part& part : parts) {
    std::string& text = part.text;
    std::size_t pos = 0;
    std::string line;
    while (pos < text.size()) {
      const std::size_t end = text.find('\n', pos);  // every kept line ends with one
      const std::size_t stop = end == std::string::npos ? text.size() : end;
      const std::size_t before = changed;
      // A line whose names all stay the same is left alone and needs no shifting.
      if (renamedLine(std::string_view(text).substr(pos, stop - pos), rename, &line, &changed) &&
          changed != before) {
        const std::ptrdiff_t shift =
            static_cast<std::ptrdiff_t>(line.size()) - static_cast<std::ptrdiff_t>(stop - pos);
        text.replace(pos, stop - pos, line);
        // `stop` is still the line's old end, which is what the stored offsets refer to. If
        // "mtllib a.mtl" at offset 0 becomes "mtllib lib/a.mtl", it grows from 12 to 16 characters
        // and an offset of 13 moves to 17.
        moveOffsets(&part.vertexHoles, stop, shift);
        moveOffsets(&part.normalHoles, stop, shift);
        moveOffsets(&part.normalLines, stop, shift);
        pos += line.size() + 1;
        continue;
      }
      pos = stop + 1;
    }
  }
  // The layout is rebuilt from the edited parts, and only when a name really changed.
  if (changed > 0) *layout = ObjLayout(std::move(parts), layout->marked());
  return changed;
}

// Works on the path text alone, so no file has to exist and symbolic links are not followed.
// "a.mtl" named from "/in/objs" becomes "../in/objs/a.mtl" for "/out", or "/in/objs/a.mtl" when
// `toDir` is null. An absolute name comes back unchanged.
std::string relocatedPath(std::string_view name, const std::string& fromDir,
                          const std::string* toDir) {
  namespace fs = std::filesystem;
  const fs::path named(name);
  if (named.is_absolute()) return std::string(name);
  std::error_code ec;
  const fs::path here = fs::current_path(ec);
  if (ec) return std::string(name);
  const auto absolute = [&](const std::string& dir) {
    // An empty directory, as for a file given by its bare name, means the current one.
    const fs::path p(dir.empty() ? "." : dir);
    return (p.is_absolute() ? p : here / p).lexically_normal();
  };
  const fs::path target = (absolute(fromDir) / named).lexically_normal();
  if (!toDir) return target.string();
  const fs::path relative = target.lexically_relative(absolute(*toDir));
  // Empty when no relative path exists, as between two Windows drives; the absolute path still
  // works then.
  return relative.empty() ? target.string() : relative.string();
}

}  // namespace skerrow::meshio

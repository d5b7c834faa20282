/*
 * Draws short text labels into a tile's pixels with a built-in bitmap font, and works out distinct
 * names for a list of file paths. labelMetrics turns a tile's size into one set of measurements
 * that drawLabel and labelWidth both read, so a box measured by one matches the box drawn by the
 * other only when both get the same metrics. drawLabel shortens the text to the tile, darkens a
 * box and stamps glyphs from a table that is built once and only read afterwards. distinctEnds
 * works on strings alone and touches no pixels.
 */
#include "preview/label.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <vector>

#include "preview/preview.h"

namespace skerrow::preview {

namespace {

// --- The label font: 5 x 8 cells, the last row for descenders ---------------

struct Glyph {
  char c;
  // Top row first. 'X' is an inked pixel and any other character is blank; the Font constructor
  // reads exactly kGlyphWidth characters of each row, so a shorter string would be read past its
  // end.
  const char* rows[8];
};

// clang-format off
const Glyph kGlyphs[] = {
  {'0', {".XXX.", "X...X", "X..XX", "X.X.X", "XX..X", "X...X", ".XXX.", "....."}},
  {'1', {"..X..", ".XX..", "..X..", "..X..", "..X..", "..X..", ".XXX.", "....."}},
  {'2', {".XXX.", "X...X", "....X", "...X.", "..X..", ".X...", "XXXXX", "....."}},
  {'3', {"XXXXX", "...X.", "..X..", "...X.", "....X", "X...X", ".XXX.", "....."}},
  {'4', {"...X.", "..XX.", ".X.X.", "X..X.", "XXXXX", "...X.", "...X.", "....."}},
  {'5', {"XXXXX", "X....", "XXXX.", "....X", "....X", "X...X", ".XXX.", "....."}},
  {'6', {"..XX.", ".X...", "X....", "XXXX.", "X...X", "X...X", ".XXX.", "....."}},
  {'7', {"XXXXX", "....X", "...X.", "..X..", ".X...", ".X...", ".X...", "....."}},
  {'8', {".XXX.", "X...X", "X...X", ".XXX.", "X...X", "X...X", ".XXX.", "....."}},
  {'9', {".XXX.", "X...X", "X...X", ".XXXX", "....X", "...X.", ".XX..", "....."}},
  {'A', {".XXX.", "X...X", "X...X", "XXXXX", "X...X", "X...X", "X...X", "....."}},
  {'B', {"XXXX.", "X...X", "X...X", "XXXX.", "X...X", "X...X", "XXXX.", "....."}},
  {'C', {".XXX.", "X...X", "X....", "X....", "X....", "X...X", ".XXX.", "....."}},
  {'D', {"XXX..", "X..X.", "X...X", "X...X", "X...X", "X..X.", "XXX..", "....."}},
  {'E', {"XXXXX", "X....", "X....", "XXXX.", "X....", "X....", "XXXXX", "....."}},
  {'F', {"XXXXX", "X....", "X....", "XXXX.", "X....", "X....", "X....", "....."}},
  {'G', {".XXX.", "X...X", "X....", "X.XXX", "X...X", "X...X", ".XXXX", "....."}},
  {'H', {"X...X", "X...X", "X...X", "XXXXX", "X...X", "X...X", "X...X", "....."}},
  {'I', {".XXX.", "..X..", "..X..", "..X..", "..X..", "..X..", ".XXX.", "....."}},
  {'J', {"..XXX", "...X.", "...X.", "...X.", "...X.", "X..X.", ".XX..", "....."}},
  {'K', {"X...X", "X..X.", "X.X..", "XX...", "X.X..", "X..X.", "X...X", "....."}},
  {'L', {"X....", "X....", "X....", "X....", "X....", "X....", "XXXXX", "....."}},
  {'M', {"X...X", "XX.XX", "X.X.X", "X.X.X", "X...X", "X...X", "X...X", "....."}},
  {'N', {"X...X", "X...X", "XX..X", "X.X.X", "X..XX", "X...X", "X...X", "....."}},
  {'O', {".XXX.", "X...X", "X...X", "X...X", "X...X", "X...X", ".XXX.", "....."}},
  {'P', {"XXXX.", "X...X", "X...X", "XXXX.", "X....", "X....", "X....", "....."}},
  {'Q', {".XXX.", "X...X", "X...X", "X...X", "X.X.X", "X..X.", ".XX.X", "....."}},
  {'R', {"XXXX.", "X...X", "X...X", "XXXX.", "X.X..", "X..X.", "X...X", "....."}},
  {'S', {".XXXX", "X....", "X....", ".XXX.", "....X", "....X", "XXXX.", "....."}},
  {'T', {"XXXXX", "..X..", "..X..", "..X..", "..X..", "..X..", "..X..", "....."}},
  {'U', {"X...X", "X...X", "X...X", "X...X", "X...X", "X...X", ".XXX.", "....."}},
  {'V', {"X...X", "X...X", "X...X", "X...X", "X...X", ".X.X.", "..X..", "....."}},
  {'W', {"X...X", "X...X", "X...X", "X.X.X", "X.X.X", "X.X.X", ".X.X.", "....."}},
  {'X', {"X...X", "X...X", ".X.X.", "..X..", ".X.X.", "X...X", "X...X", "....."}},
  {'Y', {"X...X", "X...X", ".X.X.", "..X..", "..X..", "..X..", "..X..", "....."}},
  {'Z', {"XXXXX", "....X", "...X.", "..X..", ".X...", "X....", "XXXXX", "....."}},
  {'a', {".....", ".....", ".XXX.", "....X", ".XXXX", "X...X", ".XXXX", "....."}},
  {'b', {"X....", "X....", "XXXX.", "X...X", "X...X", "X...X", "XXXX.", "....."}},
  {'c', {".....", ".....", ".XXX.", "X....", "X....", "X...X", ".XXX.", "....."}},
  {'d', {"....X", "....X", ".XXXX", "X...X", "X...X", "X...X", ".XXXX", "....."}},
  {'e', {".....", ".....", ".XXX.", "X...X", "XXXXX", "X....", ".XXX.", "....."}},
  {'f', {"..XX.", ".X..X", ".X...", "XXX..", ".X...", ".X...", ".X...", "....."}},
  {'g', {".....", ".....", ".XXXX", "X...X", "X...X", ".XXXX", "....X", ".XXX."}},
  {'h', {"X....", "X....", "X.XX.", "XX..X", "X...X", "X...X", "X...X", "....."}},
  {'i', {"..X..", ".....", ".XX..", "..X..", "..X..", "..X..", ".XXX.", "....."}},
  {'j', {"...X.", ".....", "..XX.", "...X.", "...X.", "...X.", "X..X.", ".XX.."}},
  {'k', {"X....", "X....", "X..X.", "X.X..", "XX...", "X.X..", "X..X.", "....."}},
  {'l', {".XX..", "..X..", "..X..", "..X..", "..X..", "..X..", ".XXX.", "....."}},
  {'m', {".....", ".....", "XX.X.", "X.X.X", "X.X.X", "X.X.X", "X.X.X", "....."}},
  {'n', {".....", ".....", "X.XX.", "XX..X", "X...X", "X...X", "X...X", "....."}},
  {'o', {".....", ".....", ".XXX.", "X...X", "X...X", "X...X", ".XXX.", "....."}},
  {'p', {".....", ".....", "XXXX.", "X...X", "X...X", "XXXX.", "X....", "X...."}},
  {'q', {".....", ".....", ".XXXX", "X...X", "X...X", ".XXXX", "....X", "....X"}},
  {'r', {".....", ".....", "X.XX.", "XX..X", "X....", "X....", "X....", "....."}},
  {'s', {".....", ".....", ".XXXX", "X....", ".XXX.", "....X", "XXXX.", "....."}},
  {'t', {".X...", ".X...", "XXX..", ".X...", ".X...", ".X..X", "..XX.", "....."}},
  {'u', {".....", ".....", "X...X", "X...X", "X...X", "X..XX", ".XX.X", "....."}},
  {'v', {".....", ".....", "X...X", "X...X", "X...X", ".X.X.", "..X..", "....."}},
  {'w', {".....", ".....", "X...X", "X...X", "X.X.X", "X.X.X", ".X.X.", "....."}},
  {'x', {".....", ".....", "X...X", ".X.X.", "..X..", ".X.X.", "X...X", "....."}},
  {'y', {".....", ".....", "X...X", "X...X", "X...X", ".XXXX", "....X", ".XXX."}},
  {'z', {".....", ".....", "XXXXX", "...X.", "..X..", ".X...", "XXXXX", "....."}},
  {'.', {".....", ".....", ".....", ".....", ".....", ".XX..", ".XX..", "....."}},
  {'-', {".....", ".....", ".....", "XXXXX", ".....", ".....", ".....", "....."}},
  {'_', {".....", ".....", ".....", ".....", ".....", ".....", ".....", "XXXXX"}},
  {'/', {"....X", "....X", "...X.", "..X..", ".X...", "X....", "X....", "....."}},
  {' ', {".....", ".....", ".....", ".....", ".....", ".....", ".....", "....."}},
  {'?', {".XXX.", "X...X", "....X", "...X.", "..X..", ".....", "..X..", "....."}},
};
// clang-format on

constexpr int kGlyphWidth = 5;
constexpr int kGlyphHeight = 8;
// The extra column, and the extra row below, are the blank gap between neighbouring characters and
// lines; the glyphs themselves may fill their whole 5 x 8 cell.
constexpr int kCellWidth = kGlyphWidth + 1;
constexpr int kCellHeight = kGlyphHeight + 1;

// One row bit mask per glyph row, indexed by character; characters
// without a glyph are drawn as '?'.
struct Font {
  // Starts zeroed because the constructor only ORs bits in. Bit x stands for column x counted from
  // the left, so "X...X" becomes 1 + 16 = 17.
  std::array<std::array<std::uint8_t, kGlyphHeight>, 128> rows{};
  Font() {
    std::array<bool, 128> known{};
    for (const Glyph& glyph : kGlyphs) {
      const auto c = static_cast<unsigned char>(glyph.c);
      for (int r = 0; r < kGlyphHeight; ++r)
        for (int x = 0; x < kGlyphWidth; ++x)
          if (glyph.rows[r][x] == 'X') rows[c][r] |= static_cast<std::uint8_t>(1u << x);
      known[c] = true;
    }
    // Runs after all glyphs are loaded, so that '?' is complete before it is copied. The table
    // must keep a '?' entry, or unknown characters would come out blank.
    for (std::size_t c = 0; c < rows.size(); ++c)
      if (!known[c]) rows[c] = rows['?'];
  }
  const std::array<std::uint8_t, kGlyphHeight>& glyph(char c) const {
    // A plain char may be signed, so it is made unsigned before it is used as an index. Bytes from
    // 128 up fall back to '?', which means a two-byte UTF-8 letter shows as two question marks.
    const auto u = static_cast<unsigned char>(c);
    return rows[u < 128 ? u : static_cast<unsigned char>('?')];
  }
};

const Font& font() {
  // Built on the first call; C++ guarantees that this happens once even when several threads draw
  // labels.
  static const Font instance;
  return instance;
}

// How big labels are drawn in a tile, and the band above the meshes kept

}  // namespace

// Gives each path the fewest trailing parts that tell it from every different path, comparing each
// path with all others at growing lengths. For "out/a.obj" and "out_pc2/a.obj", one part gives
// "a.obj" twice, so both take two parts. The result has one name per path, in the same order.
std::vector<std::string> distinctEnds(const std::vector<std::string>& paths) {
  const auto partsOf = [](const std::string& path) {
    std::vector<std::string> parts;
    std::size_t at = 0;
    // The bound includes path.size() so that an empty path or a trailing slash still ends cleanly:
    // the last part is then empty and dropped. Empty and "." parts are skipped, so "./out//a.obj"
    // splits into "out" and "a.obj".
    while (at <= path.size()) {
      const std::size_t slash = std::min(path.find('/', at), path.size());
      const std::string part = path.substr(at, slash - at);
      if (!part.empty() && part != ".") parts.push_back(part);
      at = slash + 1;
    }
    return parts;
  };
  std::vector<std::vector<std::string>> split;
  for (const std::string& path : paths) split.push_back(partsOf(path));
  const auto end = [](const std::vector<std::string>& parts, std::size_t k) {
    std::string text;
    // The min keeps the unsigned subtraction from wrapping when a path has fewer than k parts;
    // such a path then gives all its parts.
    for (std::size_t i = parts.size() - std::min(k, parts.size()); i < parts.size(); ++i)
      text += (text.empty() ? "" : "/") + parts[i];
    return text;
  };
  std::vector<std::string> names;
  for (std::size_t i = 0; i < paths.size(); ++i) {
    std::size_t k = 1;
    // Stops at the full number of parts without another comparison, as there is nothing left to
    // add.
    for (; k < split[i].size(); ++k) {
      bool shared = false;
      // Identical paths are not counted as a clash, since no length could separate them; they end
      // up with the same name.
      for (std::size_t j = 0; j < paths.size() && !shared; ++j)
        shared = paths[j] != paths[i] && end(split[j], k) == end(split[i], k);
      if (!shared) break;
    }
    // A path such as "/" or "." has no parts, so its own text is used instead of an empty name.
    names.push_back(split[i].empty() ? paths[i] : end(split[i], k));
  }
  return names;
}

// Sizes grow with the tile's shorter side. A 512 x 512 tile gets scale 2, pad 5 and band 9 * 2 + 2
// * 5 = 28; sides from 48 to 511 get scale 1, pad 3 and band 15. Below 48 all three stay 0, which
// drawLabel takes as no label.
LabelMetrics labelMetrics(int width, int height) {
  LabelMetrics m;
  const int side = std::min(width, height);
  if (side < 48) return m;
  m.scale = std::max(1, side / 256);
  m.pad = 2 * m.scale + 1;
  m.band = kCellHeight * m.scale + 2 * m.pad;
  return m;
}

void drawLabel(const TileView& tile, const std::string& label, const LabelMetrics& m) {
  if (m.scale == 0 || label.empty()) return;
  // Characters that fit across the tile. At 512 pixels wide with scale 2 and pad 5 this is (512 -
  // 20) / 12 = 41.
  const int room = (tile.width - 4 * m.pad) / (kCellWidth * m.scale);
  // With fewer than three places, the two dots of a shortened name would leave no room for any of
  // its characters.
  if (room < 3) return;
  // A long name keeps its end, where names of one run differ.
  std::string text = label;
  // The shortened text is exactly `room` characters long: two dots and the last room - 2 of the
  // label.
  if (static_cast<int>(text.size()) > room) text = ".." + text.substr(text.size() - (room - 2));
  const int boxWidth = labelWidth(text, m);
  // Starting at y = pad, the box ends at 2 * pad + kCellHeight * scale, which is exactly the band,
  // so the shadow stays off the area below it.
  const int boxHeight = kCellHeight * m.scale + m.pad;
  const std::uint8_t shadow[3] = {0, 0, 0};
  const std::uint8_t ink[3] = {238, 238, 238};
  // The shadow goes down before the ink, so that it dims only the background: blending half way to
  // black turns 200 into 100.
  for (int y = m.pad; y < m.pad + boxHeight && y < tile.height; ++y)
    for (int x = m.pad; x < m.pad + boxWidth && x < tile.width; ++x)
      blend(tile.at(x, y), shadow, 0.5);
  const int left = m.pad + m.pad / 2 + m.scale;
  const int top = m.pad + m.pad / 2 + m.scale / 2;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const auto& rows = font().glyph(text[i]);
    const int cellX = left + static_cast<int>(i) * kCellWidth * m.scale;
    for (int r = 0; r < kGlyphHeight; ++r)
      for (int c = 0; c < kGlyphWidth; ++c) {
        // Uses the same bit order as the Font constructor; changing one without the other would
        // mirror the text.
        if (!(rows[r] & (1u << c))) continue;
        // Each font pixel becomes a block of scale x scale picture pixels.
        for (int dy = 0; dy < m.scale; ++dy)
          for (int dx = 0; dx < m.scale; ++dx) {
            const int x = cellX + c * m.scale + dx;
            const int y = top + r * m.scale + dy;
            // Only the right and bottom edges need checking, because left and top are never
            // negative.
            if (x < tile.width && y < tile.height) std::memcpy(tile.at(x, y), ink, 3);
          }
      }
  }
}
int labelWidth(const std::string& label, const LabelMetrics& m) {
  // Each character's cell already includes its gap, and the pad is added once: ten characters at
  // scale 2 and pad 5 take 10 * 12 + 5 = 125 pixels. No shortening happens here; drawLabel passes
  // text it has already cut.
  return static_cast<int>(label.size()) * kCellWidth * m.scale + m.pad;
}

}  // namespace skerrow::preview

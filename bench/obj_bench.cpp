// Reading and formatting OBJ text at the size of a dense render mesh: a
// grid of 1,000,000 vertices in quads, made here, as plain `v`/`f` lines
// (about 60 MB) and with a smooth normal per vertex.
#include <benchmark/benchmark.h>

#include <charconv>
#include <cmath>
#include <string>
#include <vector>

#include "meshio/obj_reader.h"
#include "meshio/obj_writer.h"
#include "meshio/text.h"

namespace {

using skerrow::meshio::formatCoordinate;
using skerrow::meshio::NormalsMode;
using skerrow::meshio::ObjFile;
using skerrow::meshio::ObjReadOptions;
using skerrow::meshio::ObjText;
using skerrow::meshio::ObjWriter;
using skerrow::meshio::ReadError;

// 1000 per side gives 1000 * 1000 = 1,000,000 vertices and 999 * 999 = 998,001 quads. The
// benchmark names spell out 1000000 as text, so a change here has to be carried into them by hand.
constexpr int kSide = 1000;  // vertices along each side of the grid

// The height of the grid's surface; positions are floats, as the
// deformation gives them.
float height(int column, int row) {
  // The sum is done in double and rounded once, so equal arguments give the same float wherever a
  // vertex and its neighbours' normals need it.
  return static_cast<float>(0.37 * std::sin(column * 0.013) * std::cos(row * 0.021));
}

// Writes the vertices row by row, then the quads. With `normals`, each `v` line is followed by its
// `vn` line, so a vertex and its normal share one index and a face corner can repeat the same
// number on both sides of `//`.
std::string gridText(bool normals) {
  std::string text = "# grid\n";
  text.reserve(normals ? 110u << 20 : 64u << 20);
  char buffer[3 * 32 + 2];
  const auto triple = [&](const char* keyword, float x, float y, float z) {
    // Each call returns the end of what it wrote, so the three numbers are packed one after
    // another and `end` finally marks the length of the line.
    char* end = formatCoordinate(x, buffer);
    *end++ = ' ';
    end = formatCoordinate(y, end);
    *end++ = ' ';
    end = formatCoordinate(z, end);
    *end++ = '\n';
    text += keyword;
    text.append(buffer, end);
  };
  for (int r = 0; r < kSide; ++r) {
    for (int c = 0; c < kSide; ++c) {
      triple("v ", static_cast<float>(c * 0.0123), static_cast<float>(r * 0.0231), height(c, r));
      if (normals) {
        // Forward differences to the next column and row give the slope, and (-dx, -dy, 1) is
        // scaled to unit length. Since height() is a formula, the last row and column need no
        // neighbouring vertex.
        const float dx = height(c + 1, r) - height(c, r), dy = height(c, r + 1) - height(c, r);
        const float size = std::sqrt(dx * dx + dy * dy + 1.0f);
        triple("vn ", -dx / size, -dy / size, 1.0f / size);
      }
    }
  }
  char digits[16];
  for (int r = 0; r + 1 < kSide; ++r) {
    for (int c = 0; c + 1 < kSide; ++c) {
      // OBJ indices start at 1. For r = 0, c = 0 this is 1 and the quad reads 1 2 1002 1001, going
      // once around the cell.
      const int a = r * kSide + c + 1;
      text += 'f';
      for (int corner : {a, a + 1, a + 1 + kSide, a + kSide}) {
        text += ' ';
        // to_chars writes no terminating null, so the length comes from the pointer it returns.
        const std::size_t size = static_cast<std::size_t>(
            std::to_chars(digits, digits + sizeof digits, corner).ptr - digits);
        text.append(digits, size);
        if (normals) {
          text += "//";
          text.append(digits, size);
        }
      }
      text += '\n';
    }
  }
  return text;
}

// Built on first use and shared by the benchmarks that need it. They fetch it before their timed
// loop, so generating the text is not measured.
const std::string& plainText() {
  static const std::string text = gridText(false);
  return text;
}

const std::string& normalsText() {
  static const std::string text = gridText(true);
  return text;
}

void read(benchmark::State& state, const std::string& text, std::size_t chunkBytes) {
  ObjReadOptions options;
  options.chunkBytes = chunkBytes;
  for (auto _ : state) {
    // A new ObjFile each time, so an iteration also pays for allocating and freeing the mesh and
    // reuses no earlier buffers.
    ObjFile file;
    ReadError error;
    if (!skerrow::meshio::readObj(text, &file, &error, options)) {
      state.SkipWithError(error.message.c_str());
      return;
    }
    benchmark::DoNotOptimize(file.mesh.points.data());
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
}

void BM_ObjRead(benchmark::State& state) { read(state, plainText(), 0); }
BENCHMARK(BM_ObjRead)->Name("obj/read/1000000")->Unit(benchmark::kMillisecond)->UseRealTime();

// The same reader on one thread's worth: the whole file as one chunk.
void BM_ObjReadOneChunk(benchmark::State& state) {
  // One byte more than the text holds, so no chunk boundary can fall inside it.
  read(state, plainText(), plainText().size() + 1);
}
BENCHMARK(BM_ObjReadOneChunk)
    ->Name("obj/read_one_chunk/1000000")
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

void BM_ObjReadNormals(benchmark::State& state) { read(state, normalsText(), 0); }
BENCHMARK(BM_ObjReadNormals)
    ->Name("obj/read_normals/1000000")
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

// What the reader is measured against: a plain serial loop that takes the
// numbers of `v` and `f` lines with from_chars and checks nothing else.
void BM_PlainFromCharsLoop(benchmark::State& state) {
  const std::string& text = plainText();
  for (auto _ : state) {
    std::vector<double> points;
    std::vector<int> corners;
    const char* p = text.data();
    const char* const end = p + text.size();
    while (p < end) {
      const char* line = p;
      while (p < end && *p != '\n') ++p;
      // `stop` is the newline and `p` moves past it. gridText ends every line with one, so after
      // the last line `p` equals `end`.
      const char* stop = p++;
      // The first test keeps line[1] inside the line; requiring a space there passes over `vn`
      // lines as well as the `# grid` header.
      if (line + 1 < stop && line[1] == ' ' && (line[0] == 'v' || line[0] == 'f')) {
        const char* q = line + 2;
        while (q < stop) {
          if (line[0] == 'v') {
            double value = 0.0;
            // from_chars skips no leading spaces and returns its start when it finds no number, so
            // `q` advances only over plain numbers. That holds for plainText; a corner such as
            // 5//5 would stop it at the slash.
            q = std::from_chars(q, stop, value).ptr;
            points.push_back(value);
          } else {
            int value = 0;
            q = std::from_chars(q, stop, value).ptr;
            corners.push_back(value - 1);
          }
          while (q < stop && *q == ' ') ++q;
        }
      }
    }
    benchmark::DoNotOptimize(points.data());
    benchmark::DoNotOptimize(corners.data());
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
}
BENCHMARK(BM_PlainFromCharsLoop)
    ->Name("obj/plain_from_chars_loop/1000000")
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

// Each further frame: new positions (floats, as the deformation gives them)
// formatted into the same buffers.
void format(benchmark::State& state, const std::string& text, NormalsMode mode) {
  ObjFile file;
  ReadError error;
  if (!skerrow::meshio::readObj(text, &file, &error)) {
    state.SkipWithError(error.message.c_str());
    return;
  }
  // A copy, so that `file`, which the writer is built from, keeps the positions as read.
  std::vector<double> points = file.mesh.points;
  for (std::size_t i = 0; i < points.size(); i += 3) {
    // Moves only z, by a wave along x, so the formatted numbers differ from those in the text.
    points[i + 2] = static_cast<float>(points[i + 2] + 0.25 * std::sin(points[i]));
  }
  const ObjWriter writer(file, mode);
  // Kept outside the loop so later iterations can reuse its buffers; the reading and the writer's
  // construction stay untimed.
  ObjText frame;
  std::size_t bytes = 0;
  for (auto _ : state) {
    writer.format(points.data(), &frame);
    // Counts the text really produced, whose length differs from the input's once the points have
    // moved.
    bytes += frame.size();
    benchmark::DoNotOptimize(frame.pieces().data());
  }
  state.SetBytesProcessed(static_cast<int64_t>(bytes));
}

void BM_ObjFormat(benchmark::State& state) { format(state, plainText(), NormalsMode::Rotate); }
BENCHMARK(BM_ObjFormat)->Name("obj/format/1000000")->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_ObjFormatNormals(benchmark::State& state) {
  format(state, normalsText(), NormalsMode::Rotate);
}
BENCHMARK(BM_ObjFormatNormals)
    ->Name("obj/format_normals/1000000")
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

}  // namespace

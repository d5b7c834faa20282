#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "meshio/obj_reader.h"
#include "meshio/obj_writer.h"

namespace skerrow::meshio {
namespace {

const std::string kTriangle = "v 0 0 0\nv 1 0 0\nv 0 1 0\n";

struct BadObj {
  const char* name;
  std::string text;
  std::size_t line;
  const char* message;
};
void PrintTo(const BadObj& c, std::ostream* os) { *os << c.name; }

class BadObjTest : public testing::TestWithParam<BadObj> {};

TEST_P(BadObjTest, IsRefusedWithItsLineAndReason) {
  const BadObj& c = GetParam();
  ObjFile file;
  ReadError error;
  ASSERT_FALSE(readObj(c.text, &file, &error));
  EXPECT_EQ(error.line, c.line);
  EXPECT_EQ(error.message, c.message);
  // Drivers are read without a layout; they must be refused the same way.
  ReadError plain;
  ASSERT_FALSE(readObj(c.text, &file, &plain, false));
  EXPECT_EQ(plain.message, c.message);
  // However the lines fall into chunks, the first fault is the same.
  for (std::size_t chunk = 1; chunk <= c.text.size(); ++chunk) {
    ObjReadOptions options;
    options.chunkBytes = chunk;
    ReadError chunked;
    ASSERT_FALSE(readObj(c.text, &file, &chunked, options)) << chunk;
    EXPECT_EQ(chunked.line, c.line) << chunk;
    EXPECT_EQ(chunked.message, c.message) << chunk;
  }
}

INSTANTIATE_TEST_SUITE_P(
    Malformed, BadObjTest,
    testing::Values(
        BadObj{"Empty", "", 0, "empty file"},
        BadObj{"OnlyComments", "# nothing\n\n   \n", 0, "no vertices"},
        BadObj{"NulByte", kTriangle + "f 1 2 3\n\x7f" + std::string(1, '\0') + "ELF", 5,
               "byte 0x7f is not text; this is not an OBJ file"},
        BadObj{"ControlByte", "v 0 0 0\x01\n", 1, "byte 0x01 is not text; this is not an OBJ file"},
        BadObj{"ZeroIndex", kTriangle + "f 0 1 2\n", 4,
               "face corner '0': vertex index 0 is not allowed; indices start at 1"},
        BadObj{"RelativeBeforeFirst", kTriangle + "f -1 -2 -4\n", 4,
               "face corner '-4': relative vertex index -4 reaches before the first vertex (3 "
               "vertices so far)"},
        BadObj{"RelativeCountsOnlyEarlierVertices", "v 0 0 0\nf -1 -1 -2\n" + kTriangle, 2,
               "face corner '-2': relative vertex index -2 reaches before the first vertex (1 "
               "vertex so far)"},
        BadObj{"PastTheEnd", kTriangle + "f 1 2 4\n", 4,
               "face corner '4': vertex index 4 is past the last vertex (3 vertices)"},
        BadObj{"IndexTooLarge", kTriangle + "f 1 2 99999999999\n", 4,
               "face corner '99999999999': vertex index 99999999999 is out of range"},
        BadObj{"TwoCorners", kTriangle + "f 1 2\n", 4,
               "face has 2 corners; a face needs at least 3"},
        BadObj{"BareFace", kTriangle + "f\n", 4, "face has 0 corners; a face needs at least 3"},
        BadObj{"NanCoordinate", "v 0 0 0\nv nan 0 0\n", 2,
               "vertex coordinate 'nan' is not a finite number"},
        BadObj{"InfCoordinate", "v 0 -inf 0\n", 1,
               "vertex coordinate '-inf' is not a finite number"},
        BadObj{"OverflowingCoordinate", "v 0 0 1e999\n", 1,
               "vertex coordinate '1e999' is not a finite number"},
        // Finite as a double, but beyond what the deformation's floats hold.
        BadObj{"CoordinateBeyondFloat", "v 0 0 0\nv 1 -3.5e38 0\n", 2,
               "vertex coordinate '-3.5e38' is too large for a float"},
        BadObj{"WordCoordinate", "v 0 zero 0\n", 1, "vertex coordinate 'zero' is not a number"},
        // A number is the whole token, not the part of it that reads as one.
        BadObj{"TwoPoints", "v 1.5.3 0 0\n", 1, "vertex coordinate '1.5.3' is not a number"},
        BadObj{"TrailingGarbage", "v 0 2abc 0\n", 1, "vertex coordinate '2abc' is not a number"},
        BadObj{"TwoCoordinates", "v 1 2\n", 1, "vertex has 2 coordinates; 3 are needed"},
        BadObj{"BareVertex", "v\n", 1, "vertex has 0 coordinates; 3 are needed"},
        BadObj{"WordCorner", kTriangle + "f a b c\n", 4,
               "face corner 'a' is not of the form v, v/vt, v//vn or v/vt/vn"},
        BadObj{"DanglingSlash", kTriangle + "f 1/ 2 3\n", 4,
               "face corner '1/' is not of the form v, v/vt, v//vn or v/vt/vn"},
        BadObj{"FourParts", kTriangle + "f 1/1/1/1 2 3\n", 4,
               "face corner '1/1/1/1' is not of the form v, v/vt, v//vn or v/vt/vn"},
        BadObj{"TwoSigns", kTriangle + "f +-1 2 3\n", 4,
               "face corner '+-1' is not of the form v, v/vt, v//vn or v/vt/vn"},
        BadObj{"DigitsThenLetters", kTriangle + "f 1x 2 3\n", 4,
               "face corner '1x' is not of the form v, v/vt, v//vn or v/vt/vn"},
        BadObj{"TexCoordPastTheEnd", kTriangle + "vt 0 0\nf 1/1 2/2 3/1\n", 5,
               "face corner '2/2': texture coordinate index 2 is past the last texture "
               "coordinate (1 texture coordinate)"},
        BadObj{"ZeroNormal", kTriangle + "vn 0 0 1\nf 1//1 2//0 3//1\n", 5,
               "face corner '2//0': normal index 0 is not allowed; indices start at 1"},
        BadObj{"NormalPastTheEnd", kTriangle + "f 1//1 2//1 3//1\n", 4,
               "face corner '1//1': normal index 1 is past the last normal (0 normals)"},
        BadObj{"ZeroInLine", kTriangle + "l 1 0\n", 4,
               "line corner '0': vertex index 0 is not allowed; indices start at 1"},
        BadObj{"TwoNormalCoordinates", kTriangle + "vn 0 1\nf 1 2 3\n", 4,
               "normal has 2 coordinates; 3 are needed"},
        BadObj{"BareNormal", kTriangle + "vn\n", 4, "normal has 0 coordinates; 3 are needed"},
        BadObj{"NanNormal", kTriangle + "vn 0 nan 1\n", 4,
               "normal coordinate 'nan' is not a finite number"},
        BadObj{"WordNormal", kTriangle + "vn 0 0 up\n", 4,
               "normal coordinate 'up' is not a number"},
        BadObj{"RelativeNormalBeforeFirst", "vn 0 0 1\n" + kTriangle + "f 1//-1 2//-2 3//-1\n", 5,
               "face corner '2//-2': relative normal index -2 reaches before the first normal (1 "
               "normal so far)"},
        // The first fault is the one on the lowest line, wherever the chunks
        // fall, and a fault while reading comes before indices past the end.
        BadObj{"FirstOfTwoFaults", kTriangle + "f 1 2 3\nv 0 x 0\nf 1 2 3\nv 0 y 0\n", 5,
               "vertex coordinate 'x' is not a number"},
        BadObj{"FaultBeforeForwardIndex", "f 1 2 9\n" + kTriangle + "v 0 x 0\n", 5,
               "vertex coordinate 'x' is not a number"},
        BadObj{"FirstForwardIndex", "f 1 2 9\nf 1 2 8\n" + kTriangle + "f 1 2 7\n", 1,
               "face corner '9': vertex index 9 is past the last vertex (3 vertices)"},
        BadObj{"CrLfLines", "v 0 0 0\r\nv 1 0 0\r\n\r\nv 0 1 0\r\nf 1 2 -4\r\n", 5,
               "face corner '-4': relative vertex index -4 reaches before the first vertex (3 "
               "vertices so far)"},
        BadObj{"LoneCrLines", "v 0 0 0\rv 1 0 0\r\rv 0 1 0\rf 1 2 q\r", 5,
               "face corner 'q' is not of the form v, v/vt, v//vn or v/vt/vn"}),
    [](const testing::TestParamInfo<BadObj>& info) { return std::string(info.param.name); });

TEST(ObjReadTest, AcceptsTheForms) {
  // Line endings of three kinds, a byte order mark, tabs, signs, numbers
  // without leading or trailing digits, w and colour after the position,
  // relative and forward indices.
  const std::string text =
      "\xEF\xBB\xBF# forms\r\n"
      "f +1 2 3\r"
      "v\t+1 -2 .5\n"
      "v 5. 1e2 -3E-1 1.0\n"
      "v 0 1e-400 0 0.5 0.5 0.5\n"
      "v 7 8 9\n"
      "f -4/1 -3/1 -2/1 -1/1\n"
      "vt 0 0\n";
  ObjFile file;
  ReadError error;
  ASSERT_TRUE(readObj(text, &file, &error)) << error.format("forms");
  EXPECT_EQ(file.mesh.points, (std::vector<double>{1, -2, .5, 5, 100, -.3, 0, 0, 0, 7, 8, 9}));
  EXPECT_EQ(file.mesh.faceCounts, (std::vector<int>{3, 4}));
  EXPECT_EQ(file.mesh.faceVertices, (std::vector<int>{0, 1, 2, 0, 1, 2, 3}));
}

TEST(ObjReadTest, KeepsPolygonsOfManyCorners) {
  // More corners than fit in a byte.
  constexpr int kCorners = 300;
  std::string text;
  std::string face = "f";
  for (int i = 0; i < kCorners; ++i) {
    text += "v " + std::to_string(i) + " 0 0\n";
    face += " " + std::to_string(i + 1);
  }
  text += face + "\n" + face.substr(0, 9) + "\n";  // "f 1 2 3 4" after it
  ObjFile file;
  ReadError error;
  ASSERT_TRUE(readObj(text, &file, &error)) << error.format("many");
  ASSERT_EQ(file.mesh.faceCounts, (std::vector<int>{kCorners, 4}));
  ASSERT_EQ(file.mesh.faceVertices.size(), kCorners + 4u);
  EXPECT_EQ(file.mesh.faceVertices[kCorners - 1], kCorners - 1);
  EXPECT_EQ(file.mesh.faceVertices[kCorners + 3], 3);
}

// Everything but the vertex normals survives a write with new positions.
TEST(ObjLayoutTest, WritesTheFileBackWithNewPositions) {
  const std::string text =
      "# cube corner\n"
      "mtllib corner.mtl\n"
      "o corner\n"
      "v 0 0 0\n"
      "v 1 0 0 1.0\n"
      "vn 0 0 1\n"
      "v 0 1 0 0.2 0.3 0.4\n"
      "vt 0 0\n"
      "vt 1 0\n"
      "g side\n"
      "usemtl red\n"
      "s 1\n"
      "f 1/1/1 2/2/1 3/1/1\n"
      "f 1//1  2//1\t3//1\n"
      "l  1/1 2/2\n"
      "p\t3\n"
      "vw 0 1e300 1\n"
      "\n"
      "v 4 4 4\n"
      "f -4/2 -3 -2\n";
  ObjFile file;
  ReadError error;
  ASSERT_TRUE(readObj(text, &file, &error)) << error.format("corner");
  ASSERT_EQ(file.layout.vertexCount(), 4u);
  const std::vector<double> moved = {0.5, -1, 2.25, 1e-7, 3, 0, -0.0, 1.0 / 3.0, 1e30, 0, 0, 0};
  std::string out;
  file.layout.write(moved.data(), &out);
  EXPECT_EQ(out,
            "# cube corner\n"
            "mtllib corner.mtl\n"
            "o corner\n"
            "v 0.5 -1 2.25\n"
            "v 1e-07 3 0 1.0\n"
            "v -0 0.3333333333333333 1e+30 0.2 0.3 0.4\n"
            "vt 0 0\n"
            "vt 1 0\n"
            "g side\n"
            "usemtl red\n"
            "s 1\n"
            "f 1/1 2/2 3/1\n"
            "f 1 2 3\n"
            "l 1/1 2/2\n"
            "p 3\n"
            "vw 0 1e300 1\n"
            "\n"
            "v 0 0 0\n"
            "f -4/2 -3 -2\n");

  ObjFile again;
  ASSERT_TRUE(readObj(out, &again, &error)) << error.format("written");
  EXPECT_EQ(again.mesh.faceVertices, file.mesh.faceVertices);
  EXPECT_EQ(again.mesh.faceCounts, file.mesh.faceCounts);
  EXPECT_EQ(again.mesh.points, moved);
}

// A reader takes one leading byte order mark for the file's own, so the
// written file keeps the file's mark, and gets one in front of a line that
// starts with a mark once the lines before it are left out; either way it
// reads back as the same mesh.
TEST(ObjLayoutTest, KeepsWhatAByteOrderMarkMeans) {
  const std::string mark = "\xEF\xBB\xBF";
  const std::string body = kTriangle + "f 1 2 3\n";
  const struct {
    std::string text, written;
  } cases[] = {
      {mark + body, mark + body},
      {mark + mark + "v\n" + body, mark + mark + "v\n" + body},
      {"vn 0 0 1\n" + mark + "v 5 5 5\n" + body, mark + mark + "v 5 5 5\n" + body},
      {"vn 0 0 1\n" + body, body},
  };
  for (const auto& c : cases) {
    ObjFile file;
    ReadError error;
    ASSERT_TRUE(readObj(c.text, &file, &error)) << error.format("marked");
    ASSERT_EQ(file.mesh.vertexCount(), 3u) << c.text;
    std::string out;
    file.layout.write(file.mesh.points.data(), &out);
    EXPECT_EQ(out, c.written);
    ObjFile again;
    ASSERT_TRUE(readObj(out, &again, &error)) << error.format("written");
    EXPECT_EQ(again.mesh.points, file.mesh.points) << c.text;
    EXPECT_EQ(again.mesh.faceVertices, file.mesh.faceVertices);
  }
}

TEST(ObjLayoutTest, ForMeshWritesVerticesAndFaces) {
  Mesh mesh;
  mesh.points = {0, 0, 0, 1, 0, 0, 1, 1, 0, 0, 1, 0};
  mesh.faceCounts = {3, 4};
  mesh.faceVertices = {0, 1, 2, 3, 2, 1, 0};
  const ObjLayout layout = ObjLayout::forMesh(mesh, "made here");
  std::string out;
  layout.write(mesh.points.data(), &out);
  EXPECT_EQ(out,
            "# made here\n"
            "v 0 0 0\nv 1 0 0\nv 1 1 0\nv 0 1 0\n"
            "f 1 2 3\nf 4 3 2 1\n");
}

TEST(ObjLayoutTest, EmptyLayoutWritesNothing) {
  std::string out;
  ObjLayout().write(nullptr, &out);
  EXPECT_EQ(out, "");
}

std::string writtenWith(const ObjFile& file, NormalsMode mode, const std::vector<double>& points) {
  std::string out;
  ObjWriter(file, mode).write(points.data(), &out);
  return out;
}

void expectSameRead(const ObjFile& a, const ObjFile& b, const std::string& where) {
  EXPECT_EQ(a.mesh.points, b.mesh.points) << where;
  EXPECT_EQ(a.mesh.faceCounts, b.mesh.faceCounts) << where;
  EXPECT_EQ(a.mesh.faceVertices, b.mesh.faceVertices) << where;
  EXPECT_EQ(a.mesh.normals, b.mesh.normals) << where;
  EXPECT_EQ(a.mesh.faceNormals, b.mesh.faceNormals) << where;
  for (NormalsMode mode : {NormalsMode::Rotate, NormalsMode::Drop}) {
    EXPECT_EQ(writtenWith(a, mode, a.mesh.points), writtenWith(b, mode, b.mesh.points)) << where;
  }
}

struct GoodObj {
  const char* name;
  std::string text;
};
void PrintTo(const GoodObj& c, std::ostream* os) { *os << c.name; }

class ChunkedReadTest : public testing::TestWithParam<GoodObj> {};

// Chunks of every size, so that a boundary falls after every byte: inside
// "\r\n", before and after byte order marks, between a vertex and the
// relative index that counts back to it.
TEST_P(ChunkedReadTest, EqualsOneChunk) {
  const std::string& text = GetParam().text;
  ObjFile whole;
  ReadError error;
  ObjReadOptions one;
  one.chunkBytes = text.size() + 1;
  ASSERT_TRUE(readObj(text, &whole, &error, one)) << error.format("whole");
  for (std::size_t chunk = 1; chunk <= text.size(); ++chunk) {
    ObjReadOptions options;
    options.chunkBytes = chunk;
    ObjFile chunked;
    ASSERT_TRUE(readObj(text, &chunked, &error, options)) << error.format("chunked") << chunk;
    expectSameRead(whole, chunked, "chunks of " + std::to_string(chunk));
  }
  ObjFile byDefault;
  ASSERT_TRUE(readObj(text, &byDefault, &error)) << error.format("default");
  expectSameRead(whole, byDefault, "default chunks");
}

const std::string kMark = "\xEF\xBB\xBF";

INSTANTIATE_TEST_SUITE_P(
    Files, ChunkedReadTest,
    testing::Values(
        GoodObj{"Plain", kTriangle + "v 1 1 0\nf 1 2 3\nf 2 4 3\n"},
        GoodObj{"NoFinalNewline", kTriangle + "f 1 2 3"},
        GoodObj{"CrLf", "v 0 0 0\r\nv 1 0 0\r\n\r\nv 0 1 0\r\nf -3 -2 -1\r\n"},
        GoodObj{"LoneCr", "v 0 0 0\rv 1 0 0\r\rv 0 1 0\rf -3 -2 -1\r"},
        GoodObj{"Marks", kMark + kMark + "x\nvn 0 0 1\n" + kMark + "v 5 5 5\n" + kTriangle +
                             "f 1//1 2//1 3//1\n"},
        GoodObj{"RelativeAndForward",
                "f 1/1/1 2/2/1 3/3/1\nv 0 0 0\nvt 0 0\nv 1 0 0\nvn 0 0 1\nvt 1 0\nv 0 1 0\n"
                "vt 0 1\nf -3/-3/-1 -2/-2/-1 -1/-1/-1\nl 1//1 2//1\np -1\nvn 1 0 0\n"
                "f 1//2 2 3/1\n"},
        GoodObj{"EverythingElse",
                "# comment\nmtllib m.mtl\no thing\ng a b\ns off\nusemtl red\n"
                "v\t1 2 3 1.0 0.5 0.5 0.5\n  v  4   5 6\nv 7 8 9\nvw 0 1e300 1\n"
                "vn  0.5  0.5 0.7071067811865476 extra\nf  1//1\t2//1 3//1\nl  1 2\nvt\n"}),
    [](const testing::TestParamInfo<GoodObj>& info) { return std::string(info.param.name); });

// Written numbers read back as the same float (the precision of the
// deformation), not always as the same double.
std::vector<float> asFloats(const std::vector<double>& values) {
  return std::vector<float>(values.begin(), values.end());
}

// A file made here from positions and normals, with the numbers written
// as the writer writes them, so that it can stand for what must come out.
struct Grid {
  int columns = 0;
  int rows = 0;
  std::vector<double> points;
  std::vector<double> normals;

  std::string text(bool withNormals) const {
    std::string out = "# grid\nmtllib grid.mtl\n";
    char buffer[3 * 32 + 2];
    const auto triple = [&](const char* keyword, const double* v) {
      char* end = formatCoordinate(v[0], buffer);
      *end++ = ' ';
      end = formatCoordinate(v[1], end);
      *end++ = ' ';
      end = formatCoordinate(v[2], end);
      out += keyword;
      out.append(buffer, end);
    };
    const std::size_t vertices = points.size() / 3;
    for (std::size_t i = 0; i < vertices; ++i) {
      if (withNormals && i % 1000 == 0) {
        for (std::size_t n = 7 * (i / 1000); n < 7 * (i / 1000) + 7; ++n) {
          triple("vn ", &normals[3 * n]);
          out += '\n';
        }
      }
      triple("v ", &points[3 * i]);
      out += i % 3 == 0 ? " 1\n" : "\n";
    }
    out += "g faces\n";
    for (int r = 0; r + 1 < rows; ++r) {
      for (int c = 0; c + 1 < columns; ++c) {
        const int a = r * columns + c + 1;
        const int corners[4] = {a, a + 1, a + 1 + columns, a + columns};
        out += 'f';
        for (int k = 0; k < 4; ++k) {
          out += ' ' + std::to_string(corners[k]);
          if (withNormals) out += "//" + std::to_string((r + c + k) % (normals.size() / 3) + 1);
        }
        out += '\n';
      }
    }
    return out;
  }
};

Grid makeGrid(int columns, int rows, double dx, double dy) {
  Grid grid;
  grid.columns = columns;
  grid.rows = rows;
  for (int r = 0; r < rows; ++r) {
    for (int c = 0; c < columns; ++c) {
      grid.points.insert(grid.points.end(), {c * 0.25 + dx, r * 0.5 + dy, 0.0});
    }
  }
  return grid;
}

// Enough vertices for many chunks of holes, and face text long enough to be
// handed out without a copy; formats two frames into the same buffers.
TEST(ObjWriterTest, FormatsLargeFilesAsTheyWouldBeWritten) {
  Grid before = makeGrid(211, 197, 0.0, 0.0);
  const std::size_t normalLines = 7 * ((before.points.size() / 3 + 999) / 1000);
  for (std::size_t n = 0; n < normalLines; ++n)
    before.normals.insert(before.normals.end(), {0, 0, 1});
  Grid after = makeGrid(211, 197, 3.0, -1.5);
  after.normals = before.normals;  // the plane moves within itself

  const std::string text = before.text(true);
  ObjFile file;
  ReadError error;
  ASSERT_TRUE(readObj(text, &file, &error)) << error.format("grid");
  ASSERT_EQ(file.mesh.vertexCount(), 211u * 197u);
  ASSERT_EQ(file.mesh.normalCount(), before.normals.size() / 3);

  const ObjWriter rotate(file, NormalsMode::Rotate);
  ObjText frame;
  rotate.format(after.points.data(), &frame);
  std::string joined;
  frame.appendTo(&joined);
  EXPECT_EQ(frame.size(), joined.size());
  EXPECT_TRUE(joined == after.text(true)) << "moved frame differs";
  rotate.format(before.points.data(), &frame);
  joined.clear();
  frame.appendTo(&joined);
  EXPECT_TRUE(joined == text) << "frame formatted into reused buffers differs";

  const ObjWriter drop(file, NormalsMode::Drop);
  drop.format(after.points.data(), &frame);
  joined.clear();
  frame.appendTo(&joined);
  EXPECT_TRUE(joined == after.text(false)) << "frame without normals differs";
}

// One writer, several frames at once, each into its own text.
TEST(ObjWriterTest, FormatsFromSeveralThreadsAtOnce) {
  const Grid before = makeGrid(150, 130, 0.0, 0.0);
  ObjFile file;
  ReadError error;
  ASSERT_TRUE(readObj(before.text(false), &file, &error)) << error.format("grid");
  const ObjWriter writer(file, NormalsMode::Rotate);
  constexpr int kThreads = 4;
  std::vector<Grid> frames;
  for (int t = 0; t < kThreads; ++t) frames.push_back(makeGrid(150, 130, t + 1.0, -0.5 * t));
  std::vector<char> same(kThreads, 0);  // not vector<bool>: its bits share words
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      ObjText text;
      bool ok = true;
      for (int round = 0; round < 3; ++round) {
        writer.format(frames[t].points.data(), &text);
        std::string joined;
        text.appendTo(&joined);
        ok = ok && joined == frames[t].text(false);
      }
      same[t] = ok;
    });
  }
  for (std::thread& thread : threads) thread.join();
  for (int t = 0; t < kThreads; ++t) EXPECT_TRUE(same[t]) << "frame " << t;
}

// Plain lines take a quicker road than the rest; both read the same.
TEST(ObjReadTest, EveryFormOfALineReadsAlike) {
  const struct {
    const char* plain;
    const char* other;
  } cases[] = {
      {"v 1 2 3\n", "v +1 2 3\n"},
      {"v 1 2 3\n", "  v\t1  2 3  \n"},
      {"v 1 2 3\n", "v 1.0e0 2. 3.000\n"},
      {"v 0 0 0\n", "v 1e-400 -0 0\n"},
      {"v 1 2 3\nf 1 1 1\n", "v 1 2 3\nf  1\t1 1 \n"},
      {"v 1 2 3\nf 1 1 1\n", "v 1 2 3\nf 01 +1 -1\n"},
      {"v 1 2 3\nf 1 1 1\n", "v 1 2 3\nvt 0 0\nf 1/1 1/1 1/1\n"},
      {"v 1 2 3\nf 1 1 1\n", "f 1 1 1\nv 1 2 3\n"},
      {"v 1 2 3\nvn 0 0 1\n", "v 1 2 3\nvn\t0 +0 1.\n"},
  };
  for (const auto& c : cases) {
    ObjFile plain, other;
    ReadError error;
    ASSERT_TRUE(readObj(c.plain, &plain, &error)) << error.format(c.plain);
    ASSERT_TRUE(readObj(c.other, &other, &error)) << error.format(c.other);
    EXPECT_EQ(plain.mesh.points, other.mesh.points) << c.other;
    EXPECT_EQ(plain.mesh.normals, other.mesh.normals) << c.other;
    EXPECT_EQ(plain.mesh.faceCounts, other.mesh.faceCounts) << c.other;
    EXPECT_EQ(plain.mesh.faceVertices, other.mesh.faceVertices) << c.other;
  }
}

// --- Normals

using Matrix = std::array<std::array<double, 3>, 3>;

Matrix rotation(double ax, double ay, double az, double degrees) {
  const double n = std::sqrt(ax * ax + ay * ay + az * az);
  const double x = ax / n, y = ay / n, z = az / n;
  const double a = degrees * M_PI / 180.0, c = std::cos(a), s = std::sin(a), t = 1 - c;
  return {{{t * x * x + c, t * x * y - s * z, t * x * z + s * y},
           {t * x * y + s * z, t * y * y + c, t * y * z - s * x},
           {t * x * z - s * y, t * y * z + s * x, t * z * z + c}}};
}

std::array<double, 3> mapped(const Matrix& m, const double* v) {
  return {m[0][0] * v[0] + m[0][1] * v[1] + m[0][2] * v[2],
          m[1][0] * v[0] + m[1][1] * v[1] + m[1][2] * v[2],
          m[2][0] * v[0] + m[2][1] * v[1] + m[2][2] * v[2]};
}

// The transpose of the inverse, up to a positive factor: how a linear map
// turns the normals of planes.
Matrix cofactors(const Matrix& m) {
  Matrix c;
  for (int i = 0; i < 3; ++i)
    for (int j = 0; j < 3; ++j)
      c[i][j] = m[(i + 1) % 3][(j + 1) % 3] * m[(i + 2) % 3][(j + 2) % 3] -
                m[(i + 1) % 3][(j + 2) % 3] * m[(i + 2) % 3][(j + 1) % 3];
  return c;
}

std::vector<double> moved(const std::vector<double>& points, const Matrix& m,
                          std::array<double, 3> shift) {
  std::vector<double> out(points.size());
  for (std::size_t i = 0; i < points.size(); i += 3) {
    const std::array<double, 3> p = mapped(m, &points[i]);
    for (int k = 0; k < 3; ++k) out[i + k] = p[k] + shift[k];
  }
  return out;
}

std::string keywords(const std::string& text) {
  std::istringstream lines(text);
  std::string line, out;
  while (std::getline(lines, line)) out += line.substr(0, line.find(' ')) + ",";
  return out;
}

// A unit cube with hard top and bottom (one normal per face) and smooth
// sides (one normal per vertical edge, shared by the two faces there), an
// unused normal, texture coordinates and a line with normals. Written as
// the writer writes, so that unchanged it comes out byte for byte.
const std::string kCube =
    "# cube\n"
    "vn 0 0 1\n"
    "v 0 0 0\nv 1 0 0\nv 1 1 0\nv 0 1 0\n"
    "vn 0 0 -1\n"
    "v 0 0 1\nv 1 0 1\nv 1 1 1\nv 0 1 1\n"
    "vt 0 0\nvt 1 0\n"
    "vn -0.7071067811865476 -0.7071067811865476 0\n"
    "vn 0.7071067811865476 -0.7071067811865476 0\n"
    "vn 0.7071067811865476 0.7071067811865476 0\n"
    "vn -0.7071067811865476 0.7071067811865476 0\n"
    "vn 1 0 0\n"
    "g cube\n"
    "f 1//2 4//2 3//2 2//2\n"
    "f 5/1/1 6/2/1 7/2/1 8/1/1\n"
    "s 1\n"
    "f 1//3 2//4 6//4 5//3\n"
    "f 2//4 3//5 7//5 6//4\n"
    "f 3//5 4//6 8//6 7//5\n"
    "f 4//-2 1//-5 5//-5 8//-2\n"
    "l 1//3 5//3\n";

struct LinearMotion {
  const char* name;
  Matrix matrix;
  std::array<double, 3> shift;
};
void PrintTo(const LinearMotion& c, std::ostream* os) { *os << c.name; }

class NormalsFollowTest : public testing::TestWithParam<LinearMotion> {};

// Under a linear map every normal that points along its surface ends up
// along the mapped surface: exactly the turned normal for a rigid motion,
// the mapped plane's normal for a shear or a stretch. Hard edges stay hard,
// and the unused normal stays as it was.
TEST_P(NormalsFollowTest, TurnWithTheSurface) {
  const LinearMotion& motion = GetParam();
  ObjFile file;
  ReadError error;
  ASSERT_TRUE(readObj(kCube, &file, &error)) << error.format("cube");
  ASSERT_EQ(file.mesh.normalCount(), 7u);
  const std::vector<double> points = moved(file.mesh.points, motion.matrix, motion.shift);
  const std::string out = writtenWith(file, NormalsMode::Rotate, points);

  ObjFile again;
  ASSERT_TRUE(readObj(out, &again, &error)) << error.format("written");
  EXPECT_EQ(keywords(out), keywords(kCube));  // every line in its place
  EXPECT_EQ(again.mesh.faceNormals, file.mesh.faceNormals);
  EXPECT_EQ(again.mesh.faceVertices, file.mesh.faceVertices);
  EXPECT_EQ(asFloats(again.mesh.points), asFloats(points));
  ASSERT_EQ(again.mesh.normalCount(), file.mesh.normalCount());
  const Matrix turn = cofactors(motion.matrix);
  for (std::size_t n = 0; n < 6; ++n) {
    std::array<double, 3> want = mapped(turn, &file.mesh.normals[3 * n]);
    const double size = std::sqrt(want[0] * want[0] + want[1] * want[1] + want[2] * want[2]);
    for (int k = 0; k < 3; ++k)
      EXPECT_NEAR(again.mesh.normals[3 * n + k], want[k] / size, 2e-7) << "normal " << n + 1;
  }
  EXPECT_EQ(std::vector<double>(again.mesh.normals.begin() + 18, again.mesh.normals.end()),
            (std::vector<double>{1, 0, 0}));

  std::vector<double> turned;
  ObjWriter(file, NormalsMode::Rotate).turnedNormals(points.data(), &turned);
  EXPECT_EQ(asFloats(turned), asFloats(again.mesh.normals));
}

INSTANTIATE_TEST_SUITE_P(
    Motions, NormalsFollowTest,
    testing::Values(LinearMotion{"Still", rotation(0, 0, 1, 0), {0, 0, 0}},
                    LinearMotion{"Shifted", rotation(0, 0, 1, 0), {10.5, -3, 7}},
                    LinearMotion{"QuarterTurnAboutZ", rotation(0, 0, 1, 90), {1, 2, 3}},
                    LinearMotion{"TiltedAxis", rotation(1, 2, 3, 37), {-4, 0.5, 2}},
                    LinearMotion{"HalfTurnAboutX", rotation(1, 0, 0, 180), {0, 0, 0}},
                    LinearMotion{"HalfTurnAboutDiagonal", rotation(1, 1, 0, 180), {0, 0, 0}},
                    LinearMotion{"AlmostHalfTurn", rotation(0, 1, 0, 179.9), {0, 0, 0}},
                    LinearMotion{"Stretched", {{{2, 0, 0}, {0, 0.5, 0}, {0, 0, 3}}}, {0, 0, 0}},
                    LinearMotion{"Sheared", {{{1, 0.4, 0.3}, {0, 1, -0.7}, {0, 0, 1}}}, {1, 1, 1}}),
    [](const testing::TestParamInfo<LinearMotion>& info) { return std::string(info.param.name); });

TEST(ObjNormalsTest, UnchangedSurfaceWritesTheFileAsItWas) {
  ObjFile file;
  ReadError error;
  ASSERT_TRUE(readObj(kCube, &file, &error)) << error.format("cube");
  EXPECT_EQ(writtenWith(file, NormalsMode::Rotate, file.mesh.points), kCube);
}

// An authored normal leans away from its surface; wherever the surface
// turns, it keeps its angle to it and its length.
TEST(ObjNormalsTest, AuthoredNormalsKeepTheirOffset) {
  const std::string text =
      "v 0 0 0\nv 2 0 0\nv 2 1 0\nv 0 1 0\nvn 0.6 0 0.8\nf 1//1 2//1 3//1 4//1\n";
  ObjFile file;
  ReadError error;
  ASSERT_TRUE(readObj(text, &file, &error)) << error.format("leaning");
  const Matrix motions[] = {rotation(0, 1, 0, 50),
                            rotation(1, 0, 0, -120),
                            rotation(1, 1, 1, 200),
                            {{{1, 0.5, 0}, {0, 1, 0}, {0.3, 0, 2}}}};
  const ObjWriter writer(file, NormalsMode::Rotate);
  for (const Matrix& m : motions) {
    const std::vector<double> points = moved(file.mesh.points, m, {1, 2, 3});
    std::vector<double> turned;
    writer.turnedNormals(points.data(), &turned);
    ASSERT_EQ(turned.size(), 3u);
    const double up[3] = {0, 0, 1};
    std::array<double, 3> surface = mapped(cofactors(m), up);
    const double size =
        std::sqrt(surface[0] * surface[0] + surface[1] * surface[1] + surface[2] * surface[2]);
    const double along =
        (turned[0] * surface[0] + turned[1] * surface[1] + turned[2] * surface[2]) / size;
    EXPECT_NEAR(along, 0.8, 1e-6);
    EXPECT_NEAR(std::sqrt(turned[0] * turned[0] + turned[1] * turned[1] + turned[2] * turned[2]),
                1.0, 1e-6);
  }
}

// Normals with no direction to follow are written as they were read: one
// no face corner uses (a line's corner is not a face's), one on a face of
// no area, one on two faces that cancel out (but for rounding), and one whose face collapses
// in the new positions; the one beside them still turns.
TEST(ObjNormalsTest, NormalsWithoutADirectionStayAsTheyWere) {
  const std::string text =
      "v 0 0 0\nv 1 0 0\nv 1 1 0\nv 0 1 0\n"  // 1-4: a square
      "v 2 0 0\nv 3 0 0\nv 4 0 0\n"           // 5-7: in a row
      "v 5 0 0\nv 5 1 0\nv 5 1 1\nv 5 0 1\n"  // 8-11: a square that collapses
      // 12-14: a triangle, twice, each way round: its sum is rounding noise
      "v -1.57 0.27 -0.78\nv 0.62 0.75 -2.61\nv -2.92 2.02 -1.44\n"
      "vn 0 0 1\nvn 0 1 0\nvn 0.6 0.8 0\nvn 1 0 0\nvn 0 0.6 0.8\n"
      "f 1//1 2//1 3//1 4//1\n"
      "f 5//2 6//2 7//2\n"
      "f 12//3 13//3 14//3\nf 14//3 13//3 12//3\n"
      "f 8//4 9//4 10//4 11//4\n"
      "l 1//5 2//5\n";
  ObjFile file;
  ReadError error;
  ASSERT_TRUE(readObj(text, &file, &error)) << error.format("still");
  const Matrix quarter = rotation(0, 0, 1, 90);
  std::vector<double> points = moved(file.mesh.points, quarter, {0, 0, 0});
  for (int v = 7; v < 11; ++v) {
    points[3 * v] = 1.0 * v, points[3 * v + 1] = 2.0 * v, points[3 * v + 2] = 0.0;
  }
  std::vector<double> turned;
  ObjWriter(file, NormalsMode::Rotate).turnedNormals(points.data(), &turned);
  ASSERT_EQ(turned.size(), file.mesh.normals.size());
  EXPECT_EQ(std::vector<double>(turned.begin() + 3, turned.end()),
            std::vector<double>(file.mesh.normals.begin() + 3, file.mesh.normals.end()));
  // The square turns about its own normal: that normal stays put.
  EXPECT_EQ(std::vector<double>(turned.begin(), turned.begin() + 3),
            (std::vector<double>{0, 0, 1}));
}

// A turned normal is written at one precision, float's, in all three of
// its components: each reads back as the float it was rounded to.
TEST(ObjNormalsTest, EveryComponentOfATurnedNormalIsWrittenAtFloatPrecision) {
  ObjFile file;
  ReadError error;
  ASSERT_TRUE(readObj(kCube, &file, &error)) << error.format("cube");
  const ObjWriter writer(file, NormalsMode::Rotate);
  for (const Matrix& m :
       {rotation(0, 0, 1, 36.87), rotation(1, 2, 3, 71), rotation(3, -1, 2, 153)}) {
    const std::vector<double> points = moved(file.mesh.points, m, {0.25, -1, 2});
    std::vector<double> turned;
    writer.turnedNormals(points.data(), &turned);
    ASSERT_EQ(turned.size(), file.mesh.normals.size());
    for (std::size_t i = 0; i < turned.size(); ++i)
      EXPECT_EQ(static_cast<double>(static_cast<float>(turned[i])), turned[i])
          << "normal " << i / 3 << " axis " << i % 3;
    std::string text;
    writer.write(points.data(), &text);
    std::istringstream lines(text);
    for (std::string line; std::getline(lines, line);) {
      if (line.rfind("vn ", 0) != 0) continue;
      std::istringstream numbers(line.substr(3));
      // A float's own shortest text, not a double's.
      for (std::string token; numbers >> token;) {
        char shortest[32];
        const float value = std::stof(token);
        EXPECT_EQ(std::string(shortest, std::to_chars(shortest, shortest + 32, value).ptr), token)
            << line;
      }
    }
  }
}

// With drop the file is written as it was before normals were kept: no
// `vn` lines, and corners lose their normal index but keep the rest.
TEST(ObjNormalsTest, DropLeavesNormalsOut) {
  ObjFile file;
  ReadError error;
  ASSERT_TRUE(readObj(kCube, &file, &error)) << error.format("cube");
  const std::vector<double> points = moved(file.mesh.points, rotation(1, 2, 3, 30), {1, 0, 0});
  const std::string out = writtenWith(file, NormalsMode::Drop, points);
  std::string layoutOut;
  file.layout.write(points.data(), &layoutOut);
  EXPECT_EQ(out, layoutOut);
  EXPECT_EQ(keywords(out), "#,v,v,v,v,v,v,v,v,vt,vt,g,f,f,s,f,f,f,f,l,");
  EXPECT_NE(out.find("\nf 1 4 3 2\nf 5/1 6/2 7/2 8/1\ns 1\nf 1 2 6 5\n"), std::string::npos) << out;
  EXPECT_NE(out.find("\nf 4 1 5 8\nl 1 5\n"), std::string::npos) << out;
  ObjFile again;
  ASSERT_TRUE(readObj(out, &again, &error)) << error.format("dropped");
  EXPECT_TRUE(again.mesh.normals.empty());
  EXPECT_TRUE(again.mesh.faceNormals.empty());
  EXPECT_EQ(again.mesh.faceVertices, file.mesh.faceVertices);
  EXPECT_EQ(asFloats(again.mesh.points), asFloats(points));
}

TEST(ObjReadTest, ReadsNormalsAndTheirCorners) {
  ObjFile file;
  ReadError error;
  ASSERT_TRUE(readObj(kCube, &file, &error)) << error.format("cube");
  EXPECT_EQ(file.mesh.normals[3 * 2], -0.7071067811865476);
  EXPECT_EQ(file.mesh.normals.size(), 21u);
  EXPECT_EQ(std::vector<int>(file.mesh.faceNormals.begin(), file.mesh.faceNormals.begin() + 8),
            (std::vector<int>{1, 1, 1, 1, 0, 0, 0, 0}));
  // Relative indices count back from the normals read so far.
  EXPECT_EQ(std::vector<int>(file.mesh.faceNormals.end() - 4, file.mesh.faceNormals.end()),
            (std::vector<int>{5, 2, 2, 5}));
  ObjFile plain;
  ASSERT_TRUE(readObj(kTriangle + "vn 0 0 1\nf 1 2 3\n", &plain, &error));
  EXPECT_EQ(plain.mesh.normalCount(), 1u);
  EXPECT_TRUE(plain.mesh.faceNormals.empty());
  ObjFile some;
  ASSERT_TRUE(readObj(kTriangle + "vn 0 0 1\nf 1 2//1 3\n", &some, &error));
  EXPECT_EQ(some.mesh.faceNormals, (std::vector<int>{-1, 0, -1}));
}

}  // namespace
}  // namespace skerrow::meshio

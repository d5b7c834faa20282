/*
 * Checks the OBJ reader and the layout that writes a file back. readObj turns text into an
 * ObjFile, whose mesh holds flat points, corner counts and zero-based corner indices, and whose
 * layout reproduces the text around a new set of positions. Malformed input must fail with an
 * exact line and message. The write tests compare the output text exactly, and most of them then
 * read it again to see that the mesh has not changed.
 */
#include "obj_io.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace skerrow::app {
namespace {

const std::string kTriangle = "v 0 0 0\nv 1 0 0\nv 0 1 0\n";

struct BadObj {
  const char* name;
  std::string text;
  std::size_t line;
  const char* message;
};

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
  // This pass compares the message alone, not the line.
  ASSERT_FALSE(readObj(c.text, &file, &plain, false));
  EXPECT_EQ(plain.message, c.message);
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
        BadObj{"WordCoordinate", "v 0 zero 0\n", 1, "vertex coordinate 'zero' is not a number"},
        // tinyobjloader alone would read these as 1.5 and 2.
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
               "line corner '0': vertex index 0 is not allowed; indices start at 1"}),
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
  // The extra numbers after x, y and z do not reach the points. 1e-400 is too small for a double
  // and is read as 0, whereas the overflowing 1e999 among the malformed cases is refused.
  EXPECT_EQ(file.mesh.points, (std::vector<double>{1, -2, .5, 5, 100, -.3, 0, 0, 0, 7, 8, 9}));
  EXPECT_EQ(file.mesh.faceCounts, (std::vector<int>{3, 4}));
  // The first face comes before every vertex, so whether an index is past the end can be decided
  // only once the whole file is read. The second follows four vertices, so -4 becomes 4 - 4 = 0
  // and -1 becomes 3.
  EXPECT_EQ(file.mesh.faceVertices, (std::vector<int>{0, 1, 2, 0, 1, 2, 3}));
}

TEST(ObjReadTest, KeepsPolygonsOfManyCorners) {
  // More corners than fit the byte tinyobjloader counts them in.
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
  // Kept in one byte, 300 would wrap to 44. The four-cornered face behind it shows that the
  // corners of the next face still start in the right place.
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
  // One x, y, z triple per vertex, in file order. The values cover a negative zero, a fraction
  // that needs 16 digits and very small and large exponents.
  const std::vector<double> moved = {0.5, -1, 2.25, 1e-7, 3, 0, -0.0, 1.0 / 3.0, 1e300, 0, 0, 0};
  std::string out;
  file.layout.write(moved.data(), &out);
  // Just the three coordinates of a v line are replaced; a trailing w or colour stays. The vn line
  // goes, and with it the normal part of each corner: 1/1/1 becomes 1/1 and 1//1 becomes 1.
  // Relative indices can stay as written because the vertex lines keep their order.
  EXPECT_EQ(out,
            "# cube corner\n"
            "mtllib corner.mtl\n"
            "o corner\n"
            "v 0.5 -1 2.25\n"
            "v 1e-07 3 0 1.0\n"
            "v -0 0.3333333333333333 1e+300 0.2 0.3 0.4\n"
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
  // Exact equality holds only if each number is printed with enough digits to read back as the
  // same double. The sign of -0.0 is checked by the text above alone, since -0.0 equals 0.0 here.
  EXPECT_EQ(again.mesh.points, moved);
}

// A reader takes one leading byte order mark for the file's own, so the
// written file keeps the file's mark, and gets one in front of a line that
// starts with a mark once the lines before it are left out; either way it
// reads back as the same mesh.
TEST(ObjLayoutTest, KeepsWhatAByteOrderMarkMeans) {
  const std::string mark = "\xEF\xBB\xBF";
  const std::string body = kTriangle + "f 1 2 3\n";
  // In the second case the reader takes the first mark, and the second keeps the bare v from being
  // read as a vertex, which would be refused. In the third, dropping the vn line puts the marked v
  // line first; without an added mark, reading it again would strip its own and yield a fourth
  // vertex. The last case has no mark and must not gain one.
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
  ObjMesh mesh;
  mesh.points = {0, 0, 0, 1, 0, 0, 1, 1, 0, 0, 1, 0};
  mesh.faceCounts = {3, 4};
  // The first three entries belong to the triangle and the other four to the quad, so the
  // zero-based 3 2 1 0 is written as 4 3 2 1.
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
  // A layout without vertices needs no positions, hence the null pointer.
  ObjLayout().write(nullptr, &out);
  EXPECT_EQ(out, "");
}

}  // namespace
}  // namespace skerrow::app

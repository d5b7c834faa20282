/*
 * Checks that material library names in an OBJ file can be rewritten without disturbing the rest
 * of its text, and that a relative path can be re-expressed for another folder. The first test
 * reads a file, renames through its layout and writes it out again; the second compares paths
 * alone.
 */
#include "meshio/materials.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "meshio/obj_reader.h"
#include "meshio/obj_writer.h"

namespace skerrow::meshio {
namespace {

// The count of 3 covers two names on one line and one on an indented line; mtllibx is a different
// keyword and stays untouched.
TEST(MaterialsTest, RenamesEveryLibraryAndKeepsTheHolesInPlace) {
  const std::string text =
      "# body\nmtllib skin.mtl  cloth.mtl\nv 1 2 3\nvn 0 0 1\n mtllib\tabs/eyes.mtl\n"
      "v 4 5 6\nv 7 8 9\nmtllibx not.mtl\nf 1//1 2//1 3//1\n";
  // However the file falls into chunks, each with its own holes.
  for (std::size_t chunk : {std::size_t(0), std::size_t(9), std::size_t(1)}) {
    ObjFile file;
    ReadError error;
    ObjReadOptions options;
    options.chunkBytes = chunk;
    ASSERT_TRUE(readObj(text, &file, &error, options)) << error.format("body");
    // Each new name is seven characters longer, so the text after it shifts, and the positions and
    // normals must still be written in their places.
    const std::size_t renamed = renameMaterialLibraries(
        &file.layout, [](std::string_view name) { return "../lib/" + std::string(name); });
    EXPECT_EQ(renamed, 3u);
    std::string out;
    ObjWriter(file, NormalsMode::Rotate).write(file.mesh.points.data(), &out);
    EXPECT_EQ(out,
              "# body\nmtllib ../lib/skin.mtl  ../lib/cloth.mtl\nv 1 2 3\nvn 0 0 1\n"
              " mtllib\t../lib/abs/eyes.mtl\nv 4 5 6\nv 7 8 9\nmtllibx not.mtl\n"
              "f 1//1 2//1 3//1\n")
        << "chunks of " << chunk;
  }
  // A rename that changes nothing leaves the layout as it was.
  ObjFile file;
  ReadError error;
  ASSERT_TRUE(readObj(text, &file, &error));
  // The result counts names that changed, not names visited, so an identity rename gives 0.
  EXPECT_EQ(
      renameMaterialLibraries(&file.layout, [](std::string_view n) { return std::string(n); }), 0u);
}

// A name is first resolved against its old folder: ../shared/m.mtl from a/b is a/shared/m.mtl,
// which seen from out is ../a/shared/m.mtl. Absolute names pass through, and a null destination
// asks for an absolute path.
TEST(MaterialsTest, RelocatedPathsResolveFromTheNewFolder) {
  const std::string here = std::filesystem::current_path().string();
  const std::string out = "out";
  const struct {
    const char* name;
    const char* from;
    const std::string* to;
    std::string expected;
  } cases[] = {
      {"m.mtl", "sub", &out, "../sub/m.mtl"},
      {"m.mtl", "", &out, "../m.mtl"},
      {"m.mtl", "out", &out, "m.mtl"},
      {"../shared/m.mtl", "a/b", &out, "../a/shared/m.mtl"},
      {"/abs/m.mtl", "sub", &out, "/abs/m.mtl"},
      {"m.mtl", "sub", nullptr, here + "/sub/m.mtl"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(relocatedPath(c.name, c.from, c.to), c.expected) << c.name << " from " << c.from;
}

}  // namespace
}  // namespace skerrow::meshio

// The reader of drawn inputs on its own: what it keeps of a mesh it takes,
// and the frame numbers of a cache checked only when asked for (view shows
// several inputs numbered 1 to N, whatever their samples' frames).

#include "meshio/drawn.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "temp_dir.h"

namespace skerrow::meshio {
namespace {

const std::string kTriangle = "v 0 0 0\nv 1 0 0\nv 0 1 0\n";

std::string pc2Of(std::size_t points, std::size_t samples, float start) {
  PointCache cache;
  cache.pointCount = points;
  cache.sampleCount = samples;
  cache.start = start;
  cache.points.assign(points * samples * 3, 0.25f);
  return encodePointCache(cache);
}

TEST(DrawnReaderTest, AMeshIsTakenOnlyWithAFaceToDraw) {
  TempDir dir;
  const struct {
    const char* file;
    std::string text;
    std::string error;  // empty: taken
  } cases[] = {
      {"face.obj", kTriangle + "f 1 2 3\n", ""},
      {"points.obj", kTriangle, "points.obj: the mesh has no faces to draw"},
      {"line.obj", kTriangle + "l 1 2 3\n", "line.obj: the mesh has no faces to draw"},
  };
  for (const auto& c : cases) {
    dir.write(c.file, c.text);
    DrawnMesh drawn;
    std::string error;
    const std::string path = dir.file(c.file);
    EXPECT_EQ(loadDrawnMesh(path, &drawn, &error), c.error.empty()) << c.file;
    if (c.error.empty()) {
      EXPECT_EQ(drawn.name, path);  // what later messages call it
      EXPECT_EQ(drawn.mesh.vertexCount(), 3u);
    } else {
      EXPECT_EQ(error, dir.file("") + c.error);
    }
  }
}

TEST(DrawnReaderTest, ACacheIsCheckedOnItsMeshAndItsFramesOnlyWhenAskedFor) {
  TempDir dir;
  dir.write("face.obj", kTriangle + "f 1 2 3\n");
  DrawnMesh face;
  std::string error;
  ASSERT_TRUE(loadDrawnMesh(dir.file("face.obj"), &face, &error)) << error;
  face.name = "face.obj";
  dir.write("half.pc2", pc2Of(3, 2, 0.5f));
  dir.write("four.pc2", pc2Of(4, 2, 1.0f));
  const struct {
    const char* file;
    bool frames;
    std::string error;  // empty: read
  } cases[] = {
      {"half.pc2", true, "half.pc2: sample 0 falls on frame 0.5, not a whole frame"},
      {"half.pc2", false, ""},
      {"four.pc2", false, "four.pc2: 4 points for the 3 vertices of face.obj"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.file) + (c.frames ? " with frames" : ""));
    PointCache cache;
    std::vector<int> frames;
    std::string why;
    const bool read = loadDrawnCache(dir.file(c.file), CacheFormat::Pc2, face, &cache,
                                     c.frames ? &frames : nullptr, &why);
    EXPECT_EQ(read, c.error.empty());
    if (read)
      EXPECT_EQ(cache.sampleCount, 2u);
    else
      EXPECT_EQ(why, dir.file("") + c.error);
  }
}

}  // namespace
}  // namespace skerrow::meshio

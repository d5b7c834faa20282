/*
 * Runs writeFileAtomic and readFile against real files in a fresh TempDir per test, checking the
 * bytes, the directory listing afterwards and the system's own wording for each failure.
 */
#include "file_io.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <string>
#include <vector>

#include "temp_dir.h"

namespace skerrow::app {
namespace {

TEST(WriteFileAtomicTest, WritesAndReplacesWholeFilesLeavingNothingElse) {
  TempDir dir;
  std::string error;
  const std::string path = dir.file("out.obj");
  ASSERT_TRUE(writeFileAtomic(path, "first version, longer\n", &error)) << error;
  // The second text is shorter than the first, so bytes left over from the old contents would show
  // in the comparison below.
  ASSERT_TRUE(writeFileAtomic(path, "second\n", &error)) << error;
  EXPECT_EQ(dir.read("out.obj"), "second\n");
  EXPECT_EQ(dir.list(), std::vector<std::string>{"out.obj"});

  struct stat info {};
  ASSERT_EQ(stat(path.c_str(), &info), 0);
  // The mask can be read only by setting it, so it is set to 0 and put back at once. With a mask
  // of 022 the file must end up as 0644.
  const mode_t mask = umask(0);
  umask(mask);
  EXPECT_EQ(info.st_mode & 0777, 0666 & ~mask);
}

TEST(WriteFileAtomicTest, FailsWithoutLeavingAnything) {
  TempDir dir;
  dir.write("plain", "a regular file\n");
  std::filesystem::create_directory(dir.path() / "taken.obj");
  const struct {
    std::string path;
    const char* error;
  } cases[] = {
      {dir.file("missing/out.obj"), "No such file or directory"},
      {dir.file("plain/out.obj"), "Not a directory"},
      {dir.file("taken.obj"), "Is a directory"},
      {dir.file("sub/"), "Is a directory"},
  };
  for (const auto& c : cases) {
    std::string error;
    EXPECT_FALSE(writeFileAtomic(c.path, "data", &error)) << c.path;
    EXPECT_EQ(error, c.error) << c.path;
  }
  EXPECT_EQ(dir.list(), (std::vector<std::string>{"plain", "taken.obj"}));
  EXPECT_EQ(dir.read("plain"), "a regular file\n");
  EXPECT_TRUE(std::filesystem::is_empty(dir.path() / "taken.obj"));
}

TEST(ReadFileTest, ReadsBytesAndNamesTheProblem) {
  TempDir dir;
  // The explicit length keeps all five bytes; without it the string would end at the NUL after
  // 'a'. The carriage return must also come back untouched.
  const std::string bytes("a\0b\r\n", 5);
  dir.write("f", bytes);
  std::string contents, error;
  ASSERT_TRUE(readFile(dir.file("f"), &contents, &error)) << error;
  EXPECT_EQ(contents, bytes);
  EXPECT_FALSE(readFile(dir.file("nope"), &contents, &error));
  EXPECT_EQ(error, "No such file or directory");
  EXPECT_FALSE(readFile(dir.path().string(), &contents, &error));
  EXPECT_EQ(error, "Is a directory");
}

}  // namespace
}  // namespace skerrow::app

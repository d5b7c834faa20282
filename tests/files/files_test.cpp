/*
 * Tests reading, atomic writing, file identity and stop messages on real files in a temporary
 * directory. Writes go through planned(), which turns a path into the PlannedOutput that
 * AtomicFile::open and writeFileAtomic take. An AtomicFile is opened, written and committed, in
 * that order; until the commit the data sits in a temporary file beside the target, and discarding
 * or destroying the object instead removes it. Directory listings after each step show that no
 * temporary file stays behind, and errors are compared word for word.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <filesystem>
#include <string>
#include <vector>

#include "files/atomic_file.h"
#include "files/file_identity.h"
#include "files/file_plan.h"
#include "files/interrupts.h"
#include "files/read_file.h"
#include "non_regular_files.h"
#include "temp_dir.h"

namespace skerrow::files {
namespace {

// Writing takes a planned output; these tests plan each file alone.
PlannedOutput planned(const std::string& path) {
  // The plan is local and its check() is not called, so the writer itself has to report a bad
  // target. The result is returned by value because the plan is gone once the function ends.
  FilePlan plan;
  return plan.output(plan.addOutput("", path));
}

TEST(WriteFileAtomicTest, WritesAndReplacesWholeFilesLeavingNothingElse) {
  TempDir dir;
  std::string error;
  const std::string path = dir.file("out.obj");
  // The first text is the longer one: writing "second" over it in place, without truncating, would
  // leave a tail that the comparison below would find.
  ASSERT_TRUE(writeFileAtomic(planned(path), "first version, longer\n", &error)) << error;
  ASSERT_TRUE(writeFileAtomic(planned(path), "second\n", &error)) << error;
  EXPECT_EQ(dir.read("out.obj"), "second\n");
  EXPECT_EQ(dir.list(), std::vector<std::string>{"out.obj"});

  struct stat info {};
  ASSERT_EQ(stat(path.c_str(), &info), 0);
  // The mask can only be read by setting it, so it is set to 0 and put back at once. With a mask
  // of 022 the expected mode is 0644; a temporary file that kept a private mode such as 0600 would
  // fail here.
  const mode_t mask = umask(0);
  umask(mask);
  EXPECT_EQ(info.st_mode & 0777, 0666 & ~mask);
}

TEST(WriteFileAtomicTest, FailsWithoutLeavingAnything) {
  TempDir dir;
  dir.write("plain", "a regular file\n");
  std::filesystem::create_directory(dir.path() / "taken.obj");
  // The first two paths run through a regular file, once as the direct parent and once where a
  // directory would have to be made below it. The third target is an existing directory, and the
  // last names one by its trailing slash although "sub" does not exist.
  const struct {
    std::string path;
    const char* error;
  } cases[] = {
      {dir.file("plain/out.obj"), "Not a directory"},
      {dir.file("plain/deeper/out.obj"), "Not a directory"},
      {dir.file("taken.obj"), "a directory"},
      {dir.file("sub/"), "Is a directory"},
  };
  for (const auto& c : cases) {
    std::string error;
    EXPECT_FALSE(writeFileAtomic(planned(c.path), "data", &error)) << c.path;
    EXPECT_EQ(error, c.error) << c.path;
  }
  // "sub" is missing from the list, so the refusal came before any directory was made for it.
  EXPECT_EQ(dir.list(), (std::vector<std::string>{"plain", "taken.obj"}));
  EXPECT_EQ(dir.read("plain"), "a regular file\n");
  EXPECT_TRUE(std::filesystem::is_empty(dir.path() / "taken.obj"));
}

TEST(ReadFileTest, ReadsBytesAndNamesTheProblem) {
  TempDir dir;
  // The length is given because the text holds a null byte; without it the string would end after
  // "a". The "\r\n" shows that line ends are not translated.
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

// What a special file is, to show it was left exactly as it was.
struct Kind {
  mode_t type = 0;
  // Only device files have a meaningful number here; comparing it for the other types does no
  // harm.
  dev_t rdev = 0;
  // Renaming a new file over the old one would keep the name but change the inode, so equal inodes
  // show that the file itself stayed.
  ino_t inode = 0;
};
// Uses lstat so that a link would be reported as a link. A missing path gives zeros, which differ
// from the state recorded before, so a file that vanished fails the comparison.
Kind kindOf(const std::string& path) {
  struct stat info {};
  if (lstat(path.c_str(), &info) != 0) return {};
  return {static_cast<mode_t>(info.st_mode & S_IFMT), info.st_rdev, info.st_ino};
}

TEST(AtomicFileTest, RefusesWhatIsNotARegularFileAndLeavesItAsItWas) {
  const struct {
    const char* name;
    mode_t type;
    const char* error;
  } cases[] = {{"fifo", S_IFIFO, "a FIFO"},
               {"device", S_IFCHR, "a character device"},
               {"socket", S_IFSOCK, "a socket"},
               {"directory", S_IFDIR, "a directory"}};
  for (const auto& c : cases) {
    TempDir dir;
    const std::string path = dir.file(c.name);
    if (!makeSpecial(path, c.type)) {
      // Making a device node usually needs privileges, so only that case may be skipped, and only
      // for a permission error. The check reads errno, so nothing that could change it may come
      // between the call above and this line.
      ASSERT_TRUE(c.type == S_IFCHR && (errno == EPERM || errno == EACCES)) << c.name;
      std::printf("skipping the %s case: mknod is not permitted here\n", c.name);
      continue;
    }
    // Through a link too: it is the file at the end that counts.
    ASSERT_EQ(symlink(c.name, dir.file("link").c_str()), 0);
    const Kind before = kindOf(path);
    // The query, the open and the one-call write must agree for the path itself and for the link
    // to it, and the first two must give the same text.
    for (const std::string& target : {path, dir.file("link")}) {
      std::string error;
      EXPECT_FALSE(isReplaceable(target, &error)) << target;
      EXPECT_EQ(error, c.error) << target;
      AtomicFile file;
      EXPECT_FALSE(file.open(planned(target), &error)) << target;
      EXPECT_EQ(error, c.error) << target;
      EXPECT_FALSE(writeFileAtomic(planned(target), "data", &error)) << target;
    }
    const Kind after = kindOf(path);
    EXPECT_EQ(after.type, before.type) << c.name;
    EXPECT_EQ(after.rdev, before.rdev) << c.name;
    EXPECT_EQ(after.inode, before.inode) << c.name;
    // The listing comes back sorted, and "link" falls after "device", "directory" and "fifo" but
    // before "socket", so the expected names are sorted too.
    std::vector<std::string> names = {c.name, "link"};
    std::sort(names.begin(), names.end());
    EXPECT_EQ(dir.list(), names) << c.name;
  }
}

// The chain runs from again.obj to out.obj to real/out.obj. Renaming onto a link would replace the
// link itself, so the writer has to find the end of the chain first and put its temporary file
// there.
TEST(AtomicFileTest, ReplacesTheTargetOfALinkAndKeepsTheLink) {
  TempDir dir;
  std::filesystem::create_directory(dir.path() / "real");
  dir.write("real/out.obj", "old contents\n");
  ASSERT_EQ(symlink("real/out.obj", dir.file("out.obj").c_str()), 0);
  // A chain of links, and one that points at nothing yet.
  ASSERT_EQ(symlink("out.obj", dir.file("again.obj").c_str()), 0);
  ASSERT_EQ(symlink("real/new.obj", dir.file("dangling.obj").c_str()), 0);

  AtomicFile file;
  std::string error;
  ASSERT_TRUE(file.open(planned(dir.file("again.obj")), &error)) << error;
  // The temporary file sits beside the target, so the rename stays on its
  // file system, and is named after it.
  const std::string prefix = dir.file("real/.out.obj.skerrow-tmp-");
  EXPECT_EQ(file.temporaryPath().compare(0, prefix.size(), prefix), 0) << file.temporaryPath();
  EXPECT_TRUE(std::filesystem::is_regular_file(file.temporaryPath()));
  // The empty piece must neither end the write nor count as a failure; the four pieces together
  // give "new contents".
  ASSERT_TRUE(file.write(std::vector<std::string_view>{"new ", "", "contents", "\n"}, &error));
  ASSERT_TRUE(file.commit(&error)) << error;
  ASSERT_TRUE(writeFileAtomic(planned(dir.file("dangling.obj")), "made\n", &error)) << error;

  // is_symlink looks at the name itself and does not follow it, so a link replaced by a regular
  // file would be noticed.
  EXPECT_TRUE(std::filesystem::is_symlink(dir.path() / "out.obj"));
  EXPECT_TRUE(std::filesystem::is_symlink(dir.path() / "again.obj"));
  EXPECT_TRUE(std::filesystem::is_symlink(dir.path() / "dangling.obj"));
  EXPECT_EQ(dir.read("real/out.obj"), "new contents\n");
  EXPECT_EQ(dir.read("real/new.obj"), "made\n");
  EXPECT_EQ(dir.list(), (std::vector<std::string>{"again.obj", "dangling.obj", "out.obj", "real"}));
  // The listing above stops at the top level, so "real" is read separately to show that no
  // temporary file is left beside the targets.
  std::vector<std::string> real;
  for (const auto& entry : std::filesystem::directory_iterator(dir.path() / "real"))
    real.push_back(entry.path().filename().string());
  std::sort(real.begin(), real.end());
  EXPECT_EQ(real, (std::vector<std::string>{"new.obj", "out.obj"}));

  // A link that names itself has no end to find, so the search must stop with an error instead of
  // running on.
  ASSERT_EQ(symlink("loop.obj", dir.file("loop.obj").c_str()), 0);
  EXPECT_FALSE(writeFileAtomic(planned(dir.file("loop.obj")), "x", &error));
  EXPECT_EQ(error, "Too many levels of symbolic links");
}

TEST(AtomicFileTest, CreatesMissingDirectoriesAndKeepsAReplacedFilesMode) {
  TempDir dir;
  std::string error;
  ASSERT_TRUE(writeFileAtomic(planned(dir.file("a/b/c/out.obj")), "deep\n", &error)) << error;
  EXPECT_EQ(dir.read("a/b/c/out.obj"), "deep\n");

  dir.write("script", "old\n");
  // The execute bits in 0751 cannot come from a new file's 0666 under any mask, so finding them
  // afterwards proves the mode was taken from the replaced file.
  ASSERT_EQ(chmod(dir.file("script").c_str(), 0751), 0);
  ASSERT_TRUE(writeFileAtomic(planned(dir.file("script")), "new\n", &error)) << error;
  struct stat info {};
  ASSERT_EQ(stat(dir.file("script").c_str(), &info), 0);
  // The wider 07777 also covers the set-id and sticky bits, which must not appear.
  EXPECT_EQ(info.st_mode & 07777, 0751u);
}

TEST(AtomicFileTest, DirectoriesMadeForAFileNeverWrittenGoAgain) {
  TempDir dir;
  // This directory is there before the open, so only "new" and "deeper" inside it may go again.
  std::filesystem::create_directory(dir.path() / "kept");
  std::string error;
  {
    AtomicFile discarded;
    ASSERT_TRUE(discarded.open(planned(dir.file("kept/new/deeper/a.obj")), &error)) << error;
    discarded.discard();
  }
  {
    AtomicFile abandoned;  // destroyed uncommitted
    ASSERT_TRUE(abandoned.open(planned(dir.file("gone/a.obj")), &error)) << error;
  }
  EXPECT_EQ(dir.list(), std::vector<std::string>{"kept"});
  EXPECT_TRUE(std::filesystem::is_empty(dir.path() / "kept"));

  // A committed file keeps them, and a directory someone filled meanwhile
  // stays too.
  ASSERT_TRUE(writeFileAtomic(planned(dir.file("made/a.obj")), "a\n", &error)) << error;
  AtomicFile other;
  ASSERT_TRUE(other.open(planned(dir.file("shared/b.obj")), &error)) << error;
  // Stands for another program using the directory between open and discard. Removing "shared" now
  // would lose c.txt, so the clean-up may only take directories that are empty.
  dir.write("shared/c.txt", "c\n");
  other.discard();
  EXPECT_EQ(dir.read("made/a.obj"), "a\n");
  EXPECT_EQ(dir.read("shared/c.txt"), "c\n");
}

TEST(AtomicFileTest, LeavesTheTargetAloneUntilCommittedAndNothingWhenDiscarded) {
  TempDir dir;
  dir.write("out.obj", "before\n");
  std::string error;
  {
    AtomicFile file;
    ASSERT_TRUE(file.open(planned(dir.file("out.obj")), &error)) << error;
    ASSERT_TRUE(file.write("after\n", &error));
    EXPECT_EQ(dir.read("out.obj"), "before\n");
    // The two entries are the untouched target and the temporary file beside it.
    EXPECT_EQ(dir.list().size(), 2u);
  }  // destroyed uncommitted
  EXPECT_EQ(dir.list(), std::vector<std::string>{"out.obj"});
  EXPECT_EQ(dir.read("out.obj"), "before\n");

  AtomicFile file;
  ASSERT_TRUE(file.open(planned(dir.file("out.obj")), &error)) << error;
  bool ranLocked = false;
  // Nothing was written, so the commit puts an empty file in place. The callback reading an empty
  // out.obj therefore proves that the replacement had already happened, as the old file held
  // "before".
  ASSERT_TRUE(file.commit(&error, [&] { ranLocked = dir.read("out.obj").empty(); }));
  EXPECT_TRUE(ranLocked) << "the callback runs once the file is in place";
  EXPECT_FALSE(file.commit(&error)) << "a file is committed once";
}

TEST(AtomicFileTest, WritesManyPiecesInOrder) {
  // More pieces than one writev call takes.
  TempDir dir;
  std::vector<std::string> texts;
  std::string expected;
  // The pieces run "0\n", "1 ", "2 ", "3\n" and so on, with two to five bytes each, so a piece
  // skipped, repeated or cut between calls changes the result. Linux takes 1024 pieces per call,
  // which makes at least five calls for 5000.
  for (int i = 0; i < 5000; ++i) {
    texts.push_back(std::to_string(i) + (i % 3 ? " " : "\n"));
    expected += texts.back();
  }
  // The views point into the strings of texts, which must stay unchanged until the write is done.
  const std::vector<std::string_view> pieces(texts.begin(), texts.end());
  AtomicFile file;
  std::string error;
  ASSERT_TRUE(file.open(planned(dir.file("many")), &error)) << error;
  ASSERT_TRUE(file.write(pieces, &error)) << error;
  ASSERT_TRUE(file.commit(&error)) << error;
  EXPECT_EQ(dir.read("many"), expected);
}

TEST(FileIdentityTest, SameFileByInodeOrByPath) {
  TempDir dir;
  dir.write("a.obj", "a");
  // Has the same contents as a.obj but is a file of its own, so identity must not rest on
  // contents.
  dir.write("b.obj", "a");
  ASSERT_EQ(link(dir.file("a.obj").c_str(), dir.file("hard.obj").c_str()), 0);
  ASSERT_EQ(symlink("a.obj", dir.file("soft.obj").c_str()), 0);
  // The system can only resolve "sub/../a.obj" if "sub" exists.
  std::filesystem::create_directory(dir.path() / "sub");
  const FileIdentity a = identifyFile(dir.file("a.obj"));
  const struct {
    std::string path;
    bool same;
  } cases[] = {{dir.file("hard.obj"), true},
               {dir.file("soft.obj"), true},
               {dir.file("sub/../a.obj"), true},
               {dir.file("./a.obj"), true},
               {dir.file("b.obj"), false}};
  for (const auto& c : cases) EXPECT_EQ(identifyFile(c.path) == a, c.same) << c.path;
  // Files that do not exist compare by their normalised absolute paths.
  EXPECT_TRUE(identifyFile(dir.file("sub/../new.obj")) == identifyFile(dir.file("new.obj")));
  EXPECT_FALSE(identifyFile(dir.file("sub/new.obj")) == identifyFile(dir.file("new.obj")));
  FileIdentityHash hash;
  // Equal identities must hash alike, or a hashed container would miss the second name of one
  // file.
  EXPECT_EQ(hash(identifyFile(dir.file("hard.obj"))), hash(a));
}

// A missing output is known by where it will land once the writer has made
// its directories: ".." is taken physically, so after a link to a directory
// it climbs from the link's target, and after a directory still to be made
// it simply undoes it.
TEST(FileIdentityTest, AMissingPathIsKnownByWhereItWillLand) {
  TempDir dir;
  std::filesystem::create_directories(dir.path() / "else/sub");
  std::filesystem::create_directory(dir.path() / "work");
  dir.write("else/a.obj", "a");
  dir.write("a.obj", "a");
  // The target is relative to "work", where the link lies, so work/symdir is else/sub and
  // work/symdir/.. is "else", not "work".
  ASSERT_EQ(symlink("../else/sub", dir.file("work/symdir").c_str()), 0);
  ASSERT_EQ(symlink("nodir/../a.obj", dir.file("dangling.obj").c_str()), 0);
  ASSERT_EQ(symlink("work/symdir/../a.obj", dir.file("through.obj").c_str()), 0);
  // For work/nodir/../symdir/../a.obj, the missing nodir is undone by its "..", symdir then leads
  // to else/sub, and the next ".." climbs to "else", giving else/a.obj. Merely striking out each
  // name before a ".." would give work/a.obj, which the next row rules out.
  const struct {
    std::string path;
    std::string sameAs;
    bool same;
  } cases[] = {
      {"dangling.obj", "a.obj", true},
      {"work/nodir/../symdir/../a.obj", "else/a.obj", true},
      {"work/nodir/../symdir/../a.obj", "work/a.obj", false},
      {"through.obj", "else/a.obj", true},
      {"nodir/x/../new.obj", "nodir/new.obj", true},
      {"nodir/x/../new.obj", "new.obj", false},
      {"work/symdir/new.obj", "else/sub/new.obj", true},
      {"work/symdir/../new.obj", "else/new.obj", true},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(identifyFile(dir.file(c.path)) == identifyFile(dir.file(c.sameAs)), c.same)
        << c.path << " against " << c.sameAs;
  }
}

TEST(AtomicFileTest, TwoWritersOfOneTargetKeepToTheirOwnFiles) {
  TempDir dir;
  AtomicFile first, second;
  std::string error;
  ASSERT_TRUE(first.open(planned(dir.file("out.pc2")), &error)) << error;
  ASSERT_TRUE(second.open(planned(dir.file("out.pc2")), &error)) << error;
  // With a shared temporary name the second open would disturb the first writer's data. As it is,
  // each commit puts a whole file in place and the later one wins.
  EXPECT_NE(first.temporaryPath(), second.temporaryPath());
  ASSERT_TRUE(first.write("first\n", &error)) << error;
  ASSERT_TRUE(second.write("second\n", &error)) << error;
  ASSERT_TRUE(first.commit(&error)) << error;
  EXPECT_EQ(dir.read("out.pc2"), "first\n");
  ASSERT_TRUE(second.commit(&error)) << error;
  EXPECT_EQ(dir.read("out.pc2"), "second\n");
  EXPECT_EQ(dir.list(), std::vector<std::string>{"out.pc2"});
}

TEST(AtomicFileTest, WritesANameOfTheLongestLengthADirectoryTakes) {
  TempDir dir;
  // The name is exactly NAME_MAX bytes long, counting the four of ".obj". The temporary name adds
  // a dot in front and a suffix behind, so it cannot carry the whole name and still be accepted by
  // the file system.
  const std::string name = std::string(NAME_MAX - 4, 'n') + ".obj";
  std::string error;
  ASSERT_TRUE(writeFileAtomic(planned(dir.file(name)), "v 0 0 0\n", &error)) << error;
  EXPECT_EQ(dir.read(name), "v 0 0 0\n");
  EXPECT_EQ(dir.list(), std::vector<std::string>{name});
}

TEST(CanReadTest, NamesWhatCannotBeRead) {
  TempDir dir;
  dir.write("f", "x");
  // A plain open for reading blocks on a FIFO until a writer comes; with no writer here, canRead
  // would hang the test if it opened the file that way.
  ASSERT_EQ(mkfifo(dir.file("fifo").c_str(), 0600), 0);
  std::string error;
  EXPECT_TRUE(canRead(dir.file("f"), &error));
  EXPECT_TRUE(canRead(dir.file("fifo"), &error)) << "opened without waiting for a writer";
  EXPECT_FALSE(canRead(dir.file("nope"), &error));
  EXPECT_EQ(error, "No such file or directory");
  EXPECT_FALSE(canRead(dir.path().string(), &error));
  EXPECT_EQ(error, "Is a directory");
}

TEST(StopMessageTest, SaysWhichSignalAndWhatTheRunGotDone) {
  EXPECT_EQ(stopMessage(15, "frames 1-7 were written"),
            "stopped by SIGTERM; frames 1-7 were written");
  EXPECT_EQ(stopMessage(2, "frame 4 was written"), "stopped by SIGINT; frame 4 was written");
  // With nothing to report the semicolon goes too, so the message does not end in a dangling
  // separator.
  EXPECT_EQ(stopMessage(1, ""), "stopped by SIGHUP");
}

}  // namespace
}  // namespace skerrow::files

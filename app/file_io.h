#pragma once
// Whole-file reading and safe writing for the skerrow program: outputs are
// only ever regular files, replaced whole through a temporary file that an
// interruption can find and remove.

#include <sys/types.h>

#include <cstddef>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace skerrow::app {

// Reads the whole file; on failure `error` says why (the system's text).
bool readFile(const std::string& path, std::string* contents, std::string* error);

// Opens the file for reading and closes it again: false, with the system's
// text, when it is missing, unreadable or a directory.
bool canRead(const std::string& path, std::string* error);

// Which file a path names, to tell whether an output would land on an
// input: the device and inode when the file exists (links followed), the
// normalised absolute path otherwise.
struct FileIdentity {
  bool exists = false;
  dev_t device = 0;
  ino_t inode = 0;
  std::string path;

  bool operator==(const FileIdentity& other) const;
};
struct FileIdentityHash {
  std::size_t operator()(const FileIdentity& id) const;
};
FileIdentity identifyFile(const std::string& path);

// The file a path ends at once symbolic links are followed (it may not
// exist yet). Fails on a loop of links.
bool resolveLinks(const std::string& path, std::string* target, std::string* error);

// True when `path` is free to be replaced: missing, or a regular file once
// links are followed. Otherwise `error` says what it is ("a FIFO", ...).
bool isReplaceable(const std::string& path, std::string* error);

// A file being written in place of `path`: the bytes go to a new
// `.<name>.skerrow-tmp-XXXXXX` beside the file the path ends at, which
// commit() renames over it. Until then the temporary file is listed for
// removal should the process be interrupted; destroying an uncommitted
// file removes it.
class AtomicFile {
 public:
  AtomicFile() = default;
  ~AtomicFile() { discard(); }
  AtomicFile(const AtomicFile&) = delete;
  AtomicFile& operator=(const AtomicFile&) = delete;

  // Follows links, refuses what is not a regular file, creates missing
  // directories and opens the temporary file.
  bool open(const std::string& path, std::string* error);
  bool write(std::string_view bytes, std::string* error);
  // Writes the pieces in order without joining them first.
  bool write(const std::vector<std::string_view>& pieces, std::string* error);
  // Flushes the bytes to the disk, then renames the file over its target.
  // `whileLocked`, if given, runs right after the rename under the lock
  // that an interruption takes, so what it records is never half done.
  bool commit(std::string* error, const std::function<void()>& whileLocked = {});
  // Removes the temporary file, and the directories open() made if they
  // are still empty; nothing happens to the target.
  void discard();

  bool isOpen() const { return fd_ >= 0; }
  const std::string& temporaryPath() const { return temp_; }

 private:
  int fd_ = -1;
  std::string target_;
  std::string temp_;
  std::vector<std::string> made_;  // directories open() made, deepest first
};

// Replaces `path` with `contents` whole or not at all, as AtomicFile does.
bool writeFileAtomic(const std::string& path, std::string_view contents, std::string* error);

// For the interruption handler: takes the lock that guards the temporary
// files in flight and never gives it back, removes every one of them, then
// runs `report` (still under the lock). The process must end right after.
void removeFilesInFlightForExit(const std::function<void()>& report);

}  // namespace skerrow::app

#pragma once
// Outputs replaced whole: the bytes go to a temporary file beside the
// target, which is flushed and renamed over it, and which an interruption
// can find and remove.

#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "files/file_plan.h"

namespace skerrow::files {

// A file being written in place of a planned output: the bytes go to a
// new `.<name>.skerrow-tmp-XXXXXX` beside the file the path ends at, which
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
  bool open(const PlannedOutput& output, std::string* error);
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

// Whether AtomicFile could make its temporary file in `directory`, an
// existing folder, tried as it would: a temporary file (with
// `orFolder`, a folder, for outputs whose folders are still to be made)
// made there and removed at once. Some refusals show only then: a file
// system that takes no new files, such as /sys, or an immutable folder.
bool canCreateIn(const std::string& directory, bool orFolder, std::string* error);

// Whether the existing regular file `target` could be renamed over: not
// when it is immutable or append-only, nor when it is another user's in a
// folder with the sticky bit (as /tmp is) and this process may not act
// for its owner.
bool canRenameOver(const std::string& target, std::string* error);

// Replaces the output with `contents` whole or not at all, as AtomicFile
// does.
bool writeFileAtomic(const PlannedOutput& output, std::string_view contents, std::string* error);

// Removes a planned output that a run no longer makes (a stale frame of an
// earlier run): the name goes, a link without its target; a directory or
// special file is refused.
bool removeOutput(const PlannedOutput& output, std::string* error);

// For the interruption handler: takes the lock that guards the temporary
// files in flight and never gives it back, removes every one of them, then
// runs `report` (still under the lock). The process must end right after.
void removeFilesInFlightForExit(const std::function<void()>& report);

}  // namespace skerrow::files

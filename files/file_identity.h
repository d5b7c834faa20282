#pragma once
// What a path names: the file behind it (links followed, directories still
// to be made taken into account), so that an output is never an input, and
// what kind of file is there.

#include <sys/types.h>

#include <cstddef>
#include <string>

namespace skerrow::files {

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

// "a directory", "a FIFO", "a socket", "a character device", "a block
// device", or "not a regular file", for a file's mode.
std::string fileKindName(mode_t mode);

// The directory part of a path: "." when it has none, "/" for the root.
std::string directoryOf(const std::string& path);

// The system's text for an errno value.
std::string systemError(int code);

}  // namespace skerrow::files

#include "files/file_identity.h"

#include <limits.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <functional>
#include <system_error>
#include <vector>

namespace skerrow::files {

std::string systemError(int code) { return std::strerror(code); }

std::string fileKindName(mode_t mode) {
  if (S_ISDIR(mode)) return "a directory";
  if (S_ISFIFO(mode)) return "a FIFO";
  if (S_ISSOCK(mode)) return "a socket";
  if (S_ISCHR(mode)) return "a character device";
  if (S_ISBLK(mode)) return "a block device";
  return "not a regular file";
}

std::string directoryOf(const std::string& path) {
  const std::size_t slash = path.rfind('/');
  if (slash == std::string::npos) return ".";
  return slash == 0 ? "/" : path.substr(0, slash);
}

bool FileIdentity::operator==(const FileIdentity& other) const {
  if (exists != other.exists) return false;
  return exists ? device == other.device && inode == other.inode : path == other.path;
}

std::size_t FileIdentityHash::operator()(const FileIdentity& id) const {
  if (!id.exists) return std::hash<std::string>()(id.path);
  return std::hash<unsigned long long>()(static_cast<unsigned long long>(id.inode) * 1000003u ^
                                         static_cast<unsigned long long>(id.device));
}

namespace {

// Where a path will land once the writer has created its missing
// directories, resolved the way the system will then resolve it: links
// followed one component at a time, and ".." taken physically, except
// right after a directory still to be made, which it simply undoes. The
// result is absolute; `exists` tells whether it names something already.
// Empty when the path cannot be resolved (a loop of links, say).
std::string landingPath(const std::string& path, bool* exists) {
  std::vector<std::string> rest;  // components still to walk, last first
  const auto push = [&rest](const std::string& text) {
    std::vector<std::string> parts;
    std::size_t at = 0;
    while (at <= text.size()) {
      const std::size_t slash = std::min(text.find('/', at), text.size());
      parts.push_back(text.substr(at, slash - at));
      at = slash + 1;
    }
    rest.insert(rest.end(), parts.rbegin(), parts.rend());
  };
  std::string current = "/";  // a real directory, links resolved
  push(path);
  if (path.empty() || path[0] != '/') {
    std::error_code ec;
    const std::filesystem::path here = std::filesystem::current_path(ec);
    if (ec) return std::string();
    push(here.string());  // walked first
  }
  std::vector<std::string> created;  // directories the writer will make
  int links = 0;
  const auto join = [](const std::string& directory, const std::string& name) {
    return directory == "/" ? "/" + name : directory + "/" + name;
  };
  while (!rest.empty()) {
    const std::string part = rest.back();
    rest.pop_back();
    if (part.empty() || part == ".") continue;
    if (part == "..") {
      if (!created.empty()) {
        created.pop_back();
      } else if (current != "/") {
        current = directoryOf(current);
      }
      continue;
    }
    if (!created.empty()) {
      created.push_back(part);
      continue;
    }
    const std::string next = join(current, part);
    struct stat info {};
    if (lstat(next.c_str(), &info) != 0) {
      created.push_back(part);
    } else if (S_ISLNK(info.st_mode)) {
      char link[PATH_MAX];
      const ssize_t n = readlink(next.c_str(), link, sizeof link - 1);
      if (n < 0 || ++links > 40) return std::string();
      const std::string target(link, static_cast<std::size_t>(n));
      if (!target.empty() && target[0] == '/') current = "/";
      push(target);
    } else {
      current = next;
    }
  }
  *exists = created.empty();
  for (const std::string& part : created) current = join(current, part);
  return current;
}

}  // namespace

FileIdentity identifyFile(const std::string& path) {
  FileIdentity id;
  bool exists = false;
  const std::string landing = landingPath(path, &exists);
  struct stat info {};
  // What is already there is known by its inode, whatever the spelling.
  if (stat((exists ? landing : path).c_str(), &info) == 0) {
    id.exists = true;
    id.device = info.st_dev;
    id.inode = info.st_ino;
    return id;
  }
  id.path = landing.empty() ? path : landing;
  return id;
}

bool resolveLinks(const std::string& path, std::string* target, std::string* error) {
  std::string current = path;
  for (int hops = 0; hops < 40; ++hops) {
    struct stat info {};
    if (lstat(current.c_str(), &info) != 0 || !S_ISLNK(info.st_mode)) {
      *target = current;
      return true;
    }
    char link[PATH_MAX];
    const ssize_t n = readlink(current.c_str(), link, sizeof link - 1);
    if (n < 0) {
      *error = systemError(errno);
      return false;
    }
    const std::string next(link, static_cast<std::size_t>(n));
    current = !next.empty() && next[0] == '/' ? next : directoryOf(current) + "/" + next;
  }
  *error = systemError(ELOOP);
  return false;
}

bool isReplaceable(const std::string& path, std::string* error) {
  struct stat info {};
  if (stat(path.c_str(), &info) != 0) {
    if (errno == ENOENT) return true;  // missing, or a link to nothing yet
    *error = systemError(errno);
    return false;
  }
  if (S_ISREG(info.st_mode)) return true;
  *error = fileKindName(info.st_mode);
  return false;
}

}  // namespace skerrow::files

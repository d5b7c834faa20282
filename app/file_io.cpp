#include "file_io.h"

#include <fcntl.h>
#include <limits.h>
#include <sys/stat.h>
#include <sys/uio.h>
#include <tbb/blocked_range.h>
#include <tbb/parallel_for.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <mutex>
#include <system_error>
#include <thread>

namespace skerrow::app {

namespace {

std::string systemError(int code) { return std::strerror(code); }

mode_t creationMode() {
  // The mode a plain open() would give, since a new file's would be ours.
  static const mode_t mode = [] {
    const mode_t mask = umask(0);
    umask(mask);
    return static_cast<mode_t>(0666 & ~mask);
  }();
  return mode;
}

std::string kindOf(mode_t mode) {
  if (S_ISDIR(mode)) return "a directory";
  if (S_ISFIFO(mode)) return "a FIFO";
  if (S_ISSOCK(mode)) return "a socket";
  if (S_ISCHR(mode)) return "a character device";
  if (S_ISBLK(mode)) return "a block device";
  return "not a regular file";
}

// Temporary files not yet renamed or removed. The lock is also what the
// interruption handler takes for good, so a rename is either done and
// recorded, or never happens.
std::mutex& inFlightLock() {
  static std::mutex* lock = new std::mutex;  // outlives every static user
  return *lock;
}
std::vector<std::string>& inFlight() {
  static auto* paths = new std::vector<std::string>;
  return *paths;
}
void forget(const std::string& temp) {
  std::vector<std::string>& paths = inFlight();
  paths.erase(std::remove(paths.begin(), paths.end(), temp), paths.end());
}

// Directories made for a file that was never written go again, unless
// something else has been put in them meanwhile.
void removeEmptyDirectories(const std::vector<std::string>& deepestFirst) {
  for (const std::string& directory : deepestFirst) rmdir(directory.c_str());
}

std::string directoryOf(const std::string& path) {
  const std::size_t slash = path.rfind('/');
  if (slash == std::string::npos) return ".";
  return slash == 0 ? "/" : path.substr(0, slash);
}

}  // namespace

bool readFile(const std::string& path, std::string* contents, std::string* error) {
  const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    *error = systemError(errno);
    return false;
  }
  struct stat info {};
  if (fstat(fd, &info) != 0 || S_ISDIR(info.st_mode)) {
    *error = systemError(S_ISDIR(info.st_mode) ? EISDIR : errno);
    close(fd);
    return false;
  }
  contents->clear();
  if (S_ISREG(info.st_mode) && info.st_size > 0) {
    // Straight into place, and for tens of megabytes in pieces on several
    // threads: copying out of the page cache runs at a gigabyte or two a
    // second on one.
    const std::size_t size = static_cast<std::size_t>(info.st_size);
    contents->resize(size);
    constexpr std::size_t kPiece = 4 << 20;
    std::atomic<int> failure{0};
    std::atomic<std::size_t> shortest{size};
    tbb::parallel_for(tbb::blocked_range<std::size_t>(0, (size + kPiece - 1) / kPiece, 1),
                      [&](const tbb::blocked_range<std::size_t>& pieces) {
                        for (std::size_t p = pieces.begin(); p != pieces.end(); ++p) {
                          const std::size_t begin = p * kPiece;
                          const std::size_t end = std::min(size, begin + kPiece);
                          std::size_t at = begin;
                          while (at < end) {
                            const ssize_t n =
                                pread(fd, contents->data() + at, end - at, static_cast<off_t>(at));
                            if (n < 0 && errno == EINTR) continue;
                            if (n < 0) failure = errno;
                            if (n <= 0) break;
                            at += static_cast<std::size_t>(n);
                          }
                          // A file cut short meanwhile ends at its new end.
                          if (at < end) {
                            std::size_t seen = shortest.load();
                            while (at < seen && !shortest.compare_exchange_weak(seen, at)) {
                            }
                          }
                        }
                      });
    if (failure != 0) {
      *error = systemError(failure);
      close(fd);
      return false;
    }
    contents->resize(shortest);
    if (shortest < size) {  // nothing more to come from a file that shrank
      close(fd);
      return true;
    }
    if (lseek(fd, static_cast<off_t>(size), SEEK_SET) < 0) {
      *error = systemError(errno);
      close(fd);
      return false;
    }
  }
  char buffer[1 << 16];
  for (;;) {  // whatever a pipe or a growing file still has
    const ssize_t n = read(fd, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      *error = systemError(errno);
      close(fd);
      return false;
    }
    if (n == 0) break;
    contents->append(buffer, static_cast<std::size_t>(n));
  }
  close(fd);
  return true;
}

bool canRead(const std::string& path, std::string* error) {
  const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) {
    *error = systemError(errno);
    return false;
  }
  struct stat info {};
  const bool ok = fstat(fd, &info) == 0 && !S_ISDIR(info.st_mode);
  if (!ok) *error = systemError(S_ISDIR(info.st_mode) ? EISDIR : errno);
  close(fd);
  return ok;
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
  *error = kindOf(info.st_mode);
  return false;
}

bool AtomicFile::open(const std::string& path, std::string* error) {
  discard();
  std::string target;
  if (!resolveLinks(path, &target, error)) return false;
  if (!target.empty() && target.back() == '/') {
    *error = systemError(EISDIR);
    return false;
  }
  struct stat info {};
  mode_t mode = creationMode();
  if (stat(target.c_str(), &info) == 0) {
    if (!S_ISREG(info.st_mode)) {
      *error = kindOf(info.st_mode);
      return false;
    }
    mode = info.st_mode & 07777;  // a replaced file keeps its permissions
  }
  const std::string directory = directoryOf(target);
  std::error_code ec;
  std::vector<std::string> made;  // deepest first
  if (!std::filesystem::is_directory(directory, ec)) {
    for (std::filesystem::path p = directory; !p.empty() && !std::filesystem::exists(p, ec);
         p = p.parent_path())
      made.push_back(p.string());
    std::filesystem::create_directories(directory, ec);
    if (ec) {
      *error = ec.message();
      removeEmptyDirectories(made);
      return false;
    }
  }
  const std::size_t slash = target.rfind('/');
  const std::string name = slash == std::string::npos ? target : target.substr(slash + 1);
  // A name of its own that no other run can hold, even one with our
  // process id in another container; the target's name is shortened to
  // leave room for the rest within the longest name a directory takes.
  constexpr const char* kSuffix = ".skerrow-tmp-XXXXXX";
  const std::size_t room = NAME_MAX - 1 - std::strlen(kSuffix);
  std::string temp = (slash == std::string::npos ? std::string() : target.substr(0, slash + 1)) +
                     "." + name.substr(0, room) + kSuffix;

  std::lock_guard<std::mutex> lock(inFlightLock());
  const int fd = mkostemp(&temp[0], O_CLOEXEC);
  if (fd < 0) {
    *error = systemError(errno);
    removeEmptyDirectories(made);
    return false;
  }
  if (fchmod(fd, mode) != 0) {
    *error = systemError(errno);
    close(fd);
    unlink(temp.c_str());
    removeEmptyDirectories(made);
    return false;
  }
  inFlight().push_back(temp);
  fd_ = fd;
  target_ = target;
  temp_ = temp;
  made_ = std::move(made);
  return true;
}

bool AtomicFile::write(std::string_view bytes, std::string* error) {
  return write(std::vector<std::string_view>{bytes}, error);
}

bool AtomicFile::write(const std::vector<std::string_view>& pieces, std::string* error) {
  if (fd_ < 0) {
    *error = systemError(EBADF);
    return false;
  }
  std::vector<iovec> vectors;
  vectors.reserve(pieces.size());
  for (std::string_view piece : pieces)
    if (!piece.empty()) vectors.push_back({const_cast<char*>(piece.data()), piece.size()});
  std::size_t next = 0;
  while (next < vectors.size()) {
    const int count = static_cast<int>(std::min<std::size_t>(vectors.size() - next, IOV_MAX));
    const ssize_t n = writev(fd_, vectors.data() + next, count);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      *error = systemError(errno);
      discard();
      return false;
    }
    // Step over what went out; a short write leaves the rest of a piece.
    std::size_t done = static_cast<std::size_t>(n);
    while (next < vectors.size() && done >= vectors[next].iov_len) done -= vectors[next++].iov_len;
    if (done > 0) {
      vectors[next].iov_base = static_cast<char*>(vectors[next].iov_base) + done;
      vectors[next].iov_len -= done;
    }
  }
  return true;
}

namespace {

void releaseLater(int fd) {
  try {
    std::thread([fd] { close(fd); }).detach();
  } catch (const std::system_error&) {
    close(fd);  // no thread to be had: release it here
  }
}

}  // namespace

bool AtomicFile::commit(std::string* error, const std::function<void()>& whileLocked) {
  if (fd_ < 0) {
    *error = systemError(EBADF);
    return false;
  }
  // On the disk before it has the final name, so a crash never leaves a
  // short file there (which --skip-existing would then trust).
  if (fdatasync(fd_) != 0) {
    *error = systemError(errno);
    discard();
    return false;
  }
  const int fd = fd_;
  fd_ = -1;
  if (close(fd) != 0) {
    *error = systemError(errno);
    std::lock_guard<std::mutex> lock(inFlightLock());
    unlink(temp_.c_str());
    forget(temp_);
    return false;
  }
  // Replacing a file frees its pages, which on a memory-backed file system
  // costs about as much as writing them; holding the old file open moves
  // that work to a thread of its own, off the frame loop.
  const int previous = ::open(target_.c_str(), O_RDONLY | O_NONBLOCK | O_NOFOLLOW | O_CLOEXEC);
  std::lock_guard<std::mutex> lock(inFlightLock());
  const bool renamed = rename(temp_.c_str(), target_.c_str()) == 0;
  if (!renamed) {
    *error = systemError(errno);
    unlink(temp_.c_str());
    removeEmptyDirectories(made_);
  }
  made_.clear();
  forget(temp_);
  temp_.clear();
  if (renamed && whileLocked) whileLocked();
  if (previous >= 0) releaseLater(previous);
  return renamed;
}

void AtomicFile::discard() {
  if (fd_ >= 0) {
    close(fd_);
    fd_ = -1;
  }
  if (temp_.empty()) return;
  std::lock_guard<std::mutex> lock(inFlightLock());
  unlink(temp_.c_str());
  forget(temp_);
  temp_.clear();
  removeEmptyDirectories(made_);
  made_.clear();
}

bool writeFileAtomic(const std::string& path, std::string_view contents, std::string* error) {
  AtomicFile file;
  return file.open(path, error) && file.write(contents, error) && file.commit(error);
}

void removeFilesInFlightForExit(const std::function<void()>& report) {
  inFlightLock().lock();  // held until the process ends
  for (const std::string& temp : inFlight()) unlink(temp.c_str());
  inFlight().clear();
  if (report) report();
}

}  // namespace skerrow::app

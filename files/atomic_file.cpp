#include "files/atomic_file.h"

#include <fcntl.h>
#include <limits.h>
#include <linux/capability.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/uio.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <mutex>
#include <system_error>
#include <thread>

#include "files/file_identity.h"

namespace skerrow::files {

namespace {

mode_t creationMode() {
  // The mode a plain open() would give, since a new file's would be ours.
  static const mode_t mode = [] {
    const mode_t mask = umask(0);
    umask(mask);
    return static_cast<mode_t>(0666 & ~mask);
  }();
  return mode;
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

}  // namespace

bool AtomicFile::open(const PlannedOutput& output, std::string* error) {
  discard();
  std::string target;
  if (!resolveLinks(output.path(), &target, error)) return false;
  if (!target.empty() && target.back() == '/') {
    *error = systemError(EISDIR);
    return false;
  }
  struct stat info {};
  mode_t mode = creationMode();
  if (stat(target.c_str(), &info) == 0) {
    if (!S_ISREG(info.st_mode)) {
      *error = fileKindName(info.st_mode);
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

bool canCreateIn(const std::string& directory, bool orFolder, std::string* error) {
  std::string probe = (std::filesystem::path(directory) / ".skerrow-tmp-XXXXXX").string();
  std::lock_guard<std::mutex> lock(inFlightLock());
  if (orFolder) {
    if (mkdtemp(&probe[0]) == nullptr) {
      *error = systemError(errno);
      return false;
    }
    rmdir(probe.c_str());
    return true;
  }
  const int fd = mkostemp(&probe[0], O_CLOEXEC);
  if (fd < 0) {
    *error = systemError(errno);
    return false;
  }
  close(fd);
  unlink(probe.c_str());
  return true;
}

namespace {

// CAP_FOWNER lets a process replace other users' files in a sticky folder.
bool actsForEveryOwner() {
  __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
  __user_cap_data_struct data[_LINUX_CAPABILITY_U32S_3] = {};
  if (syscall(SYS_capget, &header, data) != 0) return geteuid() == 0;
  return (data[CAP_TO_INDEX(CAP_FOWNER)].effective & CAP_TO_MASK(CAP_FOWNER)) != 0;
}

}  // namespace

bool canRenameOver(const std::string& target, std::string* error) {
  struct statx file {};
  if (statx(AT_FDCWD, target.c_str(), 0, STATX_UID, &file) != 0) {
    *error = systemError(errno);
    return false;
  }
  if (file.stx_attributes_mask & file.stx_attributes & STATX_ATTR_IMMUTABLE) {
    *error = "it is immutable (chattr +i), so it cannot be replaced; left as it is";
    return false;
  }
  if (file.stx_attributes_mask & file.stx_attributes & STATX_ATTR_APPEND) {
    *error = "it is append-only (chattr +a), so it cannot be replaced; left as it is";
    return false;
  }
  struct stat folder {};
  if (stat(directoryOf(target).c_str(), &folder) != 0) {
    *error = systemError(errno);
    return false;
  }
  const uid_t me = geteuid();
  if ((folder.st_mode & S_ISVTX) && file.stx_uid != me && folder.st_uid != me &&
      !actsForEveryOwner()) {
    *error = "it belongs to another user, in a folder where only a file's owner may replace it";
    return false;
  }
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

bool writeFileAtomic(const PlannedOutput& output, std::string_view contents, std::string* error) {
  AtomicFile file;
  return file.open(output, error) && file.write(contents, error) && file.commit(error);
}

bool removeOutput(const PlannedOutput& output, std::string* error) {
  struct stat info {};
  if (lstat(output.path().c_str(), &info) != 0) {
    if (errno == ENOENT) return true;
    *error = systemError(errno);
    return false;
  }
  if (!S_ISREG(info.st_mode) && !S_ISLNK(info.st_mode)) {
    *error = fileKindName(info.st_mode);
    return false;
  }
  if (unlink(output.path().c_str()) == 0) return true;
  *error = systemError(errno);
  return false;
}

void removeFilesInFlightForExit(const std::function<void()>& report) {
  inFlightLock().lock();  // held until the process ends
  for (const std::string& temp : inFlight()) unlink(temp.c_str());
  inFlight().clear();
  if (report) report();
}

}  // namespace skerrow::files

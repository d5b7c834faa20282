#include "file_io.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <vector>

namespace skerrow::app {

namespace {

std::string systemError(int code) { return std::strerror(code); }

mode_t creationMode() {
  // The mode a plain open() would give, since mkstemp's is owner-only.
  static const mode_t mode = [] {
    const mode_t mask = umask(0);
    umask(mask);
    return static_cast<mode_t>(0666 & ~mask);
  }();
  return mode;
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
  if (info.st_size > 0) contents->reserve(static_cast<std::size_t>(info.st_size));
  char buffer[1 << 16];
  for (;;) {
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

bool writeFileAtomic(const std::string& path, std::string_view contents, std::string* error) {
  const std::size_t slash = path.rfind('/');
  const std::string directory = slash == std::string::npos ? "." : path.substr(0, slash + 1);
  const std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
  if (name.empty()) {
    *error = systemError(EISDIR);
    return false;
  }
  std::string temp =
      (slash == std::string::npos ? std::string() : directory) + "." + name + ".XXXXXX";
  std::vector<char> templ(temp.begin(), temp.end());
  templ.push_back('\0');
  const int fd = mkostemp(templ.data(), O_CLOEXEC);
  if (fd < 0) {
    *error = systemError(errno);
    return false;
  }
  temp = templ.data();
  auto fail = [&](int code) {
    close(fd);
    unlink(temp.c_str());
    *error = systemError(code);
    return false;
  };
  const char* data = contents.data();
  std::size_t left = contents.size();
  while (left > 0) {
    const ssize_t n = write(fd, data, left);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return fail(errno);
    data += n;
    left -= static_cast<std::size_t>(n);
  }
  // Durable before it becomes visible, so a crash can't leave an empty file
  // under the final name.
  if (fchmod(fd, creationMode()) != 0 || fsync(fd) != 0) return fail(errno);
  if (close(fd) != 0) {
    const int code = errno;
    unlink(temp.c_str());
    *error = systemError(code);
    return false;
  }
  if (rename(temp.c_str(), path.c_str()) != 0) {
    const int code = errno;
    unlink(temp.c_str());
    *error = systemError(code);
    return false;
  }
  return true;
}

}  // namespace skerrow::app

#include "files/read_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <tbb/blocked_range.h>
#include <tbb/parallel_for.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>

#include "files/file_identity.h"

namespace skerrow::files {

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

}  // namespace skerrow::files

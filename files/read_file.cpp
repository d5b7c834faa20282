#include "files/read_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <tbb/blocked_range.h>
#include <tbb/parallel_for.h>
#include <tbb/task_arena.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdint>
#include <cstring>

#include "files/file_identity.h"

namespace skerrow::files {

namespace {

constexpr std::size_t kPiece = 4 << 20;

bool isTextControl(unsigned char c) { return c == '\t' || c == '\n' || (c >= '\v' && c <= '\r'); }

void lower(std::atomic<std::size_t>& value, std::size_t candidate) {
  std::size_t seen = value.load();
  while (candidate < seen && !value.compare_exchange_weak(seen, candidate)) {
  }
}

// Reads [begin, end) of the file into `contents` at the same offsets, in
// pieces on several threads: copying out of the page cache runs at a
// gigabyte or two a second on one. `shortest` gets where the file ended if
// it was cut short meanwhile, `firstBad` the first byte that is not text
// when `text`.
int readRange(int fd, std::string* contents, std::size_t begin, std::size_t end, bool text,
              std::atomic<std::size_t>& shortest, std::atomic<std::size_t>& firstBad) {
  std::atomic<int> failure{0};
  const std::size_t pieces = (end - begin + kPiece - 1) / kPiece;
  tbb::parallel_for(
      tbb::blocked_range<std::size_t>(0, pieces, 1), [&](const tbb::blocked_range<std::size_t>& r) {
        for (std::size_t p = r.begin(); p != r.end(); ++p) {
          const std::size_t from = begin + p * kPiece;
          const std::size_t to = std::min(end, from + kPiece);
          std::size_t at = from;
          while (at < to) {
            const ssize_t n = pread(fd, contents->data() + at, to - at, static_cast<off_t>(at));
            if (n < 0 && errno == EINTR) continue;
            if (n < 0) failure = errno;
            if (n <= 0) break;
            at += static_cast<std::size_t>(n);
          }
          if (at < to) lower(shortest, at);
          if (!text) continue;
          // Scanned while the piece is still in this core's cache.
          const std::size_t bad =
              firstNonText(std::string_view(contents->data() + from, at - from));
          if (bad != std::string_view::npos) lower(firstBad, from + bad);
        }
      });
  return failure;
}

}  // namespace

std::size_t firstNonText(std::string_view bytes) {
  constexpr std::uint64_t kOnes = 0x0101010101010101u;
  constexpr std::uint64_t kHighs = 0x8080808080808080u;
  const char* data = bytes.data();
  std::size_t pos = 0;
  for (;;) {
    // Eight bytes at a time past those below 0x20 and DEL, then one by one.
    while (pos + 8 <= bytes.size()) {
      std::uint64_t word;
      std::memcpy(&word, data + pos, 8);
      const std::uint64_t del = word ^ (0x7f * kOnes);
      if (((word - 0x20 * kOnes) & ~word & kHighs) | ((del - kOnes) & ~del & kHighs)) break;
      pos += 8;
    }
    const std::size_t stop = std::min(bytes.size(), pos + 8);
    for (; pos < stop; ++pos) {
      const auto c = static_cast<unsigned char>(data[pos]);
      if ((c < 0x20 && !isTextControl(c)) || c == 0x7f) return pos;
    }
    if (pos == bytes.size()) return std::string_view::npos;
  }
}

bool readFile(const std::string& path, std::string* contents, std::string* error,
              const ReadOptions& options) {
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
  const auto fail = [&](int code) {
    *error = systemError(code);
    close(fd);
    return false;
  };
  if (S_ISREG(info.st_mode) && info.st_size > 0) {
    const std::size_t size = static_cast<std::size_t>(info.st_size);
    // Text is read a piece per thread at a time, so that a binary
    // file stops the read after its first batch and its memory is never
    // touched beyond that.
    const std::size_t batch =
        options.text ? kPiece * static_cast<std::size_t>(tbb::this_task_arena::max_concurrency())
                     : size;
    // Room for the whole file once its first batch is known to be text.
    contents->reserve(std::min(size, batch));
    std::atomic<std::size_t> shortest{size};
    std::atomic<std::size_t> firstBad{std::string::npos};
    for (std::size_t begin = 0; begin < size; begin += batch) {
      const std::size_t end = std::min(size, begin + batch);
      if (begin > 0 && begin == batch) contents->reserve(size);
      contents->resize(end);
      if (const int failure = readRange(fd, contents, begin, end, options.text, shortest, firstBad))
        return fail(failure);
      if (firstBad != std::string::npos) {
        contents->resize(std::min<std::size_t>(firstBad, shortest) + 1);
        close(fd);
        return true;
      }
      if (shortest < end) {  // nothing more to come from a file that shrank
        contents->resize(shortest);
        close(fd);
        return true;
      }
    }
    if (lseek(fd, static_cast<off_t>(size), SEEK_SET) < 0) return fail(errno);
  }
  char buffer[1 << 16];
  for (;;) {  // whatever a pipe or a growing file still has
    const ssize_t n = read(fd, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return fail(errno);
    if (n == 0) break;
    const std::string_view piece(buffer, static_cast<std::size_t>(n));
    const std::size_t bad = options.text ? firstNonText(piece) : std::string_view::npos;
    if (bad != std::string_view::npos) {
      contents->append(buffer, bad + 1);
      break;
    }
    contents->append(piece);
  }
  close(fd);
  return true;
}

bool readFileHead(const std::string& path, std::size_t most, std::string* head, std::uint64_t* size,
                  std::string* error) {
  const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) {
    *error = systemError(errno);
    return false;
  }
  struct stat info {};
  if (fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
    *error = S_ISDIR(info.st_mode) ? systemError(EISDIR) : "not a regular file";
    close(fd);
    return false;
  }
  *size = static_cast<std::uint64_t>(info.st_size);
  head->resize(std::min<std::uint64_t>(most, *size));
  std::size_t at = 0;
  while (at < head->size()) {
    const ssize_t n = pread(fd, head->data() + at, head->size() - at, static_cast<off_t>(at));
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      *error = systemError(errno);
      close(fd);
      return false;
    }
    if (n == 0) break;
    at += static_cast<std::size_t>(n);
  }
  head->resize(at);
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

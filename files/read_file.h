#pragma once
// Reading the program's inputs whole.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace skerrow::files {

struct ReadOptions {
  // The input is text: reading stops right after the first byte that no
  // text file holds, so that a binary file is refused at once rather than
  // read whole; what was read ends with that byte, for the reader to name.
  bool text = false;
};

// Reads the whole file; on failure `error` says why (the system's text).
bool readFile(const std::string& path, std::string* contents, std::string* error,
              const ReadOptions& options = {});

// The first `most` bytes of a regular file (all of it when shorter) and
// its whole size.
bool readFileHead(const std::string& path, std::size_t most, std::string* head, std::uint64_t* size,
                  std::string* error);

// The position of the first byte in `bytes` that is not text: a control
// byte other than tab, line feed, vertical tab, form feed and carriage
// return, or DEL. npos when there is none.
std::size_t firstNonText(std::string_view bytes);

// Opens the file for reading and closes it again: false, with the system's
// text, when it is missing, unreadable or a directory.
bool canRead(const std::string& path, std::string* error);

}  // namespace skerrow::files

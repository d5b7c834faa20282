#pragma once
// Whole-file reading and writing for the skerrow program.

#include <string>
#include <string_view>

namespace skerrow::app {

// Reads the whole file; on failure `error` says why (the system's text).
bool readFile(const std::string& path, std::string* contents, std::string* error);

// Replaces `path` with `contents` whole or not at all: the bytes go to a
// temporary file in the same directory, which is renamed over `path` once
// complete. On failure nothing is left behind and `error` says why.
bool writeFileAtomic(const std::string& path, std::string_view contents, std::string* error);

}  // namespace skerrow::app

#pragma once
// Reading the program's inputs whole.

#include <string>

namespace skerrow::files {

// Reads the whole file; on failure `error` says why (the system's text).
bool readFile(const std::string& path, std::string* contents, std::string* error);

// Opens the file for reading and closes it again: false, with the system's
// text, when it is missing, unreadable or a directory.
bool canRead(const std::string& path, std::string* error);

}  // namespace skerrow::files

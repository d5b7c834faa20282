#pragma once
// The secret that a served page's URL carries: whoever does not have it
// gets nothing from the server.

#include <string>
#include <string_view>

namespace skerrow::viewer {

// 128 bits from the kernel's random source, as 32 lowercase hex digits.
// False, with the system's reason, when the source cannot be read.
bool newToken(std::string* token, std::string* error);

// Whether `given` is `token`, in a time that tells nothing of where they
// differ.
bool sameToken(std::string_view given, std::string_view token);

}  // namespace skerrow::viewer

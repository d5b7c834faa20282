/*
 * Makes a random token as hex text, and compares a given one with it without stopping at the first
 * difference.
 */
#include "viewer/token.h"

#include <sys/random.h>

#include <cerrno>
#include <cstring>

namespace skerrow::viewer {

bool newToken(std::string* token, std::string* error) {
  unsigned char bytes[16];
  std::size_t have = 0;
  // getrandom may return fewer bytes than asked for, so the rest is asked for again.
  while (have < sizeof bytes) {
    const ssize_t n = getrandom(bytes + have, sizeof bytes - have, 0);
    if (n < 0) {
      // A signal came before any byte was read; this is no failure.
      if (errno == EINTR) continue;
      *error = std::strerror(errno);
      return false;
    }
    have += static_cast<std::size_t>(n);
  }
  static const char kDigits[] = "0123456789abcdef";
  token->clear();
  for (unsigned char b : bytes) {
    // High half first: the byte 0xa7 becomes "a7".
    token->push_back(kDigits[b >> 4]);
    token->push_back(kDigits[b & 15]);
  }
  return true;
}

bool sameToken(std::string_view given, std::string_view token) {
  // Every byte of the token is looked at whatever `given` holds; its length
  // is no secret.
  unsigned difference = given.size() == token.size() ? 0u : 1u;
  for (std::size_t i = 0; i < token.size(); ++i) {
    // Past the end of `given` a zero stands in, so nothing is read out of bounds and the loop
    // keeps its full length.
    const unsigned char g = i < given.size() ? static_cast<unsigned char>(given[i]) : 0;
    difference |= g ^ static_cast<unsigned char>(token[i]);
  }
  return difference == 0;
}

}  // namespace skerrow::viewer

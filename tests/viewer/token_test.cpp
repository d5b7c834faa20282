// The page's token: where it comes from and how it is compared.

#include "viewer/token.h"

#include <gtest/gtest.h>

#include <set>
#include <string>

namespace skerrow::viewer {
namespace {

TEST(TokenTest, IsThirtyTwoHexDigitsAndNewEachTime) {
  // A set drops repeats, so 64 entries after 64 draws means that no token came twice.
  std::set<std::string> seen;
  for (int i = 0; i < 64; ++i) {
    std::string token, error;
    ASSERT_TRUE(newToken(&token, &error)) << error;
    ASSERT_EQ(token.size(), 32u);
    EXPECT_EQ(token.find_first_not_of("0123456789abcdef"), std::string::npos) << token;
    seen.insert(token);
  }
  EXPECT_EQ(seen.size(), 64u);
}

TEST(TokenTest, OnlyTheWholeTokenMatches) {
  const std::string token = "0123456789abcdef0123456789abcdef";
  // The wrong tokens differ at the first digit, at the last, in length or in case, so a comparison
  // that stops early or ignores case fails. The 32 zero bytes have the right length and nothing
  // else.
  const struct {
    std::string given;
    bool same;
  } cases[] = {
      {token, true},
      {"", false},
      {token.substr(0, 31), false},
      {token + "0", false},
      {"1" + token.substr(1), false},
      {token.substr(0, 31) + "e", false},
      {"0123456789ABCDEF0123456789ABCDEF", false},
      {std::string(32, '\0'), false},
  };
  for (const auto& c : cases) EXPECT_EQ(sameToken(c.given, token), c.same) << c.given;
}

}  // namespace
}  // namespace skerrow::viewer

// The response's debug form, which every RESPONSE line and error record shows, and the method texts.
#include <gtest/gtest.h>

#include <fmt/format.h>

#include "zt_core/client/rest/common.hpp"

using zt_core::client::rest::common::HTTPMethod;
using zt_core::client::rest::common::RestResponse;

// The limit is 1500 characters, not bytes, so a cut never splits a multi-byte character. The text
// ends at the cut with no ellipsis or length note.
TEST(RestResponse, DebugFormCutsLongContentByCharacters) {
  struct Case {
    std::string_view name;
    std::string content;
    std::string shown;
  };
  const std::string e_acute = "\xc3\xa9";
  std::string many_e;
  for (int i = 0; i < 800; ++i) many_e += e_acute;  // 1600 bytes, 800 characters
  // At two bytes a character, the 1500 characters kept are the first 3000 bytes, hence `substr(0,
  // 3000)` in the last case. `many_e` is also over 1500 bytes, but its 800 characters are shown
  // whole.
  std::string long_e;
  for (int i = 0; i < 1600; ++i) long_e += e_acute;  // 1600 characters
  const Case cases[] = {
      {"exactly 1500 bytes", std::string(1500, 'a'), std::string(1500, 'a')},
      {"1600 characters", std::string(1600, 'a'), std::string(1500, 'a')},
      {"over 1500 bytes but under 1500 characters", many_e, many_e},
      {"1600 two-byte characters", long_e, long_e.substr(0, 3000)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const RestResponse response{200, c.content, {}};
    EXPECT_EQ(response.debug(), "status: 200, content: " + c.shown + ", header: {}");
    // Only the debug text is shortened: the response still holds its whole content.
    EXPECT_EQ(response.content, c.content);
  }
}

TEST(RestResponse, DebugFormListsEveryHeaderQuoted) {
  RestResponse response{429, R"({"a":"b"})", {}};
  response.header.add("Content-Type", "application/json");
  // The quotes inside this value must come out backslash-escaped, or they would read as the end of
  // the value.
  response.header.add("Set-Cookie", "a=\"1\"");
  // Differs from the name above only in case: both print in lower case, as two entries in the
  // order added, neither replacing the other.
  response.header.add("set-cookie", "b=2");
  EXPECT_EQ(response.debug(),
            R"(status: 429, content: {"a":"b"}, header: {"content-type": "application/json", )"
            R"("set-cookie": "a=\"1\"", "set-cookie": "b=2"})");
}

TEST(HTTPMethod, TextsAndDisplay) {
  const std::pair<HTTPMethod, std::string_view> cases[] = {{HTTPMethod::GET, "GET"},       {HTTPMethod::POST, "POST"},
                                                           {HTTPMethod::PUT, "PUT"},       {HTTPMethod::DELETE, "DELETE"},
                                                           {HTTPMethod::PATCH, "PATCH"}};
  for (const auto& [method, text] : cases) {
    // `as_str` has no using-declaration here; it is found through the namespace of its argument's
    // type.
    EXPECT_EQ(as_str(method), text);
    EXPECT_EQ(fmt::format("{}", method), text);
  }
}

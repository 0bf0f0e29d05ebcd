// The token interceptor: the exact metadata value, and the tokens gRPC could not send refused before any call.
#include "management/auth_interceptor.hpp"

#include <gtest/gtest.h>

namespace management {
namespace {

TEST(TokenAuthInterceptor, SetsTheTokenOrRefusesWhatCannotBeSent) {
  struct Case {
    std::string token;
    std::string expected;  // the authorization value; empty: refused
  };
  const Case cases[] = {
      {"abc123", "Token abc123"},
      {"", "Token "},
      {"with space and ~!", "Token with space and ~!"},
      {"new\nline", ""},
      {"tab\tbed", ""},
      {"del\x7f", ""},
      {"caf\xC3\xA9", ""},  // gRPC aborts on any byte outside printable ASCII
      {std::string{"nul\0", 4}, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.token);
    OutgoingRequest request;
    request.set_metadata("authorization", "Token stale");
    request.set_metadata("x-other", "kept");
    auto result = TokenAuthInterceptor{c.token}.as_request_interceptor()(std::move(request));
    if (c.expected.empty()) {
      ASSERT_FALSE(result.has_value());
      EXPECT_EQ(result.error().code, StatusCode::Internal);
      EXPECT_EQ(result.error().message, "Failed to parse metadata");
      continue;
    }
    ASSERT_TRUE(result.has_value());
    const std::vector<std::pair<std::string, std::string>> expected{{"x-other", "kept"}, {"authorization", c.expected}};
    EXPECT_EQ(result->metadata(), expected);
  }
}

}  // namespace
}  // namespace management

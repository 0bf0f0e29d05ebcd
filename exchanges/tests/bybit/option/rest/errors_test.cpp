// How the option client's replies are judged: HTTP statuses first (401, 429, 503 and 504 alone decide, and 403 is
// Bybit's address ban), then Bybit's code table on the body for every other status, 2xx included, so an unreadable
// or empty body is never a success (on a 5xx it is the service that failed).
#include <gtest/gtest.h>

#include "bybit/option/fake_bybit.hpp"

namespace option_test {
namespace {

TEST(BybitOptionReplies, StatusesThenBybitCodesDecide) {
  FakeBybit fake{"option"};
  const auto client = make_client(fake);
  const std::string empty_positions = envelope(R"({"list":[],"nextPageCursor":"","category":"option"})");
  struct Case {
    unsigned status;
    std::string body;
    std::string expected;  // "ok", or the error's kind and message
  };
  const Case cases[] = {
      {401, "bad key", "Authentication: bad key"},
      {429, empty_positions, "RateLimit(Some(1s)): " + empty_positions},
      {503, "maintenance", "ServiceUnavailable: maintenance"},
      {504, "", "ServiceUnavailable: "},
      {500, empty_positions, "ok"},  // only the body decides
      {403, "access too frequent", "RateLimit(Some(600s)): access too frequent"},
      {200, bybit_error(110007, "Insufficient available balance").body,
       "InsufficientFunds: Insufficient available balance"},
      {200, bybit_error(110001, "order not exists").body, "InvalidOrder: order not exists"},
      {200, bybit_error(170213, "Order does not exist.").body, "Unknown: Order does not exist."},
      {200, "", "ParsingError: Unable to parse response.content: "},
      {502, "<html>bad gateway</html>", "ServiceUnavailable: <html>bad gateway</html>"},  // a proxy, not Bybit
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.status) + " " + c.body);
    zt_testing::lift_bans_of(fake.server().base_url());  // a rate limit holds its key: each case as if the first
    fake.server().route("GET", "/v5/position/list",
                        [&](const RecordedRequest&) { return FakeReply::json(c.body, c.status); });
    auto positions = zt_core::block_on(client->get_open_positions(std::nullopt, std::nullopt));
    if (positions) {
      EXPECT_EQ("ok", c.expected);
      continue;
    }
    const auto* error = positions.error().find_payload<ExchangeError>();
    ASSERT_NE(error, nullptr) << positions.error().debug();
    const std::string got = error->error_type.debug() + ": " + error->message;
    EXPECT_EQ(got.substr(0, c.expected.size()), c.expected) << got;
  }
}

}  // namespace
}  // namespace option_test

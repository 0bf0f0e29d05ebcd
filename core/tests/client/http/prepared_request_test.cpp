// Building a request's bytes: a URL at an origin checked before is read without parsing the origin again, and
// must come out exactly as the full parse would have it, refusals included.
#include <gtest/gtest.h>

#include "client/http/prepared_request.hpp"

namespace zt_core::client::http::detail {
namespace prepared_request_test {

constexpr std::string_view kOrigin = "http://127.0.0.1:8123";

// The request line of the prepared request, or the refusal's text.
std::string outcome(std::string url) {
  auto prepared = prepare(Request{.method = "GET", .url = std::move(url)});
  if (!prepared) return "refused: " + prepared.error().message;
  const std::string& wire = prepared->wire;
  return wire.substr(0, wire.find("\r\n"));
}

// Prepared right after a request to another origin, so the URL is parsed whole.
std::string outcome_parsed_whole(const std::string& url) {
  (void)prepare(Request{.method = "GET", .url = "http://127.0.0.1:9/"});
  return outcome(url);
}

// Prepared right after a request to the same origin.
std::string outcome_at_known_origin(const std::string& url) {
  (void)prepare(Request{.method = "GET", .url = std::string{kOrigin} + "/warm"});
  return outcome(url);
}

TEST(PreparedRequest, AKnownOriginChangesNothingAboutTheTargetOrTheRefusal) {
  const std::pair<std::string_view, std::string_view> cases[] = {
      {"/v5/order/create", "GET /v5/order/create HTTP/1.1"},
      {"/v5/market/kline?category=linear&symbol=BTCUSDT",
       "GET /v5/market/kline?category=linear&symbol=BTCUSDT HTTP/1.1"},
      {"", "GET / HTTP/1.1"},
      {"?a=1", "GET /?a=1 HTTP/1.1"},
      {"/a?b=%2F&c=x?y:@!$'()*+,;=-._~", "GET /a?b=%2F&c=x?y:@!$'()*+,;=-._~ HTTP/1.1"},
      {"/a#fragment", "GET /a HTTP/1.1"},
      {"/a b", "refused"},
      {"/a%zz", "refused"},
      {"/a%4", "refused"},
      {"/a%", "refused"},
      {"/a?b=[1]", "refused"},
      {"/a\r\nx-injected: 1", "refused"},
  };
  for (const auto& [rest, expected] : cases) {
    const std::string url = std::string{kOrigin} + std::string{rest};
    SCOPED_TRACE(url);
    const std::string known = outcome_at_known_origin(url);
    EXPECT_EQ(known, outcome_parsed_whole(url));
    EXPECT_TRUE(known.starts_with(expected)) << known;
  }
}

// A port that is no port is refused before anything is sent, naming it: past 65535 it would reach the port it
// wraps to (73659 to 8123, the origin above), a port nobody wrote.
TEST(PreparedRequest, APortThatIsNoPortIsRefusedNamingIt) {
  const std::pair<std::string_view, std::string_view> cases[] = {
      {"http://127.0.0.1:73659/", R"(refused: the URL's port "73659" is no port: a port is a whole number from 1 )"
                                  "to 65535"},
      {"http://127.0.0.1:99999/", R"(refused: the URL's port "99999" is no port: a port is a whole number from 1 )"
                                  "to 65535"},
      {"http://127.0.0.1:0/", R"(refused: the URL's port "0" is no port: a port is a whole number from 1 to 65535)"},
      {"http://127.0.0.1:/", R"(refused: the URL's port "" is no port: a port is a whole number from 1 to 65535)"},
      // Text after the digits is no path: the port is what was written, and it is none.
      {"http://127.0.0.1:8123abc/v5", R"(refused: the URL's port "8123abc" is no port: a port is a whole number )"
                                      "from 1 to 65535"},
      {"http://127.0.0.1:65535/", "GET / HTTP/1.1"},
  };
  for (const auto& [url, expected] : cases) {
    SCOPED_TRACE(url);
    EXPECT_EQ(outcome_parsed_whole(std::string{url}), expected);
  }
}

TEST(PreparedRequest, TheHeadCarriesTheOriginsHostAndTheBodysLength) {
  (void)prepare(Request{.method = "GET", .url = std::string{kOrigin} + "/warm"});
  Request request{.method = "POST", .url = std::string{kOrigin} + "/v5/order/create", .body = R"({"qty":"1"})"};
  request.headers.add("x-bapi-sign", "abc");
  auto prepared = prepare(std::move(request));
  ASSERT_TRUE(prepared.has_value()) << prepared.error().message;
  EXPECT_EQ(prepared->wire,
            "POST /v5/order/create HTTP/1.1\r\nHost: 127.0.0.1:8123\r\nx-bapi-sign: abc\r\nContent-Length: 11\r\n\r\n"
            R"({"qty":"1"})");
  EXPECT_EQ(prepared->origin.key, "http://127.0.0.1:8123");
}

}  // namespace prepared_request_test
}  // namespace zt_core::client::http::detail

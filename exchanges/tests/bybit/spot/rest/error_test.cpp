// How the Bybit spot and spot-margin clients judge a reply: the common status rules first, then Bybit's code
// and text from the body, where every code but 0 is Unknown and a body without Bybit's code and text is a
// ParsingError naming the reader's fault and showing the whole body.
#include "zt_exchanges/bybit/spot/rest/error.hpp"

#include <gtest/gtest.h>

#include "zt_core/domain/exchanges/exchange_error_handler.hpp"
#include "zt_exchanges/bybit/spotmargin/rest/error.hpp"

namespace spot_test {
namespace {

using zt_core::client::rest::common::RestResponse;
using zt_core::domain::exchanges::common::ExchangeError;
using zt_core::domain::exchanges::common::ExchangeErrorHandler;
using zt_core::domain::exchanges::common::ExchangeErrorKind;
using zt_core::domain::exchanges::entities::Exchange;
using Kind = ExchangeErrorKind;
using zt_core::domain::exchanges::common::ExchangeErrorType;
using zt_core::domain::exchanges::common::LimitScope;
using namespace std::chrono_literals;

std::optional<ExchangeError> error(Kind kind, std::string message, std::optional<std::int64_t> code = {}) {
  return ExchangeError::of(kind, std::move(message), code);
}
std::optional<ExchangeError> unreadable(std::string_view fault, std::string_view content) {
  return ExchangeError::parsing("Unable to parse response.content: " + std::string{fault} + "\n" + std::string{content});
}

TEST(BybitSpotErrors, JudgesStatusThenBody) {
  const std::string ok = R"({"retCode":0,"retMsg":"OK","result":{"list":[{"a":[1,{"b":null}]}]},"retExtInfo":{},)"
                         R"("time":1})";
  const std::string limited = R"({"retCode":10006,"retMsg":"Too many visits!","result":{},"retExtInfo":{},"time":1})";
  const std::string html = "<html>Bad Gateway</html>";
  auto gateway_timeout = error(Kind::ServiceUnavailable, "");
  gateway_timeout->outcome_unknown = true;
  auto server_timeout = error(Kind::Unknown, "Server Timeout", 10000);
  server_timeout->outcome_unknown = true;
  struct Case {
    unsigned status;
    std::string body;
    std::optional<ExchangeError> want;
  };
  const Case cases[] = {
      {200, ok, std::nullopt},
      {200, ok + "\n", std::nullopt},
      {500, R"({"code":0,"msg":""})", std::nullopt},  // the body stage does not read the status
      {400, R"(["fine",0])", std::nullopt},            // the record's array form
      // Every code is Unknown, the key codes too, but Bybit's rate limits, which hold the account's route (until the
      // reset, or the route's second) as on every market.
      {200, limited,
       ExchangeError::make(ExchangeErrorType::rate_limit(1s, LimitScope::Route), "Too many visits!", 10006)},
      {200, R"({"ret_code":10003,"ret_msg":"API key is invalid."})", error(Kind::Unknown, "API key is invalid.", 10003)},
      {200, R"({"msg":"m","code":-7})", error(Kind::Unknown, "m", -7)},
      // Bybit's "Server Timeout" leaves the outcome open.
      {200, R"({"retCode":10000,"retMsg":"Server Timeout"})", server_timeout},
      {200, R"({"msg":"m","code":9223372036854775807})", error(Kind::Unknown, "m", 9223372036854775807)},
      // The status rules.
      {401, limited, error(Kind::Authentication, limited)},
      {429, limited, ExchangeError::make(ExchangeErrorType::rate_limit(1s, LimitScope::Route), limited, 10006)},
      // Bybit's address ban, whatever the body.
      {403, R"(["fine",0])", ExchangeError::make(ExchangeErrorType::rate_limit(10min), R"(["fine",0])")},
      {503, html, error(Kind::ServiceUnavailable, html)},
      {504, "", gateway_timeout},  // the outcome is open
      // Bodies that are not Bybit's code and text, whatever the status.
      {502, html, unreadable("Error(\"expected value\", line: 1, column: 1)", html)},
      {200, "", unreadable("Error(\"EOF while parsing a value\", line: 1, column: 0)", "")},
      {200, R"({"retCode":0})", unreadable("Error(\"missing field `msg`\", line: 1, column: 13)", R"({"retCode":0})")},
      {200, R"({"retCode":0,"code":0,"retMsg":""})",
       unreadable("Error(\"duplicate field `code`\", line: 1, column: 19)", R"({"retCode":0,"code":0,"retMsg":""})")},
      {200, R"({"retCode":"0","retMsg":""})",
       unreadable("Error(\"invalid type: string \\\"0\\\", expected i64\", line: 1, column: 14)",
                  R"({"retCode":"0","retMsg":""})")},
      {200, R"({"retCode":0.0,"retMsg":""})",
       unreadable("Error(\"invalid type: floating point `0.0`, expected i64\", line: 1, column: 14)",
                  R"({"retCode":0.0,"retMsg":""})")},
      {200, R"({"retCode":0,"retMsg":null})",
       unreadable("Error(\"invalid type: null, expected a string\", line: 1, column: 26)", R"({"retCode":0,"retMsg":null})")},
      {200, R"(["only"])", unreadable("Error(\"invalid length 1, expected struct Error with 2 elements\", line: 1, column: 8)",
                                      R"(["only"])")},
      {200, R"({"code":0,"msg":""}{})",
       unreadable("Error(\"trailing characters\", line: 1, column: 20)", R"({"code":0,"msg":""}{})")},
  };
  for (const auto exchange : {Exchange::BybitSpot, Exchange::BybitSpotMargin}) {
    const ExchangeErrorHandler handler{"bybit-spot_v5", exchange, false,
                                       std::make_shared<zt_exchanges::bybit::spotmargin::rest::error::ErrorHandlerBybit>()};
    for (const Case& c : cases) {
      SCOPED_TRACE(std::to_string(c.status) + " " + c.body);
      const auto got = handler.get_rest_error(RestResponse{static_cast<std::uint16_t>(c.status), c.body, {}}, "d", "id");
      EXPECT_EQ(got, c.want) << (got ? got->debug() : "no error");
    }
  }
}

}  // namespace
}  // namespace spot_test

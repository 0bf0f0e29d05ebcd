// ErrorHandlerBinance through the REST framework's classifier, as every Binance connector runs it: the status
// rules first (401, the 418 IP ban, 429, 503, 504), then the code table, and a body that is no error record
// decided by its status.
#include "zt_exchanges/binance/error_handler.hpp"

#include <gtest/gtest.h>

#include <fmt/chrono.h>

#include <memory>
#include <optional>
#include <string>

#include "zt_core/domain/exchanges/exchange_error_handler.hpp"

namespace binance_test {
namespace {

using zt_core::client::rest::common::RestResponse;
using zt_core::domain::exchanges::common::ExchangeError;
using zt_core::domain::exchanges::common::ExchangeErrorHandler;
using zt_core::domain::exchanges::common::ExchangeErrorKind;
using zt_core::domain::exchanges::common::ExchangeErrorType;
using zt_core::domain::exchanges::common::LimitScope;
using namespace std::chrono_literals;
using zt_core::domain::exchanges::entities::Exchange;
using zt_exchanges::binance::error::ErrorHandlerBinance;
using Kind = ExchangeErrorKind;

struct Case {
  unsigned status;
  std::string body;
  std::optional<ExchangeError> want;  // nullopt: success
};

ExchangeError err(Kind kind, std::string message, std::optional<std::int64_t> code = std::nullopt) {
  return ExchangeError::of(kind, std::move(message), code);
}
std::string record(std::int64_t code, std::string_view msg = "m") {
  return R"({"code":)" + std::to_string(code) + R"(,"msg":")" + std::string{msg} + R"("})";
}

// Binance's spot documents call every 5xx of unknown outcome ("it is important to NOT treat this as a failure
// operation"); its futures and options documents name the 5xx bodies that are.
bool every_5xx_open(Exchange exchange) {
  return exchange == Exchange::BinanceSpot || exchange == Exchange::BinanceSpotMargin;
}
ExchangeError open_if(bool open, ExchangeError error) {
  error.outcome_unknown = error.outcome_unknown || open;
  return error;
}

void run(Exchange exchange, const std::vector<Case>& cases) {
  const ExchangeErrorHandler handler{"acct", exchange, false, std::make_shared<ErrorHandlerBinance>(exchange)};
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.status) + " " + c.body);
    const RestResponse response{static_cast<std::uint16_t>(c.status), c.body, {}};
    EXPECT_EQ(handler.get_rest_error(response, "d", "id"), c.want);
  }
}

TEST(ErrorHandlerBinance, CodeTable) {
  run(Exchange::BinanceLinear,
      {
          // Rate limits: Binance's text is replaced, and -1015 reports as -1003.
          // The address's request weight, counted a minute; the account's orders, the shortest interval 10 s.
          {400, record(-1003, "Too much request weight used"),
           ExchangeError::make(ExchangeErrorType::rate_limit(60s), "TOO_MANY_REQUETS", -1003)},
          {400, record(-1015, "Too many new orders"),
           ExchangeError::make(ExchangeErrorType::rate_limit(10s, LimitScope::Orders), "TOO_MANY_REQUETS", -1003)},
          {400, record(-1014, "x"), err(Kind::OrderNotFound, "x", -1014)},
          {400, record(-1000), err(Kind::Unknown, "m", -1000)},
          {400, record(-1001), err(Kind::Unknown, "m", -1001)},
          {400, record(-1002), err(Kind::Unknown, "m", -1002)},
          // Range edges.
          {400, record(-1004), err(Kind::ServiceUnavailable, "m", -1004)},
          {400, record(-1008), err(Kind::ServiceUnavailable, "m", -1008)},
          {400, record(-1009), err(Kind::Unknown, "m", -1009)},
          {400, record(-1013), err(Kind::Unknown, "m", -1013)},
          {400, record(-1100), err(Kind::Unknown, "m", -1100)},
          {400, record(-1101), err(Kind::UnviableParameter, "m", -1101)},
          {400, record(-1106), err(Kind::UnviableParameter, "m", -1106)},
          {400, record(-1107), err(Kind::Unknown, "m", -1107)},
          {400, record(-1108), err(Kind::InvalidOrder, "m", -1108)},
          {400, record(-1136), err(Kind::InvalidOrder, "m", -1136)},
          {400, record(-1137), err(Kind::Unknown, "m", -1137)},
          {400, record(-2014), err(Kind::Authentication, "m", -2014)},
          {400, record(-2015), err(Kind::Authentication, "m", -2015)},
          {400, record(-2016), err(Kind::Unknown, "m", -2016)},
          {400, record(-2017), err(Kind::Authentication, "m", -2017)},
          {400, record(-4055), err(Kind::Unknown, "m", -4055)},
          {400, record(-4056), err(Kind::Authentication, "m", -4056)},
          {400, record(-4057), err(Kind::Authentication, "m", -4057)},
          {400, record(-4058), err(Kind::Unknown, "m", -4058)},
          {400, record(5), err(Kind::Unknown, "m", 5)},
          // A readable record decides even on a success status, and keeps its kind on a server error.
          {200, record(-2015), err(Kind::Authentication, "m", -2015)},
          {500, record(-1008, "busy"), err(Kind::ServiceUnavailable, "busy", -1008)},
          {400, R"({"msg":"x","code":-1014,"extra":{"a":[1,2]}})", err(Kind::OrderNotFound, "x", -1014)},
          {400, R"(["x",-1014])", err(Kind::OrderNotFound, "x", -1014)},
          {400, "{\"code\":-1014,\"msg\":\"\"}\n ", err(Kind::OrderNotFound, "", -1014)},
      });
}

TEST(ErrorHandlerBinance, SuccessCodesAndBareData) {
  run(Exchange::BinanceInverse,
      {
          // The futures cancel-all answers code 200; code 0 is no failure either.
          {200, R"({"code":200,"msg":"The operation of cancel all open order is done."})", std::nullopt},
          {200, R"({"code":0,"msg":""})", std::nullopt},
          {200, R"({"orderId":1,"symbol":"BTCUSD_PERP","status":"NEW"})", std::nullopt},
          {200, R"([{"symbol":"BTCUSD_PERP"}])", std::nullopt},
          {200, "[]", std::nullopt},
      });
}

// A body that is no error record (malformed, another shape, the code as text, "msg" null or absent, a member
// twice, trailing text) is a success on 2xx only: on 4xx it is Unknown, on 5xx ServiceUnavailable, with the
// body as message, so a failed order call never looks placed.
TEST(ErrorHandlerBinance, UnreadableBodiesAreDecidedByTheStatus) {
  const std::string unreadable[] = {
      "",
      "<html>bad gateway</html>",
      R"({"code":"-1003","msg":"x"})",
      R"({"code":-1014,"msg":null})",
      R"({"code":-1014})",
      R"({"msg":"x"})",
      R"({"code":-1014,"code":-1014,"msg":"x"})",
      R"({"code":-1014,"msg":"x"} trailing)",
      R"({"code":1.5,"msg":"x"})",
      R"([-1014,"x"])",
      R"("text")",
  };
  for (Exchange exchange : {Exchange::BinanceSpot, Exchange::BinanceLinear}) {
    SCOPED_TRACE(static_cast<int>(exchange));
    const bool open = every_5xx_open(exchange);
    std::vector<Case> cases;
    for (const std::string& body : unreadable) {
      cases.push_back({200, body, std::nullopt});
      cases.push_back({400, body, err(Kind::Unknown, body)});
      cases.push_back({404, body, err(Kind::Unknown, body)});
      cases.push_back({500, body, open_if(open, err(Kind::ServiceUnavailable, body))});
      cases.push_back({502, body, open_if(open, err(Kind::ServiceUnavailable, body))});
    }
    run(exchange, cases);
  }
}

// A 418 bans the address (2 minutes unless Retry-After says), a 429 holds the address for the request weight's
// minute, each in Binance's words with its code; Retry-After tells how long, in seconds or as a date.
TEST(ErrorHandlerBinance, StatusRulesComeBeforeTheBody) {
  const auto ip_banned = [](std::string body, std::optional<std::int64_t> code) {
    return ExchangeError::make(ExchangeErrorType::rate_limit(120s),
                               body.empty() ? "IP banned by Binance" : "IP banned by Binance: " + body, code);
  };
  ExchangeError gateway_timeout = err(Kind::ServiceUnavailable, "");
  gateway_timeout.outcome_unknown = true;
  for (Exchange exchange : {Exchange::BinanceSpot, Exchange::BinanceSpotMargin, Exchange::BinanceLinear,
                            Exchange::BinanceInverse, Exchange::BinanceOption}) {
    SCOPED_TRACE(static_cast<int>(exchange));
    const bool open = every_5xx_open(exchange);
    run(exchange,
        {
            {418, record(-1003, "Way too many requests; IP banned"),
             ip_banned(record(-1003, "Way too many requests; IP banned"), -1003)},
            {418, "", ip_banned("", std::nullopt)},
            {401, record(-2015), err(Kind::Authentication, record(-2015))},
            {429, record(-1003), ExchangeError::make(ExchangeErrorType::rate_limit(60s), record(-1003), -1003)},
            {503, record(-1014), open_if(open, err(Kind::ServiceUnavailable, record(-1014)))},
            {504, "", gateway_timeout},  // the exchange behind the gateway may have acted: the outcome is open
            // 403 (a web-application firewall) has no status rule here: the body decides.
            {403, "", err(Kind::Unknown, "")},
        });
  }
  const ExchangeErrorHandler handler{"acct", Exchange::BinanceLinear, false,
                                     std::make_shared<ErrorHandlerBinance>(Exchange::BinanceLinear)};
  const auto told = [&](unsigned status, std::string retry_after) {
    auto error = handler.get_rest_error(RestResponse{static_cast<std::uint16_t>(status), record(-1003),
                                                     {{"Retry-After", std::move(retry_after)}}},
                                        "d", "id");
    return error ? error->error_type.retry_after : std::nullopt;
  };
  EXPECT_EQ(told(429, "7"), 7s);
  EXPECT_EQ(told(418, "86400"), 86400s);
  const auto an_hour_on = std::chrono::floor<std::chrono::seconds>(std::chrono::system_clock::now() + 1h);
  const auto in_an_hour = told(429, fmt::format("{:%a, %d %b %Y %H:%M:%S} GMT", an_hour_on));
  ASSERT_TRUE(in_an_hour.has_value());
  EXPECT_GT(*in_an_hour, 59min);
  EXPECT_LE(*in_an_hour, 1h);
  EXPECT_EQ(told(429, "soon"), 60s);  // one that does not read: the weight's minute
}

// Binance documents what a 5xx's body says of the request: -1006, -1007 and "Unknown error, please check your
// request or try again later." leave its outcome open (it may have been carried out), "Service Unavailable." and
// -1001's "Internal error; unable to process your request" are failures on its futures and options (on spot every
// 5xx is open). Told failed, a caller who placed again could hold the order twice.
TEST(ErrorHandlerBinance, A5xxBodyOfUnknownOutcomeLeavesTheOutcomeOpen) {
  const std::string unknown_text = "Unknown error, please check your request or try again later.";
  const std::string timed_out = "Timeout waiting for response from backend server. Send status unknown; execution "
                                "status unknown.";
  const auto open = [](ExchangeError error) {
    error.outcome_unknown = true;
    return error;
  };
  const std::string internal = record(-1001, "Internal error; unable to process your request. Please try again.");
  for (Exchange exchange : {Exchange::BinanceSpot, Exchange::BinanceSpotMargin, Exchange::BinanceLinear,
                            Exchange::BinanceInverse, Exchange::BinanceOption}) {
    SCOPED_TRACE(static_cast<int>(exchange));
    const bool open_anyway = every_5xx_open(exchange);
    run(exchange,
        {
            {503, record(-1007, timed_out), open(err(Kind::ServiceUnavailable, timed_out, -1007))},
            {503, record(-1006, "m"), open(err(Kind::ServiceUnavailable, "m", -1006))},
            {503, unknown_text, open(err(Kind::ServiceUnavailable, unknown_text))},
            {503, unknown_text + "\n", open(err(Kind::ServiceUnavailable, unknown_text))},
            {503, record(-1000, unknown_text), open(err(Kind::Unknown, unknown_text, -1000))},
            {500, unknown_text, open(err(Kind::ServiceUnavailable, unknown_text))},
            {502, record(-1007, "m"), open(err(Kind::ServiceUnavailable, "m", -1007))},
            {408, record(-1007, "m"), open(err(Kind::ServiceUnavailable, "m", -1007))},
            // Failures, as documented: sending again is the caller's choice.
            {503, "Service Unavailable.", open_if(open_anyway, err(Kind::ServiceUnavailable, "Service Unavailable."))},
            {503, internal, open_if(open_anyway, err(Kind::ServiceUnavailable, internal))},
            {503, record(-1000, "An unknown error occurred while processing the request."),
             open_if(open_anyway, err(Kind::ServiceUnavailable,
                                      record(-1000, "An unknown error occurred while processing the request.")))},
            {503, "Unknown error", open_if(open_anyway, err(Kind::ServiceUnavailable, "Unknown error"))},
        });
  }
}

}  // namespace
}  // namespace binance_test

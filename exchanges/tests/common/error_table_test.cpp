// The table-driven error hook, one table per family shape: Binance-style (bare data on success, numeric codes with
// message and code overrides), OKX-style (code text "0" on success, ranges, a bare row), KuCoin-style (success
// "200000"), Gate-style labels, and a reset time from a body field. Each table runs through the REST framework's
// classifier, so a body no hook can read is seen on 2xx, 4xx and 5xx.
#include "zt_exchanges/common/error_hook.hpp"

#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "zt_core/domain/exchanges/exchange_error_handler.hpp"

namespace error_table_test {
namespace {

using namespace std::chrono_literals;
using namespace zt_exchanges::common::errors;
using zt_core::client::rest::common::RestResponse;
using zt_core::domain::exchanges::common::ExchangeErrorHandler;
using zt_core::domain::exchanges::common::ExchangeErrorType;
using zt_core::domain::exchanges::entities::Exchange;

// Long enough that no case's told wait is cut.
constexpr zt_core::client::error_handler::VenueRules kVenue{.venue = "Venue", .longest_wait = std::chrono::days{3}};

struct Case {
  unsigned status;
  std::string body;
  std::optional<ExchangeError> want;  // nullopt: success
};

void run_table(const EnvelopeShape& shape, const ErrorTable& table, Exchange exchange, const std::vector<Case>& cases) {
  const ExchangeErrorHandler handler{"acct", exchange, false, std::make_shared<TableErrorHook>(shape, table, kVenue)};
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.status) + " " + c.body);
    EXPECT_EQ(handler.get_rest_error(RestResponse{static_cast<std::uint16_t>(c.status), c.body, {}}, "d", "id"), c.want);
  }
}

ExchangeError err(Kind kind, std::string message, std::optional<std::int64_t> code = std::nullopt) {
  return ExchangeError::of(kind, std::move(message), code);
}

// What every shape shares: a body that is no envelope is a success on 2xx only.
std::vector<Case> unreadable_cases() {
  return {
      {200, "", std::nullopt},
      {400, "", err(Kind::Unknown, "")},
      {404, "<html>not found</html>", err(Kind::Unknown, "<html>not found</html>")},
      {500, "", err(Kind::ServiceUnavailable, "")},
      {502, "<html>bad gateway</html>", err(Kind::ServiceUnavailable, "<html>bad gateway</html>")},
  };
}

std::vector<Case> with_unreadable(std::vector<Case> cases) {
  for (auto& c : unreadable_cases()) cases.push_back(std::move(c));
  return cases;
}

TEST(TableErrorHook, BinanceStyle) {
  static constexpr CodeRule kRules[] = {
      code(-1003, Kind::RateLimit).say("TOO_MANY_REQUETS").holds(Scope::Address),
      code(-1015, Kind::RateLimit).say("TOO_MANY_REQUETS").as_code(-1003).holds(Scope::Address),
      code(-1014, Kind::OrderNotFound),
      code(-1007, Kind::ServiceUnavailable).leaves_outcome_unknown(),
      range(-1008, -1004, Kind::ServiceUnavailable),
      range(-1106, -1101, Kind::UnviableParameter),
      range(-1136, -1108, Kind::InvalidOrder),
  };
  constexpr EnvelopeShape kShape{.missing_code_is_success = true};
  ExchangeError timed_out = err(Kind::ServiceUnavailable, "Timeout waiting for response from backend server.", -1007);
  timed_out.outcome_unknown = true;
  run_table(kShape, ErrorTable{kRules}, Exchange::BinanceLinear,
            with_unreadable({
                {200, R"({"orderId":1,"symbol":"BTCUSDT"})", std::nullopt},
                {200, R"([{"symbol":"BTCUSDT"}])", std::nullopt},
                // A rate limit whose row states no window holds the shortest any venue documents.
                {400, R"({"code":-1015,"msg":"Too many new orders."})",
                 ExchangeError::make(ExchangeErrorType::rate_limit(1s), "TOO_MANY_REQUETS", -1003)},
                {400, R"({"code":-1106,"msg":"not required"})", err(Kind::UnviableParameter, "not required", -1106)},
                {400, R"({"code":-1107,"msg":"gap"})", err(Kind::Unknown, "gap", -1107)},
                {400, R"({"code":-1108,"msg":"bad asset"})", err(Kind::InvalidOrder, "bad asset", -1108)},
                {400, R"({"code":-1136,"msg":"x"})", err(Kind::InvalidOrder, "x", -1136)},
                {400, R"({"code":-1137,"msg":"x"})", err(Kind::Unknown, "x", -1137)},
                // Every code is an error once the body reads, 0 and 200 included.
                {200, R"({"code":200,"msg":"done"})", err(Kind::Unknown, "done", 200)},
                {500, R"({"code":-1008,"msg":"busy"})", err(Kind::ServiceUnavailable, "busy", -1008)},
                // A row the venue documents as "execution status unknown" leaves the outcome open.
                {500, R"({"code":-1007,"msg":"Timeout waiting for response from backend server."})", timed_out},
                // A code that is no integer is no envelope.
                {400, R"({"code":"x","msg":"?"})", err(Kind::Unknown, R"({"code":"x","msg":"?"})")},
                // Bare data is a success under a 2xx status only.
                {500, R"({"orderId":1})", err(Kind::ServiceUnavailable, R"({"orderId":1})")},
                {404, "[]", err(Kind::Unknown, "[]")},
            }));
}

TEST(TableErrorHook, OkxStyle) {
  static constexpr CodeRule kRules[] = {
      code(50011, Kind::RateLimit).bare().holds(Scope::Address),  // too many requests
      code(52916, Kind::InsufficientFunds),
      range(50100, 50120, Kind::Authentication),    // account and key errors
      range(51000, 51326, Kind::InvalidOrder),      // order parameter errors
  };
  static constexpr std::int64_t kSuccess[] = {0};
  constexpr EnvelopeShape kShape{.success_codes = kSuccess};
  run_table(kShape, ErrorTable{kRules}, Exchange::OkxLinear,
            with_unreadable({
                {200, R"({"code":"0","msg":"","data":[{"sCode":"51008"}]})", std::nullopt},
                {200, R"({"code":0,"msg":"any"})", std::nullopt},
                {200, R"({"code":"50011","msg":"Too Many Requests"})", ExchangeError::rate_limit(1s)},
                {200, R"({"code":"50099","msg":"m"})", err(Kind::Unknown, "m", 50099)},
                {200, R"({"code":"50100","msg":"m"})", err(Kind::Authentication, "m", 50100)},
                {200, R"({"code":"50120","msg":"m"})", err(Kind::Authentication, "m", 50120)},
                {200, R"({"code":"51326","msg":"m"})", err(Kind::InvalidOrder, "m", 51326)},
                {200, R"({"code":"51327","msg":"m"})", err(Kind::Unknown, "m", 51327)},
                {200, R"({"code":"52915","msg":"m"})", err(Kind::Unknown, "m", 52915)},
                {200, R"({"code":"-1","msg":"m"})", err(Kind::Unknown, "m", -1)},
                // An object without a code is no OKX envelope: the status decides.
                {200, R"({"msg":"m"})", std::nullopt},
                {403, R"({"msg":"m"})", err(Kind::Unknown, R"({"msg":"m"})")},
                // A readable error on a failure status keeps its own kind.
                {400, R"({"code":"51000","msg":"Parameter error"})", err(Kind::InvalidOrder, "Parameter error", 51000)},
            }));
}

TEST(TableErrorHook, KucoinStyle) {
  static constexpr CodeRule kRules[] = {
      range(200001, 200003, Kind::InvalidOrder),
      range(400001, 400007, Kind::Authentication),
  };
  static constexpr std::int64_t kSuccess[] = {200000};
  constexpr EnvelopeShape kShape{.success_codes = kSuccess};
  run_table(kShape, ErrorTable{kRules}, Exchange::KucoinSpot,
            with_unreadable({
                {200, R"({"code":"200000","data":{"orderId":"1"}})", std::nullopt},
                {200, R"({"code":"0200000","data":{}})", std::nullopt},
                {200, R"({"code":"200003","msg":"m"})", err(Kind::InvalidOrder, "m", 200003)},
                {200, R"({"code":"200004","msg":"m"})", err(Kind::Unknown, "m", 200004)},
                {400, R"({"code":"400007","msg":"key"})", err(Kind::Authentication, "key", 400007)},
                {400, R"({"code":"400008"})", err(Kind::Unknown, "", 400008)},
            }));
}

TEST(TableErrorHook, GateStyleLabels) {
  static constexpr LabelRule kLabels[] = {
      {"INVALID_KEY", Kind::Authentication},
      {"BALANCE_NOT_ENOUGH", Kind::InsufficientFunds},
      {"TOO_MANY_ORDERS", Kind::InvalidOrder},
      label("TOO_MANY_REQUESTS", Kind::RateLimit).holds(Scope::Route),
  };
  constexpr EnvelopeShape kShape{.code_key = "", .label_key = "label", .missing_code_is_success = true};
  run_table(kShape, ErrorTable{{}, kLabels}, Exchange::GateIoLinear,
            with_unreadable({
                {201, R"({"id":1,"contract":"BTC_USDT"})", std::nullopt},
                {200, R"([{"name":"BTC_USDT"}])", std::nullopt},
                // The label is the message; the body's own text and any code are not kept.
                {400, R"({"label":"INVALID_KEY","message":"secret detail"})", err(Kind::Authentication, "INVALID_KEY")},
                {400, R"({"label":"BALANCE_NOT_ENOUGH","message":"m"})", err(Kind::InsufficientFunds, "BALANCE_NOT_ENOUGH")},
                {400, R"({"label":"TOO_MANY_ORDERS","message":"m"})", err(Kind::InvalidOrder, "TOO_MANY_ORDERS")},
                {400, R"({"label":"invalid_key","message":"m"})", err(Kind::Unknown, "invalid_key")},
                {200, R"({"label":"INVALID_KEY","message":"m"})", err(Kind::Authentication, "INVALID_KEY")},
                // A body without label succeeds under 2xx only; a label that is no text is no label.
                {500, "{}", err(Kind::ServiceUnavailable, "{}")},
                {503, R"([{"id":1}])", err(Kind::ServiceUnavailable, R"([{"id":1}])")},
                {400, R"({"label":null})", err(Kind::Unknown, R"({"label":null})")},
                {200, R"({"label":null})", std::nullopt},
            }));
}

// A rate limit keeps the venue's text and code, and holds its row's scope for as long as the answer tells (a reset
// instant in the body or a header, a wait in a header), else for the row's window.
TEST(TableErrorHook, RateLimitWaitsUntilAResetFromTheBodyOrAHeader) {
  static constexpr CodeRule kRules[] = {code(10006, Kind::RateLimit).holds(Scope::Route, 1s),
                                        code(10007, Kind::RateLimit).holds(Scope::Route)};
  static constexpr std::int64_t kSuccess[] = {0};
  const std::chrono::system_clock::time_point now{1684740940559ms};
  const TableErrorHook zoomex{{.code_key = "ret_code", .message_key = "ret_msg", .success_codes = kSuccess,
                               .reset_field = "rate_limit_reset_ms"},
                              ErrorTable{kRules}, kVenue};
  const auto check = [&](const TableErrorHook& hook, std::string body, zt_core::client::http::Headers headers = {}) {
    auto verdict = hook.check_at(RestResponse{200, std::move(body), std::move(headers)}, now);
    return verdict.error() ? std::optional{*verdict.error()} : std::nullopt;
  };
  const auto held = [](std::chrono::nanoseconds wait) {
    return ExchangeError::make(ExchangeErrorType::rate_limit(wait, Scope::Route), "busy", 10006);
  };
  EXPECT_EQ(check(zoomex, R"({"ret_code":10006,"ret_msg":"busy","rate_limit_reset_ms":1684740942559})"), held(2000ms));
  EXPECT_EQ(check(zoomex, R"({"ret_code":10006,"ret_msg":"busy","rate_limit_reset_ms":"1684740940560"})"), held(1ms));
  // A reset already past, or none: the row's window.
  EXPECT_EQ(check(zoomex, R"({"ret_code":10006,"ret_msg":"busy","rate_limit_reset_ms":1684740940559})"), held(1s));
  EXPECT_EQ(check(zoomex, R"({"ret_code":10006,"ret_msg":"busy"})"), held(1s));
  // A row that documents no window holds whom it says for no window of its own.
  EXPECT_EQ(check(zoomex, R"({"ret_code":10007,"ret_msg":"busy"})"),
            ExchangeError::make(ExchangeErrorType::rate_limit(std::nullopt, Scope::Route), "busy", 10007));

  const TableErrorHook by_header{{.code_key = "retCode", .message_key = "retMsg", .success_codes = kSuccess,
                                  .reset_header = "X-Bapi-Limit-Reset-Timestamp"},
                                 ErrorTable{kRules}, kVenue};
  const std::string busy = R"({"retCode":10006,"retMsg":"busy"})";
  EXPECT_EQ(check(by_header, busy, {{"x-bapi-limit-reset-timestamp", "1684740941559"}}), held(1000ms));
  // Unix seconds, as Gate.io writes its reset, read as such.
  EXPECT_EQ(check(by_header, busy, {{"x-bapi-limit-reset-timestamp", "1684740943"}}), held(2441ms));

  // A wait in a header, in the shape's unit: KuCoin's milliseconds, BitMart's seconds; one that does not read, the
  // row's window.
  const TableErrorHook kucoin{{.code_key = "retCode", .message_key = "retMsg", .success_codes = kSuccess,
                               .wait_header = "gw-ratelimit-reset", .wait_unit = 1ms},
                              ErrorTable{kRules}, kVenue};
  EXPECT_EQ(check(kucoin, busy, {{"gw-ratelimit-reset", "1500"}}), held(1500ms));
  EXPECT_EQ(check(kucoin, busy, {{"gw-ratelimit-reset", "soon"}}), held(1s));
  const TableErrorHook bitmart{{.code_key = "retCode", .message_key = "retMsg", .success_codes = kSuccess,
                                .wait_header = "X-BM-RateLimit-Reset", .wait_unit = 1s},
                               ErrorTable{kRules}, kVenue};
  EXPECT_EQ(check(bitmart, busy, {{"x-bm-ratelimit-reset", "2"}}), held(2s));
}

}  // namespace
}  // namespace error_table_test

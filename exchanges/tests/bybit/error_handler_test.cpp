// ErrorHandlerBybit: the code table, the rate-limit cases and the replies it cannot read.
#include "zt_exchanges/bybit/error_handler.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <string>

#include "bybit/fixtures.hpp"

namespace bybit_test {
namespace {

using namespace std::chrono_literals;
using zt_core::client::error_handler::Verdict;
using zt_core::client::http::Headers;
using zt_core::domain::exchanges::common::ExchangeError;
using zt_core::domain::exchanges::common::ExchangeErrorKind;
using zt_core::domain::exchanges::common::ExchangeErrorType;
using zt_core::domain::exchanges::common::LimitScope;
using zt_exchanges::bybit::ErrorHandlerBybit;

// 2023-05-22T07:35:40.559Z
const std::chrono::system_clock::time_point kNow{1684740940559ms};

std::string envelope(std::string_view code, std::string_view msg = "m") {
  return std::string{R"({"retCode":)"} + std::string{code} + R"(,"retMsg":")" + std::string{msg} +
         R"(","result":{},"retExtInfo":{},"time":1684738540559})";
}

TEST(ErrorHandlerBybit, ClassifiesReplyCodes) {
  struct Case {
    std::string content;
    std::optional<ExchangeError> want;
  };
  const auto error = [](ExchangeErrorKind kind, std::string msg, std::int64_t code) {
    return std::optional{ExchangeError::of(kind, std::move(msg), code)};
  };
  const auto outcome_unknown = [](std::optional<ExchangeError> error) {
    error->outcome_unknown = true;
    return error;
  };
  const Case cases[] = {
      {fixture("http_post_order_create.json"), std::nullopt},
      {envelope("0", "any text at all"), std::nullopt},
      {R"(["OK",0])", std::nullopt},  // the record's array form
      {fixture("http_post_order_create_insufficient_balance.json"),
       error(ExchangeErrorKind::InsufficientFunds, "ab not enough for new order", 110007)},
      {fixture("http_get_order_realtime_bad_key.json"),
       error(ExchangeErrorKind::Authentication, "API key is invalid.", 10003)},
      {R"({"ret_code":100028,"ret_msg":"forbidden","ext":[1]})",
       error(ExchangeErrorKind::Authentication, "forbidden", 100028)},
      {envelope("110001", "order not exists"), error(ExchangeErrorKind::InvalidOrder, "order not exists", 110001)},
      {envelope("111010"), error(ExchangeErrorKind::InvalidOrder, "m", 111010)},
      // Bybit answered, but its back end may have acted on the request: the outcome is open.
      {envelope("10000", "Server Timeout"), outcome_unknown(error(ExchangeErrorKind::Unknown, "Server Timeout", 10000))},
      {envelope("10016", "Server error"), outcome_unknown(error(ExchangeErrorKind::Unknown, "Server error", 10016))},
      // The fallback row keeps Bybit's code and text.
      {envelope("10004", "error sign!"), error(ExchangeErrorKind::Unknown, "error sign!", 10004)},
      {envelope("110002"), error(ExchangeErrorKind::Unknown, "m", 110002)},
      {envelope("-1"), error(ExchangeErrorKind::Unknown, "m", -1)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.content);
    EXPECT_EQ(ErrorHandlerBybit::classify(c.content, {}, kNow), c.want);
  }
}

// A rate limit keeps Bybit's code and text. 10006 holds the account's requests to the route until the instant of the
// reset header, or for the route's second where there is none it can use; 10018 holds the address so, or for the
// address's 5 s.
TEST(ErrorHandlerBybit, RateLimitsWaitUntilTheResetHeaderAndKeepCodeAndText) {
  const std::string limited = fixture("http_post_order_create_rate_limited.json");
  const auto held = [](std::chrono::nanoseconds wait, LimitScope scope, std::string msg, std::int64_t code) {
    return std::optional{ExchangeError::make(ExchangeErrorType::rate_limit(wait, scope), std::move(msg), code)};
  };
  const auto visits = [&](std::chrono::nanoseconds wait) {
    return held(wait, LimitScope::Route, "Too many visits!", 10006);
  };
  struct Case {
    std::string content;
    Headers headers;
    std::optional<ExchangeError> want;
  };
  const Case cases[] = {
      {limited, {{"X-Bapi-Limit-Reset-Timestamp", "1684740942559"}}, visits(2000ms)},
      {envelope("10018"), {{"x-bapi-limit-reset-timestamp", "1684740940560"}},
       held(1ms, LimitScope::Address, "m", 10018)},
      // No usable reset time: the documented window.
      {limited, {}, visits(1s)},
      {envelope("10018", "ip limit"), {{"X-Bapi-Limit-Reset-Timestamp", "1684740940559"}},
       held(5s, LimitScope::Address, "ip limit", 10018)},
      {limited, {{"X-Bapi-Limit-Reset-Timestamp", "1684740000000"}}, visits(1s)},
      {limited, {{"X-Bapi-Limit-Reset-Timestamp", "soon"}}, visits(1s)},
      // A reset past any date the clock reads is held for the longest Bybit documents, its ban's 10 minutes.
      {limited, {{"X-Bapi-Limit-Reset-Timestamp", "9223372036854775807"}}, visits(10min)},
      {limited, {{"X-Bapi-Limit-Reset-Timestamp", ""}}, visits(1s)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.headers.empty() ? "no header" : std::string{c.headers.begin()->value});
    EXPECT_EQ(ErrorHandlerBybit::classify(c.content, c.headers, kNow), c.want);
  }

  // Against the real clock the wait is at most what the header leaves.
  const auto reset = std::chrono::duration_cast<std::chrono::milliseconds>(
      std::chrono::system_clock::now().time_since_epoch() + 2000ms);
  const zt_core::client::rest::common::RestResponse response{
      200, limited, {{"X-Bapi-Limit-Reset-Timestamp", std::to_string(reset.count())}}};
  auto verdict = ErrorHandlerBybit{}.check_error(response);
  const ExchangeError* error = verdict.error();
  ASSERT_NE(error, nullptr);
  ASSERT_EQ(error->kind(), ExchangeErrorKind::RateLimit);
  ASSERT_TRUE(error->error_type.retry_after.has_value());
  EXPECT_GT(*error->error_type.retry_after, 0ns);
  EXPECT_LE(*error->error_type.retry_after, 2000ms);
  EXPECT_EQ(error->message, "Too many visits!");
  EXPECT_EQ(error->code, 10006);
}

// "403, access too frequent": the address is banned for at least 10 minutes, and the gateway refused the request
// unread (v5 "Rate Limit Rules"), whatever its body; the text is Bybit's.
TEST(ErrorHandlerBybit, A403IsTheAddressBanOfTenMinutes) {
  const ErrorHandlerBybit hook;
  for (const std::string& body : {std::string{"access too frequent"}, std::string{"<html>403 Forbidden</html>"},
                                 envelope("10003")}) {
    SCOPED_TRACE(body);
    const Verdict verdict = hook.check_error({403, body, {}});
    const ExchangeError* error = verdict.error();
    ASSERT_NE(error, nullptr);
    EXPECT_EQ(*error, ExchangeError::make(ExchangeErrorType::rate_limit(10min), body));
    EXPECT_FALSE(error->outcome_unknown);
  }
}

TEST(ErrorHandlerBybit, UnreadableRepliesAreParsingErrorsWithTheWholeBody) {
  struct Case {
    std::string content;
    std::string reader_error;
  };
  const Case cases[] = {
      {"", R"(Error("EOF while parsing a value", line: 1, column: 0))"},
      {R"({"retCode":"0","retMsg":"OK"})", R"(Error("invalid type: string \"0\", expected i64", line: 1, column: 14))"},
      {R"({"retCode":0,"code":0,"retMsg":"OK"})", R"(Error("duplicate field `code`", line: 1, column: 19))"},
      {R"({"retCode":0})", R"(Error("missing field `msg`", line: 1, column: 13))"},
      {R"({"retCode":0.5,"retMsg":"OK"})",
       R"(Error("invalid type: floating point `0.5`, expected i64", line: 1, column: 14))"},
      {R"({"retCode":0,"retMsg":"OK"} x)", R"(Error("trailing characters", line: 1, column: 29))"},
      {"<html>502</html>", R"(Error("expected value", line: 1, column: 1))"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.content);
    auto error = ErrorHandlerBybit::classify(c.content, {}, kNow);
    ASSERT_TRUE(error.has_value());
    EXPECT_EQ(*error,
              ExchangeError::parsing("Unable to parse response.content: " + c.reader_error + "\n" + c.content));
  }
  // From status 400 on, a body Bybit's envelope does not describe is left to the status (a gateway's page).
  const ErrorHandlerBybit hook;
  for (std::uint16_t status : {400, 500, 502}) {
    SCOPED_TRACE(status);
    EXPECT_TRUE(hook.check_error({status, "<html>502</html>", {}}).is_not_mine());
    const Verdict enveloped = hook.check_error({status, envelope("10003"), {}});
    ASSERT_NE(enveloped.error(), nullptr);
  }
  const Verdict unread = hook.check_error({200, "<html>502</html>", {}});
  ASSERT_NE(unread.error(), nullptr);
  EXPECT_EQ(unread.error()->kind(), ExchangeErrorKind::ParsingError);
}

}  // namespace
}  // namespace bybit_test

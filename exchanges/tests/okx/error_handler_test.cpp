// The OKX code table through the REST framework's classifier: the body's code decides whatever the status, the
// range ends, the bare rate limit, bodies nobody can read, and the per-entry replies an order route classifies.
#include "zt_exchanges/okx/error_handler.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "okx/fake_okx.hpp"
#include "zt_core/domain/exchanges/exchange_error_handler.hpp"

namespace okx_test {
namespace {

using zt_core::client::rest::common::RestResponse;
using zt_core::domain::exchanges::common::ExchangeError;
using zt_core::domain::exchanges::common::ExchangeErrorHandler;
using Kind = zt_core::domain::exchanges::common::ExchangeErrorKind;
using zt_core::domain::exchanges::common::ExchangeErrorType;
using zt_core::domain::exchanges::common::LimitScope;
using namespace std::chrono_literals;
using zt_core::domain::exchanges::entities::Exchange;

std::string body(std::string_view code, std::string_view msg = "m") {
  return R"({"code":")" + std::string{code} + R"(","msg":")" + std::string{msg} + R"(","data":[]})";
}

TEST(ErrorHandlerOkx, ClassifiesByTheBodysCode) {
  const ExchangeErrorHandler handler{"okx-linear_contract", Exchange::OkxLinear, false,
                                     zt_exchanges::okx::make_error_handler()};
  struct Case {
    unsigned status;
    std::string content;
    std::optional<ExchangeError> want;
  };
  const auto err = [](Kind kind, std::string msg, std::optional<std::int64_t> code) {
    return std::optional{ExchangeError::of(kind, std::move(msg), code)};
  };
  const auto outcome_unknown = [](std::optional<ExchangeError> error) {
    error->outcome_unknown = true;
    return error;
  };
  const Case cases[] = {
      {200, body("0", "any"), std::nullopt},
      // "does not mean that the request was successful or failed": the outcome is open.
      {400, body("50004", "Endpoint request timeout."),
       outcome_unknown(err(Kind::Unknown, "Endpoint request timeout.", 50004))},
      {200, R"({"code":0,"msg":"","data":[{"x":1}]})", std::nullopt},
      {400, body("0"), std::nullopt},  // code 0 is a success whatever the status
      // A route's requests, counted over 2 s; the sub-account's new and amended orders, over 2 s too.
      {200, body("50011", "Too Many Requests"),
       ExchangeError::make(ExchangeErrorType::rate_limit(2s, LimitScope::Route), "")},
      {429, body("50061", "Sub-account rate limit exceeded"),
       ExchangeError::make(ExchangeErrorType::rate_limit(2s, LimitScope::Orders),
                           body("50061", "Sub-account rate limit exceeded"), 50061)},
      {200, body("52916", "margin"), err(Kind::InsufficientFunds, "margin", 52916)},
      {200, body("50100"), err(Kind::Authentication, "m", 50100)},
      {200, body("50120"), err(Kind::Authentication, "m", 50120)},
      {200, body("50099"), err(Kind::Unknown, "m", 50099)},
      {200, body("50121"), err(Kind::Unknown, "m", 50121)},
      {200, body("51000", "Parameter error"), err(Kind::InvalidOrder, "Parameter error", 51000)},
      {200, body("51326"), err(Kind::InvalidOrder, "m", 51326)},
      {200, body("50999"), err(Kind::Unknown, "m", 50999)},
      {200, body("51327"), err(Kind::Unknown, "m", 51327)},
      {200, body("52915"), err(Kind::Unknown, "m", 52915)},
      {200, body("1", ""), err(Kind::Unknown, "", 1)},
      // The framework's own status rows come first.
      {401, body("0"), err(Kind::Authentication, body("0"), std::nullopt)},
      // A body nobody can read is a success only on 2xx; the route's reader then reports it.
      {200, "", std::nullopt},
      {403, "<html>forbidden</html>", err(Kind::Unknown, "<html>forbidden</html>", std::nullopt)},
      {502, "<html>bad gateway</html>", err(Kind::ServiceUnavailable, "<html>bad gateway</html>", std::nullopt)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.status) + " " + c.content);
    EXPECT_EQ(handler.get_rest_error(RestResponse{static_cast<std::uint16_t>(c.status), c.content, {}}, "d", "id"),
              c.want);
  }
}

TEST(ErrorHandlerOkx, PassesOrderRepliesWithPerEntryCodes) {
  const ExchangeErrorHandler handler{"okx", Exchange::OkxLinear, false, zt_exchanges::okx::make_error_handler()};
  EXPECT_EQ(handler.get_rest_error(RestResponse{200, fixture("http_post_trade_order_rejected.json"), {}}, "d", "id"),
            std::nullopt);
  EXPECT_EQ(zt_exchanges::okx::entry_error("51008", "Insufficient margin"),
            ExchangeError::of(Kind::InvalidOrder, "Insufficient margin", 51008));
  EXPECT_EQ(zt_exchanges::okx::entry_error("0", ""), std::nullopt);
}

}  // namespace
}  // namespace okx_test

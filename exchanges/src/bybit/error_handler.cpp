// Bybit's code table. Codes from Bybit's v5 error-code page; every code not listed stays Unknown with its code
// and text kept, so callers can still see what Bybit said.
#include "zt_exchanges/bybit/error_handler.hpp"

#include <string>
#include <tuple>

#include "zt_core/json/model.hpp"
#include "zt_exchanges/common/error_table.hpp"

namespace zt_exchanges::bybit::error {

namespace {

using zt_core::domain::exchanges::common::ExchangeErrorKind;

// What every Bybit reply carries, whatever its age: the v5 envelope, the v3 envelope, the older one.
struct Error {
  std::string msg;
  std::int64_t code = 0;
};

using common::errors::code;
using Kind = common::errors::Kind;
using Scope = common::errors::Scope;
using namespace std::chrono_literals;

// "403, access too frequent": past 600 requests in 5 s the address is banned, "terminate all HTTP sessions and wait
// for at least 10 minutes" (v5 "Rate Limit Rules", IP limit). The gateway refuses the request: nothing was done.
constexpr auto kAddressBan = 10min;

constexpr common::errors::CodeRule kCodeRules[] = {
    code(10003, Kind::Authentication),      // API key is invalid
    code(10005, Kind::Authentication),      // permission denied for this key
    code(10007, Kind::Authentication),      // user authentication failed
    code(100028, Kind::Authentication),     // unified account forbidden for this key
    // Too many visits: the account's limit on the route, over a second (v5 "Rate Limit Rules", API rate limit).
    code(10006, Kind::RateLimit).holds(Scope::Route, 1s),
    code(10018, Kind::RateLimit).holds(Scope::Address, 5s),  // exceeded the IP rate limit (600 in 5 s)
    code(110007, Kind::InsufficientFunds),  // available balance not enough
    code(110001, Kind::InvalidOrder),       // order does not exist
    code(110003, Kind::InvalidOrder),       // price out of range
    code(110008, Kind::InvalidOrder),       // order already completed or cancelled
    code(110019, Kind::InvalidOrder),       // order id mismatch
    code(110032, Kind::InvalidOrder),       // illegal order
    code(111010, Kind::InvalidOrder),       // order list too long
    // "Server Timeout" and "Server error": Bybit answered, but its back end may have acted on the request.
    code(10000, Kind::Unknown).leaves_outcome_unknown(),
    code(10016, Kind::Unknown).leaves_outcome_unknown(),
    // fallback: Unknown with Bybit's code and text
};
constexpr common::errors::ErrorTable kTable{kCodeRules};

}  // namespace

}  // namespace zt_exchanges::bybit::error

template <>
struct zt_core::json::Describe<zt_exchanges::bybit::error::Error> {
  using R = zt_exchanges::bybit::error::Error;
  static constexpr std::string_view name = "Error";
  static constexpr std::tuple fields{json::field("msg", &R::msg).alias("retMsg", "ret_msg"),
                                     json::field("code", &R::code).alias("retCode", "ret_code")};
};

namespace zt_exchanges::bybit::error {

bool leaves_outcome_unknown(std::int64_t code) noexcept {
  const common::errors::CodeRule* rule = kTable.find(code);
  return rule != nullptr && rule->outcome_unknown;
}

ExchangeError entry_error(std::int64_t code, std::string message) {
  return kTable.classify(code, std::move(message));
}

bool is_rate_limit(std::int64_t code) noexcept {
  const common::errors::CodeRule* rule = kTable.find(code);
  return rule != nullptr && rule->kind == Kind::RateLimit;
}

std::optional<ExchangeError> address_ban(const zt_core::client::rest::common::RestResponse& response) {
  if (response.status != 403) return std::nullopt;
  return ExchangeError::make(zt_core::domain::exchanges::common::ExchangeErrorType::rate_limit(kAddressBan),
                             zt_core::client::rest::common::content_excerpt(response.content));
}

zt_core::client::error_handler::Verdict ErrorHandlerBybit::check_error(
    const zt_core::client::rest::common::RestResponse& response) const {
  if (auto banned = address_ban(response)) return std::move(*banned);
  auto error = classify(response.content, response.header, std::chrono::system_clock::now());
  if (error && error->kind() == ExchangeErrorKind::ParsingError && response.status >= 400)
    return zt_core::client::error_handler::Verdict::not_mine();
  return error;
}

std::optional<ExchangeError> ErrorHandlerBybit::classify(std::string_view content,
                                                         const zt_core::client::http::Headers& headers,
                                                         std::chrono::system_clock::time_point now) {
  auto body = zt_core::json::from_str<Error>(content);
  if (!body) {
    std::string message = "Unable to parse response.content: ";
    message += zt_core::domain::exchanges::common::json_error_debug(body.error());
    message += '\n';
    message += zt_core::client::rest::common::content_excerpt(content);
    return ExchangeError::parsing(std::move(message));
  }
  if (body->code == 0) return std::nullopt;
  ExchangeError error = kTable.classify(body->code, std::move(body->msg));
  if (error.kind() != ExchangeErrorKind::RateLimit) return error;
  // A usable reset header says how long to wait. Without one (missing, unreadable, or a reset already past
  // by our clock) it waits the route's second. Bybit's code and text stay with it either way.
  if (auto reset = headers.get(kRateLimitResetHeader))
    if (auto wait = common::errors::retry_after_until(*reset, now, kRules, kRateLimitResetHeader))
      error.error_type.retry_after = *wait;
  return error;
}

}  // namespace zt_exchanges::bybit::error

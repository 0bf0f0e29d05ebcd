// Bybit's code table. Codes from Bybit's v5 error-code page; every code not listed stays Unknown with its code
// and text kept, so callers can still see what Bybit said.
#include "zt_exchanges/bybit/error_handler.hpp"

#include <array>
#include <string>
#include <tuple>

#include "zt_core/json/model.hpp"
#include "zt_core/utils/time.hpp"

namespace zt_exchanges::bybit::error {

namespace {

using zt_core::domain::exchanges::common::ExchangeErrorKind;
using zt_core::domain::exchanges::common::ExchangeErrorType;

// What every Bybit reply carries, whatever its age: the v5 envelope, the v3 envelope, the older one.
struct Error {
  std::string msg;
  std::int64_t code = 0;
};

struct CodeRule {
  std::int64_t code;
  ExchangeErrorKind kind;
};

constexpr std::array kCodeRules{
    CodeRule{10003, ExchangeErrorKind::Authentication},    // API key is invalid
    CodeRule{10005, ExchangeErrorKind::Authentication},    // permission denied for this key
    CodeRule{10007, ExchangeErrorKind::Authentication},    // user authentication failed
    CodeRule{100028, ExchangeErrorKind::Authentication},
    CodeRule{10006, ExchangeErrorKind::RateLimit},         // too many visits
    CodeRule{10018, ExchangeErrorKind::RateLimit},         // exceeded the IP rate limit
    CodeRule{110007, ExchangeErrorKind::InsufficientFunds},  // available balance not enough
    CodeRule{110001, ExchangeErrorKind::InvalidOrder},     // order does not exist
    CodeRule{110003, ExchangeErrorKind::InvalidOrder},     // price out of range
    CodeRule{110008, ExchangeErrorKind::InvalidOrder},     // order already completed or cancelled
    CodeRule{110019, ExchangeErrorKind::InvalidOrder},
    CodeRule{110032, ExchangeErrorKind::InvalidOrder},
    CodeRule{111010, ExchangeErrorKind::InvalidOrder},
};

ExchangeErrorKind kind_of(std::int64_t code) {
  for (const CodeRule& rule : kCodeRules)
    if (rule.code == code) return rule.kind;
  return ExchangeErrorKind::Unknown;
}

// The wait until the reset instant the header names, when it names one in the future.
std::optional<std::chrono::nanoseconds> retry_after(const zt_core::client::http::Headers& headers,
                                                    std::chrono::system_clock::time_point now) {
  auto text = headers.get(kRateLimitResetHeader);
  if (!text) return std::nullopt;
  auto millis = zt_core::utils::deserializer::parse_i64(*text);
  if (!millis) return std::nullopt;
  auto reset = zt_core::utils::time::get_datetime_from_millis(*millis);
  if (!reset) return std::nullopt;
  const auto wait = *reset - std::chrono::time_point_cast<std::chrono::nanoseconds>(now);
  if (wait <= std::chrono::nanoseconds::zero()) return std::nullopt;
  return wait;
}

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

std::optional<ExchangeError> ErrorHandlerBybit::check_error(
    const zt_core::client::rest::common::RestResponse& response) const {
  return classify(response.content, response.header, std::chrono::system_clock::now());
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
  const ExchangeErrorKind kind = kind_of(body->code);
  if (kind != ExchangeErrorKind::RateLimit) return ExchangeError::of(kind, std::move(body->msg), body->code);
  // A usable reset header says how long to wait. Without one (missing, unreadable, or a reset already past
  // by our clock) it is still a rate limit, only without a wait, and Bybit's code and text stay with it.
  if (auto wait = retry_after(headers, now)) return ExchangeError::rate_limit(*wait);
  return ExchangeError::make(ExchangeErrorType::rate_limit(std::nullopt), std::move(body->msg), body->code);
}

}  // namespace zt_exchanges::bybit::error

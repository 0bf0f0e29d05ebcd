// Zoomex's error body. Zoomex documents no code table the engine could act on, so every code but the
// rate-limit text stays Unknown with Zoomex's code and text (the table's fallback row).
#include "zt_exchanges/zoomex/error_handler.hpp"

#include <optional>
#include <string>
#include <tuple>

#include "zt_core/json/model.hpp"
#include "zt_core/json/value.hpp"
#include "zt_exchanges/common/error_table.hpp"

namespace zt_exchanges::zoomex::error {

namespace {

// Only what deciding needs: a success reply may leave out the message and the rate-limit counters, and the
// reset instant is read only for a rate limit, so an odd form of it cannot turn a success into an error.
struct Error {
  std::int64_t ret_code = 0;
  std::optional<std::string> ret_msg;
  std::optional<zt_core::json::Value> rate_limit_reset_ms;
};

constexpr common::errors::ErrorTable kTable{{}};  // fallback: Unknown with Zoomex's code and text
constexpr auto kTooManyVisitsWindow = std::chrono::seconds{1};

std::string unreadable(std::string_view reason, std::string_view content) {
  std::string message = "Unable to parse response.content: ";
  message += reason;
  message += '\n';
  message += content;
  return message;
}

// The reset instant as decimal text, from a JSON integer or a string of digits.
std::string reset_text(const std::optional<zt_core::json::Value>& reset) {
  if (!reset) return {};
  if (reset->is_string()) return reset->as_string();
  if (reset->is_number() && reset->as_number().is_i64()) return std::to_string(reset->as_number().as_i64());
  return {};
}

}  // namespace

}  // namespace zt_exchanges::zoomex::error

template <>
struct zt_core::json::Describe<zt_exchanges::zoomex::error::Error> {
  using R = zt_exchanges::zoomex::error::Error;
  static constexpr std::string_view name = "Error";
  static constexpr std::tuple fields{ZT_JSON_FIELD(R, ret_code), ZT_JSON_FIELD(R, ret_msg),
                                     ZT_JSON_FIELD(R, rate_limit_reset_ms)};
};

namespace zt_exchanges::zoomex::error {

zt_core::client::error_handler::Verdict ErrorHandlerZoomex::check_error(
    const zt_core::client::rest::common::RestResponse& response) const {
  return classify(response.content, std::chrono::system_clock::now());
}

std::optional<ExchangeError> ErrorHandlerZoomex::classify(std::string_view content,
                                                          std::chrono::system_clock::time_point now) {
  auto body = zt_core::json::from_str<Error>(content);
  if (!body)
    return ExchangeError::parsing(unreadable(zt_core::domain::exchanges::common::json_error_debug(body.error()), content));
  if (body->ret_code == 0) return std::nullopt;
  if (!body->ret_msg) return ExchangeError::parsing(unreadable("missing field `ret_msg`", content));
  if (*body->ret_msg == kTooManyVisits) {
    // The account's limit on the route, counted a second as Bybit's: a reset already past (or one that does not
    // read) waits that second. Zoomex's code and text stay with it.
    using zt_core::domain::exchanges::common::ExchangeErrorType;
    ExchangeError error =
        ExchangeError::make(ExchangeErrorType::rate_limit(kTooManyVisitsWindow, common::errors::Scope::Route),
                            std::move(*body->ret_msg), body->ret_code);
    if (auto wait = common::errors::retry_after_until(reset_text(body->rate_limit_reset_ms), now, kRules,
                                                      "rate_limit_reset_ms"))
      error.error_type.retry_after = *wait;
    return error;
  }
  return kTable.classify(body->ret_code, std::move(*body->ret_msg));
}

}  // namespace zt_exchanges::zoomex::error

// Bybit spot classification: code 0 or Unknown. The record accepts the three generations of Bybit's key names;
// two names of one field in one body are a repeated field, not a choice.
#include "zt_exchanges/bybit/spot/rest/error.hpp"

#include <cstdint>
#include <string>
#include <tuple>

#include "zt_core/json/model.hpp"
#include "zt_exchanges/bybit/error_handler.hpp"

namespace zt_exchanges::bybit::spot::rest::error {
namespace {
struct Error {
  std::string msg;
  std::int64_t code = 0;
};
}  // namespace
}  // namespace zt_exchanges::bybit::spot::rest::error

template <>
struct zt_core::json::Describe<zt_exchanges::bybit::spot::rest::error::Error> {
  using R = zt_exchanges::bybit::spot::rest::error::Error;
  static constexpr std::string_view name = "Error";
  static constexpr std::tuple fields{json::field("msg", &R::msg).alias("retMsg", "ret_msg"),
                                     json::field("code", &R::code).alias("retCode", "ret_code")};
};

namespace zt_exchanges::bybit::spot::rest::error {

const zt_core::client::error_handler::VenueRules& ErrorHandlerBybit::rules() const noexcept {
  return bybit::error::kRules;
}

zt_core::client::error_handler::Verdict ErrorHandlerBybit::check_error(
    const zt_core::client::rest::common::RestResponse& response) const {
  if (auto banned = bybit::error::address_ban(response)) return std::move(*banned);
  auto error = classify(response.content);
  // Bybit's rate limits hold on spot as on every category: read with their wait, as the other markets read them.
  if (error && error->code && bybit::error::is_rate_limit(*error->code))
    return bybit::error::ErrorHandlerBybit::classify(response.content, response.header,
                                                     std::chrono::system_clock::now());
  return error;
}

std::optional<ExchangeError> ErrorHandlerBybit::classify(std::string_view content) {
  auto body = zt_core::json::from_str<Error>(content);
  if (!body) {
    std::string message = "Unable to parse response.content: ";
    message += zt_core::domain::exchanges::common::json_error_debug(body.error());
    message += '\n';
    message += content;
    return ExchangeError::parsing(std::move(message));
  }
  if (body->code == 0) return std::nullopt;
  ExchangeError error = ExchangeError::of(zt_core::domain::exchanges::common::ExchangeErrorKind::Unknown,
                                          std::move(body->msg), body->code);
  error.outcome_unknown = bybit::error::leaves_outcome_unknown(body->code);
  return error;
}

}  // namespace zt_exchanges::bybit::spot::rest::error

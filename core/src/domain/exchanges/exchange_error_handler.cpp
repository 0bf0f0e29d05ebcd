// The common HTTP-status rules, the hook step and the REST log records.
#include "zt_core/domain/exchanges/exchange_error_handler.hpp"

#include <chrono>

#include <fmt/format.h>

#include "zt_core/log.hpp"

namespace zt_core::domain::exchanges::common {

namespace {

using client::rest::common::content_excerpt;
using client::rest::common::RestResponse;
using entities::Exchange;
using log::Level;

constexpr auto kZoomexBan = std::chrono::seconds{1800};

void emit_field(Level level, std::string_view field, std::string text) {
  log::emit(log::Record{level, std::string{kExchangeCommonTarget}, {}, {{std::string{field}, std::move(text)}}});
}

bool is_kucoin_rate_limited(Exchange e) noexcept {
  return e == Exchange::KucoinSpot || e == Exchange::KucoinLinear || e == Exchange::KucoinInverse;
}
bool is_zoomex(Exchange e) noexcept { return e == Exchange::ZoomexLinear || e == Exchange::ZoomexInverse; }
// Every Binance market answers from hosts under one IP-ban rule: 418 once the IP was banned for ignoring 429s.
bool is_binance_ip_banned(Exchange e) noexcept {
  return e == Exchange::BinanceSpot || e == Exchange::BinanceSpotMargin || e == Exchange::BinanceLinear ||
         e == Exchange::BinanceInverse || e == Exchange::BinanceOption;
}

Level level_of(ExchangeErrorKind kind) noexcept {
  switch (kind) {
    case ExchangeErrorKind::RateLimit:
    case ExchangeErrorKind::InsufficientFunds:
    case ExchangeErrorKind::InvalidOrder:
    case ExchangeErrorKind::Authentication: return Level::Error;
    default: return Level::Warn;
  }
}

}  // namespace

std::int64_t unix_nanos_now() noexcept {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::system_clock::now().time_since_epoch())
      .count();
}

ExchangeErrorHandler::ExchangeErrorHandler(std::string exchange_account_id, Exchange exchange, bool allow_empty_body,
                                           std::shared_ptr<const client::error_handler::ErrorHandler> handler)
    : exchange_account_id_{std::move(exchange_account_id)},
      exchange_{exchange},
      allow_empty_body_{allow_empty_body},
      handler_{std::move(handler)} {}

void ExchangeErrorHandler::request_log(std::string_view operation, std::string_view request_id, std::int64_t start_ns,
                                       std::string_view body, std::string_view uri_path) const {
  if (!log::enabled(Level::Info, kExchangeCommonTarget)) return;
  emit_field(Level::Info, "message",
             fmt::format("REQUEST: [{}] on {}, with body: {}, uri: {}, request_id: {} at {}", operation,
                         exchange_account_id_, body, uri_path, request_id, start_ns));
}

void ExchangeErrorHandler::response_log(std::string_view operation, const RestResponse& response,
                                        const text::LazyText& description, std::string_view request_id,
                                        std::int64_t start_ns) const {
  const std::int64_t now = unix_nanos_now();
  if (!log::enabled(Level::Info, kExchangeCommonTarget)) return;
  emit_field(Level::Info, "message",
             fmt::format("RESPONSE: [{}] on {}, {}, | params {}, request_id: {} at {} took {}ns", operation,
                         exchange_account_id_, response.debug(), description.get(), request_id, now, now - start_ns));
}

std::optional<ExchangeError> ExchangeErrorHandler::get_rest_error(const RestResponse& response,
                                                                  const text::LazyText& description,
                                                                  std::string_view request_id) const {
  auto error = classify(response);
  if (error) log_error(*error, response, description, request_id);
  return error;
}

std::optional<ExchangeError> ExchangeErrorHandler::classify(const RestResponse& response) const {
  switch (response.status) {
    case 401: return ExchangeError::authentication(content_excerpt(response.content));
    case 403:
      if (is_kucoin_rate_limited(exchange_))
        return ExchangeError::make(ExchangeErrorType::rate_limit(std::nullopt),
                                   "The request is forbidden or Access limit breached in kucoin.");
      if (is_zoomex(exchange_))
        return ExchangeError::make(ExchangeErrorType::rate_limit(kZoomexBan),
                                   "Your IP has been either temporarily banned by Zoomex.");
      break;
    case 418:
      if (is_binance_ip_banned(exchange_)) {
        if (log::enabled(Level::Error, kExchangeCommonTarget))
          emit_field(Level::Error, "message", "Binance ip banned response " + response.debug());
        return ExchangeError::make(ExchangeErrorType::rate_limit(std::nullopt), "IP banned by Binance");
      }
      break;
    case 429: return ExchangeError::rate_limit(std::nullopt);
    case 503: {
      // A plain failure, unless the body says more than the status: a venue may document a body it sends under a
      // 503 as of unknown outcome (Binance's -1007, "execution status unknown"), and that leaves the request open.
      if (auto told = venue_error(response); told && told->outcome_unknown) return told;
      return ExchangeError::of(ExchangeErrorKind::ServiceUnavailable, content_excerpt(response.content));
    }
    case 504: {
      // A gateway gave up waiting for the exchange behind it, which may have taken the request all the same: the
      // answer leaves what the request did open, as a time-out of our own does.
      ExchangeError error = ExchangeError::of(ExchangeErrorKind::ServiceUnavailable, content_excerpt(response.content));
      error.outcome_unknown = true;
      return error;
    }
    default: break;
  }
  const bool success_status = response.status >= 200 && response.status < 300;
  if (allow_empty_body_ && response.content.empty() && success_status) return std::nullopt;
  if (handler_) {
    auto verdict = handler_->check_error(response);
    if (auto* error = verdict.error()) return std::move(*error);
    if (verdict.is_success()) return std::nullopt;
  }
  // Nobody read the body. A failure status stays a failure: a gateway's HTML page or an empty 4xx body must
  // never let an order call look placed.
  if (success_status) return std::nullopt;
  if (response.status >= 500) return ExchangeError::of(ExchangeErrorKind::ServiceUnavailable, content_excerpt(response.content));
  return ExchangeError::of(ExchangeErrorKind::Unknown, content_excerpt(response.content));
}

std::optional<ExchangeError> ExchangeErrorHandler::venue_error(const RestResponse& response) const {
  if (!handler_) return std::nullopt;
  auto verdict = handler_->check_error(response);
  if (auto* error = verdict.error()) return std::move(*error);
  return std::nullopt;
}

void ExchangeErrorHandler::log_error(const ExchangeError& error, const RestResponse& response,
                                     const text::LazyText& description, std::string_view request_id) const {
  const Level level = level_of(error.kind());
  if (!log::enabled(level, kExchangeCommonTarget)) return;
  std::string text;
  text.reserve(error.message.size() + 512);
  fmt::format_to(std::back_inserter(text), "Response has an error {}, on exchange_account_id {}, request_id: {}: {}, params: {}",
                 error.error_type.debug(), exchange_account_id_, request_id, error.debug(), description.get());
  emit_field(level, "log_msg",
             fmt::format("Request_id: {}. Message: {}. Response: {}", request_id, text, response.debug()));
}

}  // namespace zt_core::domain::exchanges::common

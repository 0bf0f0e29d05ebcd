// The REST client's companion: writes the REQUEST and RESPONSE lines and decides whether a response is a
// success or an ExchangeError, first by the HTTP-status rules every exchange shares and those its hook's venue
// rules add (zt_core/client/error_handler.hpp), then by the exchange's own ErrorHandler hook.
//
//   ExchangeErrorHandler handler{"bybit-linear_v5", Exchange::BybitLinear, false, std::make_shared<ErrorHandlerBybit>()};
//   if (auto error = handler.get_rest_error(response, "Get Exchange Info", request_id)) return std::unexpected(*error);
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "zt_core/client/error_handler.hpp"
#include "zt_core/client/rest/common.hpp"
#include "zt_core/domain/exchanges/common.hpp"
#include "zt_core/domain/exchanges/entities/exchange.hpp"
#include "zt_core/text/lazy.hpp"

namespace zt_core::domain::exchanges::common {

// The log target of the request, response and error records.
inline constexpr std::string_view kExchangeCommonTarget = "zt_core::domain::exchanges::common";

class ExchangeErrorHandler {
 public:
  // `handler` may be null. A status refusal of the hook's venue rules (KuCoin's and Zoomex's 403, Binance's 418)
  // is the RateLimit its row says. A 429 or a 418 is a "too many", a RateLimit whatever the body says: its message
  // is the venue's answer, the hook's reading of the body adds its code and, for a rate limit of the venue's table,
  // whose requests it holds and for how long; a 418 holds the address. Every RateLimit says how long it holds: the
  // answer's Retry-After, else what the venue's code means, else 1 s (2 minutes for a 418), and never longer than
  // the longest wait the venue's rules document. A response the hook does not claim (no hook, or "not mine") is a
  // success on a 2xx status and otherwise an error carrying the content: ServiceUnavailable for 5xx, Unknown for
  // the rest. A 504 (a gateway's time-out) is ServiceUnavailable and unanswered, whatever the body, for every
  // exchange; a 503 is ServiceUnavailable too, unless the hook reads its body as of unknown outcome, whose error it
  // then is. Where the venue's rules say so (Binance's and MEXC's spot), every 5xx leaves the outcome unknown.
  // `allow_empty_body`: an empty 2xx body is a success without asking the hook.
  ExchangeErrorHandler(std::string exchange_account_id, entities::Exchange exchange, bool allow_empty_body,
                       std::shared_ptr<const client::error_handler::ErrorHandler> handler);

  [[nodiscard]] const std::string& exchange_account_id() const noexcept { return exchange_account_id_; }
  [[nodiscard]] entities::Exchange exchange() const noexcept { return exchange_; }
  [[nodiscard]] bool allow_empty_body() const noexcept { return allow_empty_body_; }
  [[nodiscard]] const std::shared_ptr<const client::error_handler::ErrorHandler>& handler() const noexcept {
    return handler_;
  }

  // "REQUEST: [op] on <account>, with body: <body>, uri: <path>, request_id: <id> at <start ns>" at info.
  void request_log(std::string_view operation, std::string_view request_id, std::int64_t start_ns,
                   std::string_view body, std::string_view uri_path) const;
  // "RESPONSE: [op] on <account>, <response debug>, | params <description>, request_id: <id> at <now> took <ns>ns".
  void response_log(std::string_view operation, const client::rest::common::RestResponse& response,
                    const text::LazyText& description, std::string_view request_id, std::int64_t start_ns) const;
  // nullopt for a success; an error is logged (field "log_msg", error level for RateLimit, InsufficientFunds,
  // InvalidOrder and Authentication, warn for the rest) and returned unchanged.
  [[nodiscard]] std::optional<ExchangeError> get_rest_error(const client::rest::common::RestResponse& response,
                                                            const text::LazyText& description,
                                                            std::string_view request_id) const;

  [[nodiscard]] std::string debug() const { return "ExchangeErrorHandler"; }

 private:
  // The hook's venue rules; without a hook, those of no venue in particular.
  [[nodiscard]] const client::error_handler::VenueRules& rules() const noexcept;
  // The error of a status the venue's rules (or the common 418) name.
  [[nodiscard]] ExchangeError refused(const client::error_handler::StatusRefusal& row,
                                      const client::rest::common::RestResponse& response) const;
  [[nodiscard]] std::optional<ExchangeError> classify(const client::rest::common::RestResponse& response) const;
  [[nodiscard]] std::optional<ExchangeError> classify_reply(const client::rest::common::RestResponse& response) const;
  // A "too many" answer, its message `heading` and the venue's answer, waiting `wait` unless the hook says more.
  [[nodiscard]] ExchangeError too_many(const client::rest::common::RestResponse& response, std::string_view heading,
                                       std::optional<std::chrono::nanoseconds> wait) const;
  // The hook's error for the response, if it reads one.
  [[nodiscard]] std::optional<ExchangeError> venue_error(const client::rest::common::RestResponse& response) const;
  void log_error(const ExchangeError& error, const client::rest::common::RestResponse& response,
                 const text::LazyText& description, std::string_view request_id) const;

  std::string exchange_account_id_;
  entities::Exchange exchange_;
  bool allow_empty_body_;
  std::shared_ptr<const client::error_handler::ErrorHandler> handler_;
};

// Nanoseconds since the Unix epoch on the system clock, the time stamps of the REST log lines.
[[nodiscard]] std::int64_t unix_nanos_now() noexcept;

}  // namespace zt_core::domain::exchanges::common

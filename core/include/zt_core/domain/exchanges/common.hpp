// The errors of the exchange side: `ExchangeError` (a REST request failed, with the venue's kind, text and code)
// and `WebsocketError` (a private stream or listener failed). Both convert into the general error object,
// which keeps them as payload so callers can recover kind and code:
//
//   Error e = ExchangeError::timeout("no reply").into_error();
//   if (auto* x = e.find_payload<ExchangeError>(); x && x->error_type.kind == ExchangeErrorKind::Timeout) retry();
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <variant>

#include "zt_core/client/ws/error.hpp"
#include "zt_core/error.hpp"
#include "zt_core/json/error.hpp"

namespace zt_core::domain::exchanges::common {

enum class ExchangeErrorKind : std::uint8_t {
  Unknown,
  Timeout,
  Send,
  RateLimit,
  OrderNotFound,
  OrderCompleted,
  InsufficientFunds,
  InvalidOrder,
  Authentication,
  ParsingError,
  ServiceUnavailable,
  UnviableParameter,
};

// Whose requests a venue's rate limit counts, and so what its refusal holds back: every request from the address,
// every request of the account (its API key; the address's for an unsigned request), the account's requests that
// count in the refused route's limit (its method and path, or the routes its venue's table counts with it), or the
// account's requests that count in its order count (a venue's "new orders", by its table).
enum class LimitScope : std::uint8_t { Address, Account, Route, Orders };

// The kind of an ExchangeError; RateLimit may say how long to wait, and whose requests wait.
struct ExchangeErrorType {
  ExchangeErrorKind kind = ExchangeErrorKind::Unknown;
  std::optional<std::chrono::nanoseconds> retry_after;  // RateLimit only
  LimitScope limit_scope = LimitScope::Address;          // RateLimit only

  static ExchangeErrorType rate_limit(std::optional<std::chrono::nanoseconds> retry_after,
                                      LimitScope scope = LimitScope::Address) {
    return {ExchangeErrorKind::RateLimit, retry_after, scope};
  }
  bool operator==(const ExchangeErrorType&) const = default;
  // "InvalidOrder", or "RateLimit(Some(1800s))" / "RateLimit(None)".
  std::string debug() const;
};

struct ExchangeError {
  ExchangeErrorType error_type;
  std::string message;
  std::optional<std::int64_t> code;
  // The request may have reached the exchange and been acted on, but no whole answer came back (a time-out, a
  // connection dropped after the write began, a body cut off, a gateway's 504) or the venue's answer documents its
  // outcome as unknown (Bybit's "Server Timeout", Binance's -1007): what it did is unknown, not refused.
  bool outcome_unknown = false;
  // A RateLimit of a request that was never sent: a hold the venue put on such requests (its refusal of an earlier
  // one, with the wait it named) kept it back, and `retry_after` is what was left of that hold.
  bool held = false;

  static ExchangeError make(ExchangeErrorType type, std::string message, std::optional<std::int64_t> code = {}) {
    return {type, std::move(message), code};
  }
  static ExchangeError of(ExchangeErrorKind kind, std::string message, std::optional<std::int64_t> code = {}) {
    return {ExchangeErrorType{kind, std::nullopt, LimitScope::Address}, std::move(message), code};
  }
  static ExchangeError authentication(std::string message) { return of(ExchangeErrorKind::Authentication, std::move(message)); }
  // Takes the general error's debug form: its message followed by its causes.
  static ExchangeError send(const Error& error) { return of(ExchangeErrorKind::Send, error.debug()); }
  static ExchangeError parsing(std::string message) { return of(ExchangeErrorKind::ParsingError, std::move(message)); }
  static ExchangeError timeout(std::string message) { return of(ExchangeErrorKind::Timeout, std::move(message)); }
  static ExchangeError rate_limit(std::optional<std::chrono::nanoseconds> retry_after) {
    return {ExchangeErrorType::rate_limit(retry_after), std::string{}, std::nullopt};
  }

  ExchangeErrorKind kind() const noexcept { return error_type.kind; }
  // "Type: InvalidOrder Message: <message> Code Some(110007)"
  std::string to_string() const;
  // ExchangeError { error_type: InvalidOrder, message: "…", code: Some(110007) }
  std::string debug() const;
  // The general error object carrying this error (message = display form) as payload.
  Error into_error() const { return Error::with_payload(to_string(), *this); }

  bool operator==(const ExchangeError&) const = default;
};

// The error of the private websocket connectors and listener factories.
class WebsocketError {
 public:
  struct Websocket { std::string text; };  // the websocket library's error text
  struct WebsocketClient { client::ws::ExchangeClientError error; };
  struct SerDe { json::Error error; };
  struct InvalidMessage {};
  struct InvalidParams { std::string text; };
  struct InitialBaseUrl { std::string text; };
  struct Unknown { Error error; };
  using Variant = std::variant<Websocket, WebsocketClient, SerDe, InvalidMessage, InvalidParams, InitialBaseUrl, Unknown>;

  WebsocketError(Variant v) : v_{std::move(v)} {}  // NOLINT: every alternative converts
  WebsocketError(client::ws::ExchangeClientError e) : v_{WebsocketClient{std::move(e)}} {}  // NOLINT
  WebsocketError(Error e) : v_{Unknown{std::move(e)}} {}  // NOLINT

  const Variant& variant() const noexcept { return v_; }
  std::string to_string() const;
  std::string debug() const;
  // The display text of the wrapped error, or nullopt when there is none.
  std::optional<std::string> cause() const;
  Error into_error() const;

 private:
  Variant v_;
};

// serde_json's debug form of its error: Error("msg", line: L, column: C).
std::string json_error_debug(const json::Error& error);

}  // namespace zt_core::domain::exchanges::common

// Display and debug texts of the exchange-side errors.
#include "zt_core/domain/exchanges/common.hpp"

#include "zt_core/text/debug.hpp"
#include "zt_core/text/duration.hpp"

namespace zt_core::domain::exchanges::common {

namespace {

constexpr std::string_view kKindNames[] = {
    "Unknown",           "Timeout",      "Send",           "RateLimit",    "OrderNotFound",      "OrderCompleted",
    "InsufficientFunds", "InvalidOrder", "Authentication", "ParsingError", "ServiceUnavailable", "UnviableParameter"};

std::string optional_code(const std::optional<std::int64_t>& code) {
  return code ? text::debug_some(std::to_string(*code)) : std::string{text::kNone};
}

template <class... F>
struct Overloaded : F... {
  using F::operator()...;
};

}  // namespace

std::string ExchangeErrorType::debug() const {
  std::string out{kKindNames[static_cast<std::size_t>(kind)]};
  if (kind != ExchangeErrorKind::RateLimit) return out;
  out += '(';
  out += retry_after ? text::debug_some(text::duration_debug(*retry_after)) : std::string{text::kNone};
  out += ')';
  return out;
}

std::string ExchangeError::to_string() const {
  return "Type: " + error_type.debug() + " Message: " + message + " Code " + optional_code(code);
}

std::string ExchangeError::debug() const {
  return "ExchangeError { error_type: " + error_type.debug() + ", message: " + text::debug_str(message) +
         ", code: " + optional_code(code) + " }";
}

std::string json_error_debug(const json::Error& error) {
  return "Error(" + text::debug_str(error.message()) + ", line: " + std::to_string(error.line()) +
         ", column: " + std::to_string(error.column()) + ")";
}

std::string WebsocketError::to_string() const {
  return std::visit(Overloaded{
                        [](const Websocket& e) { return "Websocket error: " + e.text; },
                        [](const WebsocketClient& e) { return "Websocket client: " + e.error.to_string(); },
                        [](const SerDe& e) { return "Serialization error: " + e.error.to_string(); },
                        [](const InvalidMessage&) {
                          return std::string{"Received a non-text message from the websocket stream"};
                        },
                        [](const InvalidParams& e) { return "Invalid params: " + e.text; },
                        [](const InitialBaseUrl& e) { return "Failed to construct base url: " + e.text; },
                        [](const Unknown& e) { return "Unknown: " + e.error.message(); },
                    },
                    v_);
}

std::string WebsocketError::debug() const {
  return std::visit(Overloaded{
                        [](const Websocket& e) { return "Websocket(" + text::debug_str(e.text) + ")"; },
                        [](const WebsocketClient& e) { return "WebsocketClient(" + e.error.debug() + ")"; },
                        [](const SerDe& e) { return "SerDe(" + json_error_debug(e.error) + ")"; },
                        [](const InvalidMessage&) { return std::string{"InvalidMessage"}; },
                        [](const InvalidParams& e) { return "InvalidParams(" + text::debug_str(e.text) + ")"; },
                        [](const InitialBaseUrl& e) { return "InitialBaseUrl(" + text::debug_str(e.text) + ")"; },
                        [](const Unknown& e) { return "Unknown(" + e.error.debug() + ")"; },
                    },
                    v_);
}

std::optional<std::string> WebsocketError::cause() const {
  return std::visit(Overloaded{
                        [](const Websocket& e) -> std::optional<std::string> { return e.text; },
                        [](const WebsocketClient& e) -> std::optional<std::string> { return e.error.to_string(); },
                        [](const SerDe& e) -> std::optional<std::string> { return e.error.to_string(); },
                        [](const Unknown& e) -> std::optional<std::string> {
                          if (const Error* inner = e.error.cause()) return inner->message();
                          return std::nullopt;
                        },
                        [](const auto&) -> std::optional<std::string> { return std::nullopt; },
                    },
                    v_);
}

Error WebsocketError::into_error() const {
  if (auto c = cause()) return Error::with_payload(to_string(), *this, Error{*c});
  return Error::with_payload(to_string(), *this);
}

}  // namespace zt_core::domain::exchanges::common

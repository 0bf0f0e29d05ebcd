// Texts of the live-stream errors.
#include "kestrelia/datasource/client/error.hpp"

#include <boost/beast/http/status.hpp>
#include <fmt/format.h>

#include "text.hpp"
#include "zt_core/text/debug.hpp"

namespace kestrelia::datasource::client {

// Turns a failed websocket connection into one of the stream's error alternatives, and renders
// whichever alternative is held for users, for logs and for the general error type. A rejection by
// the server keeps just its status and its body as the reason, with "Unknown reason" for an empty
// body; other failures keep the whole transport error. The renderings each visit the same variant,
// so a new alternative has to be considered in all of them.
Error::Error(zt_core::client::ws::WsClientError error) {
  using Kind = zt_core::client::ws::WsClientError::Kind;
  if (error.kind == Kind::Rejected)
    value_ = ConnectRejected{error.status, error.body.empty() ? std::string{"Unknown reason"} : detail::utf8_lossy(error.body)};
  else
    value_ = ConnectFailed{std::move(error)};
}

// A code Beast does not list is printed bare: 404 gives "404 Not Found", 799 gives "799".
std::string status_text(unsigned status) {
  namespace http = boost::beast::http;
  const auto code = http::int_to_status(status);
  if (code == http::status::unknown) return std::to_string(status);
  return fmt::format("{} {}", status, std::string_view{http::obsolete_reason(code)});
}

std::string Error::to_string() const {
  return std::visit(
      [](const auto& e) -> std::string {
        using E = std::decay_t<decltype(e)>;
        if constexpr (std::is_same_v<E, SendWSMessage>) {
          return "Failed to send websocket message: " + e.error.to_string();
        } else if constexpr (std::is_same_v<E, ConnectFailed>) {
          return "Failed to connect: " + e.error.to_string();
        } else if constexpr (std::is_same_v<E, ConnectRejected>) {
          return fmt::format("Connection rejected: [Code: {}] {}", status_text(e.status), e.reason);
        } else if constexpr (std::is_same_v<E, ConnectionClosed>) {
          return "Connection closed: " + e.reason;
        } else {
          // The last branch serves Deserialization, the one alternative not tested for above. A
          // further alternative with a suitable `error` member would compile and be reported as a
          // deserialization failure.
          return "Failed to deserialize message from server: " + e.error.to_string();
        }
      },
      value_);
}

std::string Error::debug() const {
  return std::visit(
      [](const auto& e) -> std::string {
        using E = std::decay_t<decltype(e)>;
        if constexpr (std::is_same_v<E, SendWSMessage>) {
          return "SendWSMessage(" + e.error.debug() + ")";
        } else if constexpr (std::is_same_v<E, ConnectFailed>) {
          return "ConnectFailed(" + e.error.debug() + ")";
        } else if constexpr (std::is_same_v<E, ConnectRejected>) {
          // The status stays a bare number here, without the reason phrase to_string() adds;
          // doubled braces print as single ones.
          return fmt::format("ConnectRejected {{ status: {}, reason: {} }}", e.status,
                             zt_core::text::debug_str(e.reason));
        } else if constexpr (std::is_same_v<E, ConnectionClosed>) {
          return fmt::format("ConnectionClosed {{ reason: {} }}", zt_core::text::debug_str(e.reason));
        } else {
          return "Deserialization(" + zt_core::text::debug_str(e.error.to_string()) + ")";
        }
      },
      value_);
}

// Only alternatives that wrap another error have a cause. A rejection or a closed connection
// carries plain text already included in to_string(), so it yields nothing.
std::optional<std::string> Error::cause() const {
  if (const auto* e = get<SendWSMessage>()) return e->error.to_string();
  if (const auto* e = get<ConnectFailed>()) return e->error.to_string();
  if (const auto* e = get<Deserialization>()) return e->error.to_string();
  return std::nullopt;
}

// The typed error travels as the payload beside its display text, so its kind is not reduced to a
// string.
zt_core::Error Error::into_error() const { return zt_core::Error::with_payload(to_string(), *this); }

}  // namespace kestrelia::datasource::client

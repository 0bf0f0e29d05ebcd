// The error of the live-stream operations (websocket_conn, subscribe_persist), which wraps the websocket
// transport's own error. No text here ever carries the subscription message, so the API secret cannot leak
// through an error.
//
//   if (!stream) ZT_LOG_ERROR(target, "{}", stream.error().to_string());  // "Failed to connect: ..."
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <variant>

#include "zt_core/client/ws/transport.hpp"
#include "zt_core/error.hpp"
#include "zt_core/json/error.hpp"

namespace kestrelia::datasource::client {

// The outgoing queue's refusal: its receiver (the connection's sender task) is gone. Carries no payload.
struct QueueSendError {
  [[nodiscard]] std::string to_string() const { return "channel closed"; }
  [[nodiscard]] std::string debug() const { return "SendError { .. }"; }
};

class Error {
 public:
  // The kinds, in the order the type lists them.
  enum class Kind : unsigned char { SendWSMessage, ConnectFailed, ConnectRejected, ConnectionClosed, Deserialization };

  struct SendWSMessage {
    QueueSendError error;
  };
  struct ConnectFailed {
    zt_core::client::ws::WsClientError error;
  };
  struct ConnectRejected {
    unsigned status = 0;
    std::string reason;
  };
  struct ConnectionClosed {
    std::string reason;
  };
  struct Deserialization {
    zt_core::json::Error error;
  };
  using Variant = std::variant<SendWSMessage, ConnectFailed, ConnectRejected, ConnectionClosed, Deserialization>;

  // Each kind converts implicitly: `return std::unexpected(Error{Error::ConnectionClosed{"reset"}});`.
  template <class K>
    requires(std::is_same_v<K, SendWSMessage> || std::is_same_v<K, ConnectFailed> ||
             std::is_same_v<K, ConnectRejected> || std::is_same_v<K, ConnectionClosed> ||
             std::is_same_v<K, Deserialization>)
  Error(K kind) : value_{std::move(kind)} {}  // NOLINT(google-explicit-constructor)
  // A transport error becomes ConnectFailed, a refused upgrade ConnectRejected (its body, read lossily as
  // UTF-8, as the reason).
  Error(zt_core::client::ws::WsClientError error);  // NOLINT(google-explicit-constructor)

  [[nodiscard]] Kind kind() const noexcept { return static_cast<Kind>(value_.index()); }
  // Both read this error's own storage: a temporary error has nothing to lend.
  [[nodiscard]] const Variant& value() const& noexcept { return value_; }
  const Variant& value() const&& = delete;
  template <class K>
  [[nodiscard]] const K* get() const& noexcept {
    return std::get_if<K>(&value_);
  }
  template <class K>
  const K* get() const&& = delete;

  // Display text: "Failed to send websocket message: …", "Failed to connect: …", "Connection rejected: [Code:
  // 404 Not Found] …", "Connection closed: …", "Failed to deserialize message from server: …".
  [[nodiscard]] std::string to_string() const;
  // The kind's name and its fields: ConnectRejected { status: 404, reason: "…" }, ConnectFailed(Io("…")).
  [[nodiscard]] std::string debug() const;
  // The underlying cause's display text: present for SendWSMessage, ConnectFailed and Deserialization.
  [[nodiscard]] std::optional<std::string> cause() const;

  // The library's general error object: the display text as message, this error as payload.
  [[nodiscard]] zt_core::Error into_error() const;

 private:
  Variant value_;
};

// "404 Not Found": the code and its standard reason phrase (the code alone when it has none).
[[nodiscard]] std::string status_text(unsigned status);

}  // namespace kestrelia::datasource::client

// The error of the live-stream operations (websocket_conn, subscribe_persist), and the websocket transport's own
// error that it wraps. No text here ever carries the subscription message, so the API secret cannot leak
// through an error.
//
//   if (!stream) ZT_LOG_ERROR(target, "{}", stream.error().to_string());  // "Failed to connect: ..."
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <variant>

#include "zt_core/error.hpp"
#include "zt_core/json/error.hpp"

namespace kestrelia::datasource::client {

// A failure of the websocket transport: which step failed and a diagnostic naming the peer (never a payload).
struct WsClientError {
  enum class Kind : unsigned char {
    Url,        // the URL is malformed, has another scheme, or asks for plain ws to a remote host
    Io,         // name lookup, TCP connect, read or write
    Tls,        // TLS setup or handshake (certificate checks included)
    Handshake,  // the HTTP upgrade failed before a status arrived, or the reply broke the protocol
    Protocol,   // a websocket protocol violation on an open connection
    TimedOut,   // the connect budget or the idle limit ran out
  };
  Kind kind = Kind::Io;
  std::string message;

  // The message alone.
  [[nodiscard]] const std::string& to_string() const noexcept { return message; }
  // "<Kind>(\"<message>\")".
  [[nodiscard]] std::string debug() const;
};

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
    WsClientError error;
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
  // A websocket-client error becomes ConnectFailed.
  Error(WsClientError error) : value_{ConnectFailed{std::move(error)}} {}  // NOLINT

  [[nodiscard]] Kind kind() const noexcept { return static_cast<Kind>(value_.index()); }
  [[nodiscard]] const Variant& value() const noexcept { return value_; }
  template <class K>
  [[nodiscard]] const K* get() const noexcept {
    return std::get_if<K>(&value_);
  }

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

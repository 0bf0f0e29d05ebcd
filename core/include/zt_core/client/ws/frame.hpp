// One websocket frame as the transport writes it and the exchange client queues and forwards it: a data message
// (text or binary) or a control frame (ping, pong, close).
//
//   Frame::text(R"({"op":"ping"})");  Frame::ping();  frame.to_string();
#pragma once

#include <cstddef>
#include <string>

namespace zt_core::client::ws {

// The largest incoming message a connection accepts unless its settings say otherwise. A larger one fails the
// connection with a Capacity error instead of growing the process without bound.
inline constexpr std::size_t kDefaultMaxMessageSize = 16 * 1024 * 1024;

struct Frame {
  enum class Kind : unsigned char { Text, Binary, Ping, Pong, Close };
  Kind kind = Kind::Text;
  std::string payload;  // for Close: the reason, sent with the normal-closure code

  static Frame text(std::string payload) { return {Kind::Text, std::move(payload)}; }
  static Frame binary(std::string payload) { return {Kind::Binary, std::move(payload)}; }
  static Frame ping(std::string payload = {}) { return {Kind::Ping, std::move(payload)}; }
  static Frame pong(std::string payload = {}) { return {Kind::Pong, std::move(payload)}; }
  static Frame close(std::string reason = {}) { return {Kind::Close, std::move(reason)}; }

  [[nodiscard]] bool is_data() const noexcept { return kind == Kind::Text || kind == Kind::Binary; }
  // What log lines show: a text frame as its text, a binary one as "Binary Data<length=N>", a control frame
  // as its payload.
  [[nodiscard]] std::string to_string() const;

  bool operator==(const Frame&) const = default;
};

}  // namespace zt_core::client::ws

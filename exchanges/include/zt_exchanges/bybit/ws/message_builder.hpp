// The frames of Bybit's v5 private stream for the exchange websocket client: the authentication, the subscribe
// and unsubscribe requests, the application ping, and which reply confirms or refuses a request. One builder
// serves the four markets; the market only names the log target.
//
//   MessageBuilderBybitV5 builder{key, secret, "wss://stream.bybit.com/v5/private"};
//   builder.build_auth();   // {"args":["<key>","<expires>","<hex signature>"],"op":"auth"}
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "zt_core/asio.hpp"
#include "zt_core/client/ws/frame.hpp"
#include "zt_core/client/ws/messages.hpp"
#include "zt_core/crypto/mac.hpp"
#include "zt_core/error.hpp"

namespace zt_exchanges::bybit::ws {

// An authentication frame is accepted until this long after it was signed.
inline constexpr std::chrono::milliseconds kAuthValidity{10000};

// The private stream's signature: hex HMAC-SHA256 of "GET/realtime" followed by the expiry in Unix milliseconds.
[[nodiscard]] zt_core::Result<std::string> realtime_signature(const zt_core::crypto::Mac& mac,
                                                              std::uint64_t expires_ms);

// The stream topic of a subscription: the channel, then the depth ("orderbook") or the interval ("kline",
// "kline_lt"; "1" when absent), then the symbol, except for the account channels ("order", "wallet", "greeks",
// "position", "execution"), which carry no symbol: orderbook.50.BTCUSDT, tickers.BTCUSDT, wallet.
[[nodiscard]] std::string stream_topic(const zt_core::client::ws::messages::SubscriptionMessage& subscription);

}  // namespace zt_exchanges::bybit::ws

namespace zt_exchanges::bybit::ws::message_builder {

namespace messages = zt_core::client::ws::messages;
using zt_core::client::ws::Frame;

inline constexpr std::string_view kLogTarget = "zt_exchanges::bybit::ws::message_builder";

class MessageBuilderBybitV5 {
 public:
  // Keeps the key and a signing key made from the secret; the secret text itself is not kept. An empty key
  // makes the authentication frame the ping frame: such a client never logs in.
  MessageBuilderBybitV5(std::string api_key, std::string_view api_secret, std::string endpoint,
                        std::string log_target = std::string{kLogTarget});

  [[nodiscard]] asio::awaitable<zt_core::Result<std::string>> build_endpoint() const;
  // Signed now, valid for kAuthValidity: every connection gets a frame of its own.
  [[nodiscard]] Frame build_auth() const;
  [[nodiscard]] Frame build_auth_at(std::uint64_t now_ms) const;
  // {"args":[topic],"op":"subscribe"}, keys sorted, compact.
  [[nodiscard]] Frame build_subscription(const messages::SubscriptionMessage& subscription) const;
  [[nodiscard]] Frame build_unsubscription(const messages::SubscriptionMessage& subscription) const;
  // {"op":"ping"}
  [[nodiscard]] Frame build_heartbeat() const;
  // Bybit asks for {"op":"ping"} every 20 s to keep a connection and answers it in a message: the private stream
  // with {"op":"pong","args":[<ms>],"conn_id":…}, the public ones with {"op":"ping","ret_msg":"pong",…}
  // ("Connect", How to Send the Heartbeat Packet). Only its messages prove a connection alive, a websocket pong
  // not: a connection whose application no longer answers is left like a silent one.
  [[nodiscard]] bool pings_in_messages() const noexcept { return true; }
  // Bybit answers a request with {"op":"subscribe","success":…} (and names no topic: the client sends one
  // request at a time per connection). Success true confirms, false refuses; any other frame is not the reply.
  [[nodiscard]] messages::Confirmation verify_subscription(const messages::SubscriptionMessage& subscription,
                                                           const Frame& frame) const;
  [[nodiscard]] messages::Confirmation verify_unsubscription(const messages::SubscriptionMessage& subscription,
                                                             const Frame& frame) const;
  // A client with a key logs in, and Bybit answers {"op":"auth","success":…,"ret_msg":…}: true accepts, false
  // refuses (an unknown key, a wrong signature, an expired login).
  [[nodiscard]] bool logs_in() const noexcept { return !api_key_.empty(); }
  [[nodiscard]] messages::Confirmation verify_auth(const Frame& frame) const;
  // Bybit's limit on connections to its stream host from one address (routes::stream_connections).
  [[nodiscard]] std::optional<zt_core::client::rest::RateLimit> connection_limit() const noexcept;

  [[nodiscard]] const std::string& endpoint() const noexcept { return endpoint_; }

 private:
  [[nodiscard]] Frame build_request(const messages::SubscriptionMessage& subscription, bool subscribe) const;

  std::string api_key_;
  zt_core::crypto::Mac hmac_key_;  // keyed once with the secret; shared by copies, no text form
  std::string endpoint_;
  std::string log_target_;  // owned: callers build it per market
};

static_assert(messages::MessageBuilder<MessageBuilderBybitV5> && messages::LogsIn<MessageBuilderBybitV5> &&
              messages::PingsInMessages<MessageBuilderBybitV5> && messages::PacesConnections<MessageBuilderBybitV5>);

}  // namespace zt_exchanges::bybit::ws::message_builder

// The builder under each market's name; the four are one type.
namespace zt_exchanges::bybit::linear::ws::message_builder {
using bybit::ws::message_builder::MessageBuilderBybitV5;
}
namespace zt_exchanges::bybit::spot::ws::message_builder {
using bybit::ws::message_builder::MessageBuilderBybitV5;
}
namespace zt_exchanges::bybit::inverse::ws::message_builder {
using bybit::ws::message_builder::MessageBuilderBybitV5;
}
namespace zt_exchanges::bybit::option::ws::message_builder {
using bybit::ws::message_builder::MessageBuilderBybitV5;
}

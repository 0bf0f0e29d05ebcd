// The frames of the Gate.io private streams (futures USDT- and BTC-settled, options) for the exchange websocket
// client. Gate.io has no login: each subscription carries its own signature, and the frame that opens every
// connection is the heartbeat. One builder over the market table (market.hpp); the markets' names are aliases.
//
//   MessageBuilderGateIoLinearPrivate builder{api_key, api_secret, endpoint};
//   builder.build_subscription({"positions", pair, {{"contract", "!all"}}});
//   // {"auth":{"KEY":…,"SIGN":…,"method":"api_key"},"channel":"futures.positions","event":"subscribe",
//   //  "payload":["!all"],"time":<seconds>}
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "zt_core/asio.hpp"
#include "zt_core/client/ws/frame.hpp"
#include "zt_core/client/ws/messages.hpp"
#include "zt_core/error.hpp"
#include "zt_core/json/value.hpp"
#include "zt_exchanges/gateio/ws/market.hpp"
#include "zt_exchanges/gateio/ws_auth.hpp"

namespace zt_exchanges::gateio::ws::private_ {

namespace messages = zt_core::client::ws::messages;
using zt_core::client::ws::Frame;

class PrivateMessageBuilder {
 public:
  PrivateMessageBuilder(Market market, std::string api_key, std::string_view api_secret, std::string endpoint);

  [[nodiscard]] asio::awaitable<zt_core::Result<std::string>> build_endpoint() const;
  // The heartbeat: the exchange needs no login, and the first frame only shows the session alive.
  [[nodiscard]] Frame build_auth() const { return build_heartbeat(); }
  // {"channel":"futures.ping","time":<milliseconds>}; "options.ping" on the options stream.
  [[nodiscard]] Frame build_heartbeat() const;
  // Gate.io answers its application ping on the ".pong" channel ("Application ping pong"): only its messages
  // prove a connection alive, a websocket pong not.
  [[nodiscard]] bool pings_in_messages() const noexcept { return true; }
  // The signed subscribe frame. A positions or orders subscription without the parameters its payload names
  // ("contract"; on BTC-settled futures also "user_id") is never sent as such: the heartbeat goes in its place
  // and verify_subscription refuses the request.
  [[nodiscard]] Frame build_subscription(const messages::SubscriptionMessage& subscription) const;
  // {"channel":<prefix + topic>,"event":"unsubscribe","time":<seconds>}: no payload, no signature.
  [[nodiscard]] Frame build_unsubscription(const messages::SubscriptionMessage& subscription) const;
  // Confirmed by the reply of the same channel and event with no "error" and the result status "success";
  // refused by that reply with an "error". Pushes, heartbeat replies and other requests' replies are not mine.
  [[nodiscard]] messages::Confirmation verify_subscription(const messages::SubscriptionMessage& subscription,
                                                           const Frame& frame) const;
  [[nodiscard]] messages::Confirmation verify_unsubscription(const messages::SubscriptionMessage& subscription,
                                                             const Frame& frame) const;

  // The channel of a subscribe frame: the market's cross-margin channel for "cross_balances", else the prefix
  // and the topic.
  [[nodiscard]] std::string subscribe_channel(const messages::SubscriptionMessage& subscription) const;
  // The payload of a subscribe frame; fails naming the parameter a positions or orders subscription lacks.
  [[nodiscard]] zt_core::Result<std::vector<std::string>> payload(
      const messages::SubscriptionMessage& subscription) const;
  // The "auth" object of a request: KEY, SIGN (hex HMAC-SHA512 of channel, event and time) and method.
  [[nodiscard]] zt_core::Result<zt_core::json::Value> generate_sign(std::string_view channel, std::string_view event,
                                                                    std::uint64_t time_s) const;
  [[nodiscard]] Market market() const noexcept { return market_; }

 private:
  Market market_;
  std::string endpoint_;
  WsSigner signer_;  // the secret lives only in its key
};

// One type per market, so that each market's client is its own instantiation.
template <Market M>
class MessageBuilder final : public PrivateMessageBuilder {
 public:
  MessageBuilder(std::string api_key, std::string_view api_secret, std::string endpoint)
      : PrivateMessageBuilder{M, std::move(api_key), api_secret, std::move(endpoint)} {}
};

static_assert(messages::MessageBuilder<MessageBuilder<Market::Linear>> &&
              messages::PingsInMessages<MessageBuilder<Market::Linear>>);

}  // namespace zt_exchanges::gateio::ws::private_

namespace zt_exchanges::gateio::linear::ws::private_::message_builder {
using MessageBuilderGateIoLinearPrivate = gateio::ws::private_::MessageBuilder<gateio::ws::private_::Market::Linear>;
}
namespace zt_exchanges::gateio::inverse::ws::private_::message_builder {
using MessageBuilderGateIoInversePrivate =
    gateio::ws::private_::MessageBuilder<gateio::ws::private_::Market::Inverse>;
}
namespace zt_exchanges::gateio::option::ws::private_::message_builder {
using MessageBuilderGateIoOptionPrivate = gateio::ws::private_::MessageBuilder<gateio::ws::private_::Market::Option>;
}

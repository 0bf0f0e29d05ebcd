// The frames of Paradigm's future-spread dashboard stream for the exchange websocket client: JSON-RPC 2.0 with a
// heartbeat that also opens every connection (the key travels in the URL, so no frame carries a credential) and
// channel subscriptions.
//
//   MessageBuilderFutureSpreadDashboard builder{endpoint};
//   builder.build_heartbeat();   // {"id":1,"jsonrpc":"2.0","method":"heartbeat"}
#pragma once

#include <string>
#include <string_view>

#include "zt_core/asio.hpp"
#include "zt_core/client/ws/frame.hpp"
#include "zt_core/client/ws/messages.hpp"
#include "zt_core/error.hpp"

namespace zt_exchanges::paradigm::future_spread_dashboard::ws::message_builder {

namespace messages = zt_core::client::ws::messages;
using zt_core::client::ws::Frame;

inline constexpr std::string_view kLogTarget = "zt_exchanges::paradigm::future_spread_dashboard::ws::message_builder";

class MessageBuilderFutureSpreadDashboard {
 public:
  // `endpoint`: the whole URL, API key included; it is never logged by the builder.
  explicit MessageBuilderFutureSpreadDashboard(std::string endpoint) : endpoint_{std::move(endpoint)} {}

  [[nodiscard]] asio::awaitable<zt_core::Result<std::string>> build_endpoint() const;
  // The heartbeat: Paradigm authenticates by the URL's key, and the first frame only shows the session alive.
  [[nodiscard]] Frame build_auth() const { return build_heartbeat(); }
  // {"id":1,"jsonrpc":"2.0","method":"heartbeat"}
  [[nodiscard]] Frame build_heartbeat() const;
  // {"jsonrpc":"2.0","method":"subscribe","params":{"channel":<topic>}}
  [[nodiscard]] Frame build_subscription(const messages::SubscriptionMessage& subscription) const;
  // {"jsonrpc":"2.0","method":"unsubscribe","params":{"channel":<topic>}}
  [[nodiscard]] Frame build_unsubscription(const messages::SubscriptionMessage& subscription) const;
  // A JSON-RPC reply naming the topic's channel: with "result" it confirms, with "error" it refuses.
  [[nodiscard]] messages::Confirmation verify_subscription(const messages::SubscriptionMessage& subscription,
                                                           const Frame& frame) const;
  [[nodiscard]] messages::Confirmation verify_unsubscription(const messages::SubscriptionMessage& subscription,
                                                             const Frame& frame) const;

 private:
  std::string endpoint_;
};

static_assert(messages::MessageBuilder<MessageBuilderFutureSpreadDashboard>);

}  // namespace zt_exchanges::paradigm::future_spread_dashboard::ws::message_builder

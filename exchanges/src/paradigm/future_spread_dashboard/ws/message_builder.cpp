// Paradigm's JSON-RPC frames, written compactly with sorted keys.
#include "zt_exchanges/paradigm/future_spread_dashboard/ws/message_builder.hpp"

#include "zt_core/json/node.hpp"
#include "zt_core/json/value.hpp"
#include "zt_core/json/write.hpp"
#include "zt_core/log.hpp"

namespace zt_exchanges::paradigm::future_spread_dashboard::ws::message_builder {

namespace {

using zt_core::json::Value;

Frame request(std::string_view method, std::string_view channel) {
  Value frame = Value::object({{"jsonrpc", "2.0"},
                               {"method", std::string{method}},
                               {"params", Value::object({{"channel", std::string{channel}}})}});
  return Frame::text(zt_core::json::to_string(frame));
}

// The reply to a request on `channel`: a JSON-RPC object with "result" or "error" that names the channel, in
// its params or its result.
messages::Confirmation verdict(std::string_view channel, const Frame& frame) {
  if (!frame.is_data()) return messages::Confirmation::NotMine;
  auto doc = zt_core::json::Document::parse(std::string_view{frame.payload});
  if (!doc || !doc->root().is_object()) return messages::Confirmation::NotMine;
  const zt_core::json::Node root = doc->root();
  const auto names_channel = [&](zt_core::json::Node holder) {
    if (!holder.valid() || !holder.is_object()) return false;
    const zt_core::json::Node named = holder.find("channel");
    return named.valid() && named.is_string() && named.as_str() == channel;
  };
  const zt_core::json::Node result = root.find("result");
  const zt_core::json::Node error = root.find("error");
  if (!names_channel(root.find("params")) && !names_channel(result)) return messages::Confirmation::NotMine;
  if (error.valid()) return messages::Confirmation::Refused;
  if (result.valid()) return messages::Confirmation::Confirmed;
  return messages::Confirmation::NotMine;
}

}  // namespace

asio::awaitable<zt_core::Result<std::string>> MessageBuilderFutureSpreadDashboard::build_endpoint() const {
  co_return endpoint_;
}

Frame MessageBuilderFutureSpreadDashboard::build_heartbeat() const {
  return Frame::text(
      zt_core::json::to_string(Value::object({{"id", 1}, {"jsonrpc", "2.0"}, {"method", "heartbeat"}})));
}

Frame MessageBuilderFutureSpreadDashboard::build_subscription(const messages::SubscriptionMessage& subscription) const {
  Frame frame = request("subscribe", subscription.topic);
  ZT_LOG_INFO(kLogTarget, "[build_subscription] Websocket subscription message {}", frame.payload);
  return frame;
}

Frame MessageBuilderFutureSpreadDashboard::build_unsubscription(
    const messages::SubscriptionMessage& subscription) const {
  return request("unsubscribe", subscription.topic);
}

messages::Confirmation MessageBuilderFutureSpreadDashboard::verify_subscription(
    const messages::SubscriptionMessage& subscription, const Frame& frame) const {
  return verdict(subscription.topic, frame);
}

messages::Confirmation MessageBuilderFutureSpreadDashboard::verify_unsubscription(
    const messages::SubscriptionMessage& subscription, const Frame& frame) const {
  return verdict(subscription.topic, frame);
}

}  // namespace zt_exchanges::paradigm::future_spread_dashboard::ws::message_builder

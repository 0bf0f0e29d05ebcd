// Gate.io websocket API v4 request frames (futures and options): written compactly, keys in byte order.
#include "zt_exchanges/gateio/ws/message_builder.hpp"

#include "zt_core/client/ws/redact.hpp"
#include "zt_core/json/node.hpp"
#include "zt_core/json/write.hpp"
#include "zt_core/log.hpp"
#include "zt_core/utils/time.hpp"

namespace zt_exchanges::gateio::ws::private_ {

namespace {

using zt_core::json::Value;

std::string log_target(Market market) { return std::string{row(market).module} + "::private::message_builder"; }

// A request of `channel`: a reply names it back with its own event. "error" set (not null) refuses it; no
// error and the result status "success" confirm it.
messages::Confirmation verdict(std::string_view channel, std::string_view event, const Frame& frame) {
  if (!frame.is_data()) return messages::Confirmation::NotMine;
  auto doc = zt_core::json::Document::parse(std::string_view{frame.payload});
  if (!doc || !doc->root().is_object()) return messages::Confirmation::NotMine;
  const zt_core::json::Node root = doc->root();
  const zt_core::json::Node named = root.find("channel");
  const zt_core::json::Node answered = root.find("event");
  if (!named.valid() || !named.is_string() || named.as_str() != channel) return messages::Confirmation::NotMine;
  if (!answered.valid() || !answered.is_string() || answered.as_str() != event) return messages::Confirmation::NotMine;
  const zt_core::json::Node error = root.find("error");
  if (error.valid() && !error.is_null()) return messages::Confirmation::Refused;
  const zt_core::json::Node result = root.find("result");
  if (!result.valid() || !result.is_object()) return messages::Confirmation::NotMine;
  const zt_core::json::Node status = result.find("status");
  if (status.valid() && status.is_string() && status.as_str() == "success") return messages::Confirmation::Confirmed;
  return messages::Confirmation::NotMine;
}

std::uint64_t now_seconds() { return zt_core::utils::time::get_current_timestamp_in_seconds().value_or(0); }

}  // namespace

PrivateMessageBuilder::PrivateMessageBuilder(Market market, std::string api_key, std::string_view api_secret,
                                             std::string endpoint)
    : market_{market}, endpoint_{std::move(endpoint)}, signer_{std::move(api_key), api_secret} {}

asio::awaitable<zt_core::Result<std::string>> PrivateMessageBuilder::build_endpoint() const { co_return endpoint_; }

Frame PrivateMessageBuilder::build_heartbeat() const {
  const std::uint64_t time_ms = zt_core::utils::time::get_current_milliseconds().value_or(0);
  Frame frame = Frame::text(
      zt_core::json::to_string(Value::object({{"channel", std::string{row(market_).ping}}, {"time", time_ms}})));
  ZT_LOG_INFO(log_target(market_), "Websocket heartbeat message {}", frame.payload);
  return frame;
}

std::string PrivateMessageBuilder::subscribe_channel(const messages::SubscriptionMessage& subscription) const {
  if (subscription.topic == "cross_balances") return std::string{row(market_).cross_balances};
  return std::string{row(market_).prefix} + subscription.topic;
}

zt_core::Result<std::vector<std::string>> PrivateMessageBuilder::payload(
    const messages::SubscriptionMessage& subscription) const {
  if (subscription.topic != "positions" && subscription.topic != "orders") return std::vector<std::string>{};
  std::vector<std::string> names;
  if (row(market_).payload_user_id) names.emplace_back("user_id");
  names.emplace_back("contract");
  std::vector<std::string> values;
  for (const std::string& name : names) {
    const auto it = subscription.params.find(name);
    if (it == subscription.params.end())
      return zt_core::fail("A '" + subscription.topic + "' subscription of Gate.io needs the parameter \"" + name +
                           "\"");
    values.push_back(it->second);
  }
  return values;
}

zt_core::Result<Value> PrivateMessageBuilder::generate_sign(std::string_view channel, std::string_view event,
                                                            std::uint64_t time_s) const {
  return signer_.generate_sign(channel, event, time_s);
}

Frame PrivateMessageBuilder::build_subscription(const messages::SubscriptionMessage& subscription) const {
  const std::string target = log_target(market_);
  auto values = payload(subscription);
  if (!values) {
    ZT_LOG_ERROR(target, "[build_subscription] Not subscribing: {}", values.error().message());
    return build_heartbeat();
  }
  const std::uint64_t time_s = now_seconds();
  const std::string channel = subscribe_channel(subscription);
  auto auth = generate_sign(channel, "subscribe", time_s);
  if (!auth) {
    ZT_LOG_ERROR(target, "[build_subscription] Failed to sign the subscription to '{}': {}", channel,
                 auth.error().message());
    return build_heartbeat();
  }
  Value::Array items;
  for (std::string& value : *values) items.emplace_back(std::move(value));
  Frame frame = Frame::text(zt_core::json::to_string(Value::object({{"auth", std::move(*auth)},
                                                                    {"channel", channel},
                                                                    {"event", "subscribe"},
                                                                    {"payload", Value{std::move(items)}},
                                                                    {"time", time_s}})));
  // The signature block's KEY and SIGN never reach a log line.
  ZT_LOG_INFO(target, "[build_subscription] Websocket subscription message {}",
              zt_core::client::ws::redact_frame(frame.payload));
  return frame;
}

Frame PrivateMessageBuilder::build_unsubscription(const messages::SubscriptionMessage& subscription) const {
  return Frame::text(zt_core::json::to_string(
      Value::object({{"channel", std::string{row(market_).prefix} + subscription.topic},
                     {"event", "unsubscribe"},
                     {"time", now_seconds()}})));
}

messages::Confirmation PrivateMessageBuilder::verify_subscription(const messages::SubscriptionMessage& subscription,
                                                                  const Frame& frame) const {
  // Sent as a heartbeat: whatever answers, the request stands refused.
  if (!payload(subscription)) return frame.is_data() ? messages::Confirmation::Refused : messages::Confirmation::NotMine;
  return verdict(subscribe_channel(subscription), "subscribe", frame);
}

messages::Confirmation PrivateMessageBuilder::verify_unsubscription(
    const messages::SubscriptionMessage& subscription, const Frame& frame) const {
  return verdict(std::string{row(market_).prefix} + subscription.topic, "unsubscribe", frame);
}

}  // namespace zt_exchanges::gateio::ws::private_

// The Bybit v5 private stream's frames and the reading of its request replies.
#include "zt_exchanges/bybit/ws/message_builder.hpp"

#include "zt_core/json/read.hpp"
#include "zt_core/json/value.hpp"
#include "zt_core/json/write.hpp"
#include "zt_core/log.hpp"
#include "zt_core/utils/time.hpp"
#include "zt_exchanges/bybit/routes.hpp"

namespace zt_exchanges::bybit::ws {

namespace {

using zt_core::client::ws::messages::SubscriptionMessage;

constexpr std::string_view kPing = R"({"op":"ping"})";

bool carries_no_symbol(std::string_view channel) {
  return channel == "order" || channel == "wallet" || channel == "greeks" || channel == "position" ||
         channel == "execution";
}

std::string param_or_one(const SubscriptionMessage& subscription, const std::string& key) {
  const auto it = subscription.params.find(key);
  return it == subscription.params.end() ? std::string{"1"} : it->second;
}

}  // namespace

zt_core::Result<std::string> realtime_signature(const zt_core::crypto::Mac& mac, std::uint64_t expires_ms) {
  return mac.hex("GET/realtime" + std::to_string(expires_ms));
}

std::string stream_topic(const SubscriptionMessage& subscription) {
  const std::string& channel = subscription.topic;
  std::string topic = channel;
  const auto append = [&topic](const std::string& part) {
    topic += '.';
    topic += part;
  };
  if (channel == "orderbook") append(param_or_one(subscription, "depth"));
  if (channel == "kline" || channel == "kline_lt") append(param_or_one(subscription, "interval"));
  if (!carries_no_symbol(channel)) append(subscription.currency_pair.symbol());
  return topic;
}

}  // namespace zt_exchanges::bybit::ws

namespace zt_exchanges::bybit::ws::message_builder {

namespace {

using zt_core::json::Value;

// The "success" of a reply to `op`, or nothing for any other frame.
std::optional<bool> reply_success(const Frame& frame, std::string_view op) {
  if (!frame.is_data()) return std::nullopt;
  auto reply = zt_core::json::from_str<Value>(frame.payload);
  if (!reply || !reply->is_object()) return std::nullopt;
  const Value* reply_op = reply->find("op");
  const Value* success = reply->find("success");
  if (reply_op == nullptr || !reply_op->is_string() || reply_op->as_string() != op) return std::nullopt;
  if (success == nullptr || !success->is_bool()) return std::nullopt;
  return success->as_bool();
}

messages::Confirmation verdict(const Frame& frame, std::string_view op) {
  const auto success = reply_success(frame, op);
  if (!success) return messages::Confirmation::NotMine;
  return *success ? messages::Confirmation::Confirmed : messages::Confirmation::Refused;
}

}  // namespace

MessageBuilderBybitV5::MessageBuilderBybitV5(std::string api_key, std::string_view api_secret, std::string endpoint,
                                             std::string log_target)
    : api_key_{std::move(api_key)},
      hmac_key_{zt_core::crypto::Mac::Sha256, api_secret},
      endpoint_{std::move(endpoint)},
      log_target_{std::move(log_target)} {}

asio::awaitable<zt_core::Result<std::string>> MessageBuilderBybitV5::build_endpoint() const { co_return endpoint_; }

std::optional<zt_core::client::rest::RateLimit> MessageBuilderBybitV5::connection_limit() const noexcept {
  return routes::stream_connections();
}

Frame MessageBuilderBybitV5::build_auth() const {
  if (api_key_.empty()) return build_heartbeat();
  auto now = zt_core::utils::time::get_current_milliseconds();
  if (!now) {
    ZT_LOG_ERROR(log_target_, "[build_auth] The clock cannot date the authentication: {}", now.error().message());
    return build_heartbeat();
  }
  return build_auth_at(*now);
}

Frame MessageBuilderBybitV5::build_auth_at(std::uint64_t now_ms) const {
  if (api_key_.empty()) return build_heartbeat();
  const std::uint64_t expires = now_ms + static_cast<std::uint64_t>(kAuthValidity.count());
  auto signature = realtime_signature(hmac_key_, expires);
  if (!signature) {
    // Only a broken OpenSSL gets here; the connection then runs unauthenticated and its subscriptions are refused.
    ZT_LOG_ERROR(log_target_, "[build_auth] The authentication could not be signed: {}", signature.error().message());
    return build_heartbeat();
  }
  // The expiry goes as a JSON integer, as Bybit's authentication examples send it and as the order stream does.
  const Value frame = Value::object(
      {{"args", Value::array({Value{api_key_}, Value{expires}, Value{std::move(*signature)}})},
       {"op", Value{"auth"}}});
  return Frame::text(zt_core::json::to_string(frame));
}

Frame MessageBuilderBybitV5::build_request(const messages::SubscriptionMessage& subscription, bool subscribe) const {
  const Value request = Value::object({{"args", Value::array({Value{stream_topic(subscription)}})},
                                       {"op", Value{subscribe ? "subscribe" : "unsubscribe"}}});
  std::string text = zt_core::json::to_string(request);
  ZT_LOG_INFO(log_target_, "[build_request] Websocket subscription message {}", text);
  return Frame::text(std::move(text));
}

Frame MessageBuilderBybitV5::build_subscription(const messages::SubscriptionMessage& subscription) const {
  return build_request(subscription, true);
}

Frame MessageBuilderBybitV5::build_unsubscription(const messages::SubscriptionMessage& subscription) const {
  return build_request(subscription, false);
}

Frame MessageBuilderBybitV5::build_heartbeat() const { return Frame::text(std::string{kPing}); }

messages::Confirmation MessageBuilderBybitV5::verify_subscription(const messages::SubscriptionMessage&,
                                                                  const Frame& frame) const {
  return verdict(frame, "subscribe");
}

messages::Confirmation MessageBuilderBybitV5::verify_unsubscription(const messages::SubscriptionMessage&,
                                                                    const Frame& frame) const {
  return verdict(frame, "unsubscribe");
}

messages::Confirmation MessageBuilderBybitV5::verify_auth(const Frame& frame) const { return verdict(frame, "auth"); }

}  // namespace zt_exchanges::bybit::ws::message_builder

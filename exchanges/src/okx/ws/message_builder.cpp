// OKX v5 private stream frames: written compactly, every object's keys in byte order.
#include "zt_exchanges/okx/ws/message_builder.hpp"

#include "zt_core/client/endpoint.hpp"
#include "zt_core/json/node.hpp"
#include "zt_core/json/value.hpp"
#include "zt_core/json/write.hpp"
#include "zt_core/log.hpp"
#include "zt_core/utils/time.hpp"

namespace zt_exchanges::okx::message_builder {

namespace {

using zt_core::json::Value;

constexpr std::string_view kPing = "ping";
constexpr std::string_view kVerifyPath = "GET/users/self/verify";

// The reply to a request of `op` for `arg`: {"event":op,"arg":{…}} with every member of `arg` named back;
// {"event":"error"} refuses whatever is pending.
messages::Confirmation verdict(const std::map<std::string, std::string>& arg, std::string_view op,
                               const Frame& frame) {
  if (!frame.is_data()) return messages::Confirmation::NotMine;
  auto doc = zt_core::json::Document::parse(std::string_view{frame.payload});
  if (!doc || !doc->root().is_object()) return messages::Confirmation::NotMine;
  const zt_core::json::Node root = doc->root();
  const zt_core::json::Node event = root.find("event");
  if (!event.valid() || !event.is_string()) return messages::Confirmation::NotMine;
  if (event.as_str() == "error") return messages::Confirmation::Refused;
  if (event.as_str() != op) return messages::Confirmation::NotMine;
  const zt_core::json::Node named = root.find("arg");
  if (!named.valid() || !named.is_object()) return messages::Confirmation::NotMine;
  for (const auto& [key, value] : arg) {
    const zt_core::json::Node member = named.find(key);
    if (!member.valid() || !member.is_string() || member.as_str() != value) return messages::Confirmation::NotMine;
  }
  return messages::Confirmation::Confirmed;
}

}  // namespace

zt_core::Result<std::string> login_signature(const zt_core::crypto::Mac& mac, std::uint64_t time_s) {
  return mac.base64(std::to_string(time_s) + std::string{kVerifyPath});
}

std::map<std::string, std::string> request_arg(const messages::SubscriptionMessage& subscription) {
  std::map<std::string, std::string> arg{{"channel", subscription.topic}};
  for (const auto& [key, value] : subscription.params) arg.insert_or_assign(key, value);
  return arg;
}

MessageBuilderOkx::MessageBuilderOkx(Environment environment, std::string api_key, std::string_view api_secret,
                                     std::string passphrase, API api, EndpointKind kind)
    : api_key_{std::move(api_key)},
      hmac_key_{zt_core::crypto::Mac::Sha256, api_secret},
      passphrase_{std::move(passphrase)} {
  (void)api;  // every OKX market shares the hosts of its environment
  auto base = base_url(environment, kind);
  if (base)
    endpoint_ = zt_core::client::endpoint("wss://" + *base);
  else
    endpoint_error_ = base.error().message();
}

zt_core::Result<std::string> MessageBuilderOkx::endpoint() const {
  if (!endpoint_error_.empty()) return zt_core::fail(endpoint_error_);
  return endpoint_;
}

asio::awaitable<zt_core::Result<std::string>> MessageBuilderOkx::build_endpoint() const { co_return endpoint(); }

Frame MessageBuilderOkx::build_auth() const {
  auto now = zt_core::utils::time::get_current_timestamp_in_seconds();
  if (!now) {
    ZT_LOG_ERROR(kLogTarget, "[build_auth] The clock cannot date the login: {}", now.error().message());
    return build_heartbeat();
  }
  return build_auth_at(*now);
}

Frame MessageBuilderOkx::build_auth_at(std::uint64_t time_s) const {
  auto signature = login_signature(hmac_key_, time_s);
  if (!signature) {
    // Only a broken OpenSSL gets here; the connection then stays logged out and its subscriptions are refused.
    ZT_LOG_ERROR(kLogTarget, "[build_auth] The login could not be signed: {}", signature.error().message());
    return build_heartbeat();
  }
  const Value login = Value::object({{"apiKey", Value{api_key_}},
                                     {"passphrase", Value{passphrase_}},
                                     {"sign", Value{std::move(*signature)}},
                                     {"timestamp", Value{std::to_string(time_s)}}});
  return Frame::text(
      zt_core::json::to_string(Value::object({{"args", Value::array({login})}, {"op", Value{"login"}}})));
}

Frame MessageBuilderOkx::build_message(const messages::SubscriptionMessage& subscription, bool subscribe) {
  Value::Object arg;
  for (auto& [key, value] : request_arg(subscription)) arg.emplace(key, Value{value});
  std::string text = zt_core::json::to_string(Value::object(
      {{"args", Value::array({Value{std::move(arg)}})}, {"op", Value{subscribe ? "subscribe" : "unsubscribe"}}}));
  ZT_LOG_INFO(kLogTarget, "[build_message] Websocket subscription message {}", text);
  return Frame::text(std::move(text));
}

Frame MessageBuilderOkx::build_subscription(const messages::SubscriptionMessage& subscription) const {
  return build_message(subscription, true);
}

Frame MessageBuilderOkx::build_unsubscription(const messages::SubscriptionMessage& subscription) const {
  return build_message(subscription, false);
}

Frame MessageBuilderOkx::build_heartbeat() const { return Frame::text(std::string{kPing}); }

messages::Confirmation MessageBuilderOkx::verify_subscription(const messages::SubscriptionMessage& subscription,
                                                              const Frame& frame) const {
  return verdict(request_arg(subscription), "subscribe", frame);
}

messages::Confirmation MessageBuilderOkx::verify_unsubscription(const messages::SubscriptionMessage& subscription,
                                                                const Frame& frame) const {
  return verdict(request_arg(subscription), "unsubscribe", frame);
}

messages::Confirmation MessageBuilderOkx::verify_auth(const Frame& frame) const {
  if (!frame.is_data()) return messages::Confirmation::NotMine;
  auto doc = zt_core::json::Document::parse(std::string_view{frame.payload});
  if (!doc || !doc->root().is_object()) return messages::Confirmation::NotMine;
  const zt_core::json::Node event = doc->root().find("event");
  if (!event.valid() || !event.is_string()) return messages::Confirmation::NotMine;
  if (event.as_str() == "error") return messages::Confirmation::Refused;
  if (event.as_str() != "login") return messages::Confirmation::NotMine;
  const zt_core::json::Node code = doc->root().find("code");
  // A login event with a code other than "0" has not logged the connection in either.
  if (code.valid() && code.is_string() && code.as_str() != "0") return messages::Confirmation::Refused;
  return messages::Confirmation::Confirmed;
}

}  // namespace zt_exchanges::okx::message_builder

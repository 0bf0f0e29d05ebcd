// KuCoin websocket frames and the token handshake. The token request goes through the bare HTTP client: the REST
// framework's RESPONSE line would write the token into the log.
#include "zt_exchanges/kucoin/message_builder.hpp"

#include <map>
#include <mutex>
#include <random>

#include "zt_core/client/endpoint.hpp"
#include "zt_core/domain/exchanges/exchange_error_handler.hpp"
#include "zt_core/json/model.hpp"
#include "zt_core/json/node.hpp"
#include "zt_core/json/value.hpp"
#include "zt_core/log.hpp"
#include "zt_core/utils/uuid.hpp"
#include "zt_exchanges/common/token_request.hpp"
#include "zt_exchanges/kucoin/error_handler.hpp"
#include "zt_exchanges/kucoin/headers_builder.hpp"

namespace zt_exchanges::kucoin::message_builder {

namespace {

using zt_core::json::Value;
using Confirmation = messages::Confirmation;
constexpr std::string_view kLogTarget = "zt_exchanges::kucoin::message_builder";

std::uint32_t random_id() {
  thread_local std::mt19937 generator{std::random_device{}()};
  return std::uniform_int_distribution<std::uint32_t>{}(generator);
}

std::string simple_uuid() {
  std::string text = zt_core::utils::uuid_text(zt_core::utils::new_uuid_v4());
  std::erase(text, '-');
  return text;
}

std::string key_of(std::string_view type, std::string_view topic) {
  std::string key{type};
  key += '\n';
  key += topic;
  return key;
}

// An answer's "id" as text: KuCoin echoes the id of a request as a string, whatever form it was sent in.
std::optional<std::string> id_text(const zt_core::json::Node& id) {
  if (!id.valid()) return std::nullopt;
  if (id.is_string()) return std::string{id.as_str()};
  if (id.kind() == zt_core::json::Kind::Uint) return std::to_string(id.as_uint());
  if (id.kind() == zt_core::json::Kind::Int) return std::to_string(id.as_int());
  return std::nullopt;
}

}  // namespace

struct MessageBuilderKucoin::Shared {
  explicit Shared(common::TokenClient token_client) : tokens{std::move(token_client)} {}

  common::TokenClient tokens;
  mutable std::mutex mutex;
  std::map<std::string, std::uint32_t> sent;  // the id of the last request per type and topic
  std::optional<std::string> server;          // the instance server of the last token
  std::optional<messages::HeartbeatCadence> cadence;  // that server's ping interval and time-out
};

zt_core::Result<std::string> stream_url(const KucoinBulletResponse& reply, std::string_view connect_id) {
  if (reply.data.instance_servers.empty())
    return zt_core::fail("Unable to parse bullet response from Kucoin: the reply names no instance server");
  // KuCoin's "?token=xxx&[connectId=xxxxx]" marks connectId as optional with its brackets: they are not sent.
  return reply.data.instance_servers.front().endpoint + "?token=" + reply.data.token + "&connectId=" +
         std::string{connect_id};
}

MessageBuilderKucoin::MessageBuilderKucoin(std::string api_key, std::string_view api_secret, std::string passphrase,
                                           API api, Environment environment, EndpointKind kind)
    : shared_{std::make_shared<Shared>(common::TokenClient{
          std::make_shared<const HeadersBuilderKucoin>(API::Spot, std::move(api_key), api_secret,
                                                       std::move(passphrase)),
          zt_core::domain::exchanges::common::ExchangeErrorHandler{
              get_api_name(API::Spot, kind), zt_core::domain::exchanges::entities::Exchange::KucoinSpot, false,
              make_error_hook()}})},
      environment_{environment},
      api_{api},
      kind_{kind} {}

std::string MessageBuilderKucoin::token_url() const {
  const std::string_view path =
      kind_ == EndpointKind::WebsocketPrivate ? "/api/v1/bullet-private" : "/api/v1/bullet-public";
  return zt_core::client::endpoint("https://" + std::string{base_url(api_, environment_, EndpointKind::Rest)}) +
         std::string{path};
}

std::optional<std::string> MessageBuilderKucoin::server() const {
  std::lock_guard lock{shared_->mutex};
  return shared_->server;
}

asio::awaitable<zt_core::Result<std::string>> MessageBuilderKucoin::build_endpoint() const {
  const std::shared_ptr<Shared> shared = shared_;  // the request outlives no copy of the builder
  auto asking = shared->tokens.send(zt_core::client::rest::common::HTTPMethod::POST, token_url());
  auto body = co_await std::move(asking);
  if (!body) co_return zt_core::fail("Unable to fetch bullet from Kucoin: " + body.error().to_string());
  // A reader error names the member that failed, never the body, which holds the token.
  auto reply = zt_core::json::from_str<KucoinBulletResponse>(*body);
  if (!reply) co_return zt_core::fail("Unable to parse bullet response from Kucoin: " + reply.error().to_string());
  auto url = stream_url(*reply, simple_uuid());
  if (!url) co_return zt_core::failed(url);
  {
    std::lock_guard lock{shared->mutex};
    const KucoinInstanceServer& server = reply->data.instance_servers.front();
    shared->server = server.endpoint;
    shared->cadence = messages::HeartbeatCadence{std::chrono::milliseconds{server.ping_interval},
                                                 std::chrono::milliseconds{server.ping_timeout}};
  }
  co_return zt_core::client::endpoint(*url);
}

std::optional<messages::HeartbeatCadence> MessageBuilderKucoin::heartbeat_cadence() const {
  std::lock_guard lock{shared_->mutex};
  return shared_->cadence;
}

Frame MessageBuilderKucoin::build_heartbeat() const {
  return Frame::text(zt_core::json::to_string(Value::object({{"id", std::to_string(random_id())}, {"type", "ping"}})));
}

Frame MessageBuilderKucoin::build_request(const messages::SubscriptionMessage& subscription, bool subscribe,
                                          std::uint32_t id) {
  Frame frame = Frame::text(zt_core::json::to_string(
      Value::object({{"id", static_cast<std::uint64_t>(id)},
                     {"privateChannel", subscription.params.contains("privateChannel")},
                     {"response", true},
                     {"topic", subscription.topic},
                     {"type", subscribe ? "subscribe" : "unsubscribe"}})));
  ZT_LOG_INFO(kLogTarget, "[build_request] Websocket subscription message {}", frame.payload);
  return frame;
}

std::uint32_t MessageBuilderKucoin::remember(std::string_view type, std::string_view topic) const {
  const std::uint32_t id = random_id();
  std::lock_guard lock{shared_->mutex};
  shared_->sent.insert_or_assign(key_of(type, topic), id);
  return id;
}

Frame MessageBuilderKucoin::build_subscription(const messages::SubscriptionMessage& subscription) const {
  return build_request(subscription, true, remember("subscribe", subscription.topic));
}

Frame MessageBuilderKucoin::build_unsubscription(const messages::SubscriptionMessage& subscription) const {
  return build_request(subscription, false, remember("unsubscribe", subscription.topic));
}

Confirmation MessageBuilderKucoin::verdict(std::string_view type, std::string_view topic, const Frame& frame) const {
  if (!frame.is_data()) return Confirmation::NotMine;
  auto doc = zt_core::json::Document::parse(std::string_view{frame.payload});
  if (!doc || !doc->root().is_object()) return Confirmation::NotMine;
  const zt_core::json::Node root = doc->root();
  const zt_core::json::Node answer = root.find("type");
  if (!answer.valid() || !answer.is_string()) return Confirmation::NotMine;
  const std::string_view kind = answer.as_str();
  if (kind != "ack" && kind != "error") return Confirmation::NotMine;  // welcome, pong, pushes
  const auto id = id_text(root.find("id"));
  if (!id) return Confirmation::NotMine;
  {
    std::lock_guard lock{shared_->mutex};
    const auto sent = shared_->sent.find(key_of(type, topic));
    if (sent == shared_->sent.end() || std::to_string(sent->second) != *id) return Confirmation::NotMine;
  }
  return kind == "ack" ? Confirmation::Confirmed : Confirmation::Refused;
}

Confirmation MessageBuilderKucoin::verify_subscription(const messages::SubscriptionMessage& subscription,
                                                       const Frame& frame) const {
  return verdict("subscribe", subscription.topic, frame);
}

Confirmation MessageBuilderKucoin::verify_unsubscription(const messages::SubscriptionMessage& subscription,
                                                         const Frame& frame) const {
  return verdict("unsubscribe", subscription.topic, frame);
}

}  // namespace zt_exchanges::kucoin::message_builder

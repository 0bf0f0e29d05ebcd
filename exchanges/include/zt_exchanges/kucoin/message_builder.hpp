// The frames of the KuCoin private streams (futures positions, spot balances) for the exchange websocket client.
// KuCoin has no login frame: every connection attempt asks for a short-lived token with a signed POST
// ("/api/v1/bullet-private") and connects to the first instance server it names, the token in the URL. The first
// frame of a connection is a ping. A subscription is confirmed by the "ack" of its own id and refused by an
// "error" of it; any other frame is not its answer.
//
//   MessageBuilderKucoin builder{key, secret, passphrase, API::LinearContract, Environment::Mainnet,
//                                EndpointKind::WebsocketPrivate};
//   builder.build_subscription({"/contract/positionAll", {}, {{"privateChannel", "true"}}});
//   // {"id":1234,"privateChannel":true,"response":true,"topic":"/contract/positionAll","type":"subscribe"}
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "zt_core/asio.hpp"
#include "zt_core/client/ws/frame.hpp"
#include "zt_core/client/ws/messages.hpp"
#include "zt_core/error.hpp"
#include "zt_core/json/describe.hpp"
#include "zt_exchanges/kucoin/api.hpp"

namespace zt_exchanges::kucoin::message_builder {

namespace messages = zt_core::client::ws::messages;
using zt_core::client::ws::Frame;

// The token reply: {"code", "data": {"token", "instanceServers": [{"endpoint", "encrypt", "protocol",
// "pingInterval", "pingTimeout"}]}}, in milliseconds. The token, the first server's endpoint and its ping cadence
// are used.
struct KucoinInstanceServer {
  std::string endpoint;
  bool encrypt = false;
  std::string protocol;
  std::int64_t ping_interval = 0;
  std::int64_t ping_timeout = 0;
};

struct KucoinBulletData {
  std::string token;
  std::vector<KucoinInstanceServer> instance_servers;
};

struct KucoinBulletResponse {
  std::string code;
  KucoinBulletData data;
};

// The stream URL of one token reply: endpoint + "?token=" + token + "&connectId=" + connect id (KuCoin's
// brackets around it only mark it optional). Fails when the reply names no instance server.
[[nodiscard]] zt_core::Result<std::string> stream_url(const KucoinBulletResponse& reply, std::string_view connect_id);

class MessageBuilderKucoin {
 public:
  // The token request goes to the REST host of `api` in `environment`, signed with the key; its error hook names
  // the spot market's private stream, whatever the market.
  MessageBuilderKucoin(std::string api_key, std::string_view api_secret, std::string passphrase, API api,
                       Environment environment, EndpointKind kind);

  // One token request per call, a fresh connect id each time. Fails ("Unable to fetch bullet from Kucoin: ...",
  // "Unable to parse bullet response from Kucoin: ...", or no instance server) without a URL: the attempt fails.
  [[nodiscard]] asio::awaitable<zt_core::Result<std::string>> build_endpoint() const;
  // {"id":"<random u32>","type":"ping"}: the token in the URL is the login.
  [[nodiscard]] Frame build_auth() const { return build_heartbeat(); }
  [[nodiscard]] Frame build_heartbeat() const;
  // KuCoin answers a ping with {"id":…,"type":"pong"} ("Ping"): only its messages prove a connection alive.
  [[nodiscard]] bool pings_in_messages() const noexcept { return true; }
  // The first server's "pingInterval" and "pingTimeout" of the last token granted; none before the first.
  [[nodiscard]] std::optional<messages::HeartbeatCadence> heartbeat_cadence() const;
  // KuCoin's limit on connections to its instance servers (kStreamConnections).
  [[nodiscard]] std::optional<zt_core::client::rest::RateLimit> connection_limit() const noexcept {
    return zt_core::client::rest::with_margin(kStreamConnections);
  }
  [[nodiscard]] Frame build_subscription(const messages::SubscriptionMessage& subscription) const;
  [[nodiscard]] Frame build_unsubscription(const messages::SubscriptionMessage& subscription) const;
  [[nodiscard]] messages::Confirmation verify_subscription(const messages::SubscriptionMessage& subscription,
                                                           const Frame& frame) const;
  [[nodiscard]] messages::Confirmation verify_unsubscription(const messages::SubscriptionMessage& subscription,
                                                             const Frame& frame) const;

  // The request frame with `id`: keys in byte order; "privateChannel" is true when the subscription's parameters
  // hold the key, whatever its value.
  [[nodiscard]] static Frame build_request(const messages::SubscriptionMessage& subscription, bool subscribe,
                                           std::uint32_t id);
  // The "https://host/api/v1/bullet-…" URL the token request goes to.
  [[nodiscard]] std::string token_url() const;
  // The instance server of the last token granted, without the token; none before the first.
  [[nodiscard]] std::optional<std::string> server() const;

  struct Shared;

 private:
  // Draws an id for a request of `topic` and remembers it, so that its answer can be told from others'.
  std::uint32_t remember(std::string_view type, std::string_view topic) const;
  messages::Confirmation verdict(std::string_view type, std::string_view topic, const Frame& frame) const;

  std::shared_ptr<Shared> shared_;  // the token client, the ids sent and the last server: shared by copies
  Environment environment_;
  API api_;
  EndpointKind kind_;
};

static_assert(messages::MessageBuilder<MessageBuilderKucoin> && messages::PingsInMessages<MessageBuilderKucoin> &&
              messages::NamesHeartbeat<MessageBuilderKucoin> && messages::PacesConnections<MessageBuilderKucoin>);

}  // namespace zt_exchanges::kucoin::message_builder

namespace zt_exchanges::kucoin {
using message_builder::MessageBuilderKucoin;
}

template <>
struct zt_core::json::Describe<zt_exchanges::kucoin::message_builder::KucoinInstanceServer> {
  using R = zt_exchanges::kucoin::message_builder::KucoinInstanceServer;
  static constexpr std::string_view name = "KucoinInstanceServer";
  static constexpr std::tuple fields{ZT_JSON_FIELD(R, endpoint), ZT_JSON_FIELD(R, encrypt), ZT_JSON_FIELD(R, protocol),
                                     ZT_JSON_FIELD(R, ping_interval, "pingInterval"),
                                     ZT_JSON_FIELD(R, ping_timeout, "pingTimeout")};
};

template <>
struct zt_core::json::Describe<zt_exchanges::kucoin::message_builder::KucoinBulletData> {
  using R = zt_exchanges::kucoin::message_builder::KucoinBulletData;
  static constexpr std::string_view name = "KucoinBulletData";
  static constexpr std::tuple fields{ZT_JSON_FIELD(R, token),
                                     ZT_JSON_FIELD(R, instance_servers, "instanceServers")};
};

template <>
struct zt_core::json::Describe<zt_exchanges::kucoin::message_builder::KucoinBulletResponse> {
  using R = zt_exchanges::kucoin::message_builder::KucoinBulletResponse;
  static constexpr std::string_view name = "KucoinBulletResponse";
  static constexpr std::tuple fields{ZT_JSON_FIELD(R, code), ZT_JSON_FIELD(R, data)};
};

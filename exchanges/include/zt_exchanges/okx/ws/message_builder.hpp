// The frames of OKX's v5 private stream for the exchange websocket client: the URL, the login sent after every
// connection, the subscribe and unsubscribe requests, the application ping, and which reply confirms or refuses a
// request. One builder serves every OKX market; the market only names the host table's row.
//
//   MessageBuilderOkx builder{Environment::Mainnet, key, secret, passphrase, API::LinearContract,
//                             EndpointKind::WebsocketPrivate};
//   builder.build_auth();  // {"args":[{"apiKey":…,"passphrase":…,"sign":…,"timestamp":"1711699200"}],"op":"login"}
//   builder.build_subscription({"positions", {}, {{"instType", "SWAP"}}});
//   // {"args":[{"channel":"positions","instType":"SWAP"}],"op":"subscribe"}
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "zt_core/asio.hpp"
#include "zt_core/client/ws/frame.hpp"
#include "zt_core/client/ws/messages.hpp"
#include "zt_core/crypto/mac.hpp"
#include "zt_core/error.hpp"
#include "zt_exchanges/okx/api.hpp"

namespace zt_exchanges::okx::message_builder {

namespace messages = zt_core::client::ws::messages;
using zt_core::client::ws::Frame;

inline constexpr std::string_view kLogTarget = "zt_exchanges::okx::message_builder";

// The login signature: Base64 HMAC-SHA256 of the Unix seconds followed by "GET/users/self/verify".
[[nodiscard]] zt_core::Result<std::string> login_signature(const zt_core::crypto::Mac& mac, std::uint64_t time_s);

// The argument object of a request: "channel" is the topic, then every parameter (a "channel" parameter wins).
[[nodiscard]] std::map<std::string, std::string> request_arg(const messages::SubscriptionMessage& subscription);

class MessageBuilderOkx {
 public:
  // Keeps the key and the passphrase, and a signing key made from the secret; the secret text itself is not kept.
  MessageBuilderOkx(Environment environment, std::string api_key, std::string_view api_secret,
                    std::string passphrase, API api, EndpointKind kind);

  // "wss://" and the host table's entry (through the endpoint overrides), resolved once at construction; Testnet
  // has none on OKX and fails.
  [[nodiscard]] asio::awaitable<zt_core::Result<std::string>> build_endpoint() const;
  [[nodiscard]] zt_core::Result<std::string> endpoint() const;
  // Signed with the clock of each call: every connection logs in with a fresh timestamp.
  [[nodiscard]] Frame build_auth() const;
  [[nodiscard]] Frame build_auth_at(std::uint64_t time_s) const;
  [[nodiscard]] Frame build_subscription(const messages::SubscriptionMessage& subscription) const;
  [[nodiscard]] Frame build_unsubscription(const messages::SubscriptionMessage& subscription) const;
  // The text "ping" (OKX answers "pong").
  [[nodiscard]] Frame build_heartbeat() const;
  // OKX asks for "ping" whenever nothing came for under 30 s and, without its "pong" in time, for a new connection
  // ("Overview", WebSocket, Connect): only its messages prove a connection alive.
  [[nodiscard]] bool pings_in_messages() const noexcept { return true; }
  // OKX answers a request with {"event":"subscribe","arg":{…}}, naming the request's argument back: that reply
  // confirms. {"event":"error",…} names no request and refuses the pending one (the framework sends it again,
  // which also mends a request that reached OKX before the login). Pushes, the login reply and pongs are not the
  // answer. The same for unsubscribe.
  [[nodiscard]] messages::Confirmation verify_subscription(const messages::SubscriptionMessage& subscription,
                                                           const Frame& frame) const;
  [[nodiscard]] messages::Confirmation verify_unsubscription(const messages::SubscriptionMessage& subscription,
                                                             const Frame& frame) const;
  // Every connection logs in. OKX answers {"event":"login","code":"0",…} when it accepts the login and
  // {"event":"error","code":"60009",…} (or another 60xxx code) when it does not.
  [[nodiscard]] bool logs_in() const noexcept { return true; }
  [[nodiscard]] messages::Confirmation verify_auth(const Frame& frame) const;
  // OKX's limit on connections to its stream hosts (kStreamConnections).
  [[nodiscard]] std::optional<zt_core::client::rest::RateLimit> connection_limit() const noexcept {
    return zt_core::client::rest::with_margin(kStreamConnections);
  }

  // The request frame, logged at info level.
  [[nodiscard]] static Frame build_message(const messages::SubscriptionMessage& subscription, bool subscribe);

 private:
  std::string endpoint_;  // empty when the environment has no stream: endpoint_error_ says why
  std::string endpoint_error_;
  std::string api_key_;
  zt_core::crypto::Mac hmac_key_;  // keyed once with the secret; no text form
  std::string passphrase_;
};

static_assert(messages::MessageBuilder<MessageBuilderOkx> && messages::LogsIn<MessageBuilderOkx> &&
              messages::PingsInMessages<MessageBuilderOkx> && messages::PacesConnections<MessageBuilderOkx>);

}  // namespace zt_exchanges::okx::message_builder

// What a connector hands the exchange websocket client: the subscriptions it asks for, and the MessageBuilder
// that turns them into its exchange's frames and reads the exchange's replies. The client knows no wire format.
//
//   struct Builder {
//     asio::awaitable<Result<std::string>> build_endpoint() const;          // a fresh URL per attempt
//     Frame build_auth() const;  Frame build_heartbeat() const;
//     Frame build_subscription(const SubscriptionMessage&) const;  ... build_unsubscription
//     Confirmation verify_subscription(const SubscriptionMessage&, const Frame&) const;  ... verify_unsubscription
//     bool logs_in() const;  Confirmation verify_auth(const Frame&) const;  // only where the exchange has a login
//   };
#pragma once

#include <chrono>
#include <concepts>
#include <cstddef>
#include <map>
#include <optional>
#include <string>

#include "zt_core/asio.hpp"
#include "zt_core/client/rest/rate_limit.hpp"
#include "zt_core/client/ws/frame.hpp"
#include "zt_core/domain/exchanges/entities/currency_pair.hpp"
#include "zt_core/error.hpp"

namespace zt_core::client::ws::messages {

using domain::exchanges::entities::CurrencyPair;

// One subscription before any wire format. Log lines and errors name it by its topic.
struct SubscriptionMessage {
  std::string topic;
  CurrencyPair currency_pair;
  std::map<std::string, std::string> params;  // further parameters for the builder, sorted by key

  bool operator==(const SubscriptionMessage&) const = default;
  // SubscriptionMessage { topic: "…", currency_pair: CurrencyPair { base: "…", quote: "…" }, params: {"k": "v"} }
  [[nodiscard]] std::string debug() const;
};

// Every field, under a key drawn at random once per process, so that what a peer sends cannot choose the
// buckets (and no output may depend on the set's order).
struct SubscriptionMessageHash {
  [[nodiscard]] std::size_t operator()(const SubscriptionMessage& message) const noexcept;
};

// What an incoming frame says about one request.
enum class Confirmation : unsigned char {
  NotMine,    // another topic's reply, a data frame, a heartbeat reply: keep waiting
  Confirmed,  // the exchange accepted this request
  Refused,    // the exchange answered this request with an error
};

// The hooks of one exchange market. The client shares one builder between its tasks and its operations, which
// call these from several threads at once: each must be safe to call concurrently on a const builder.
// build_endpoint runs at the start of every connection attempt, so it may fetch a short-lived listen key or
// token; a failure counts as a failed attempt. build_auth gives the first frame of every connection (a builder
// without a login step returns a harmless frame, such as its heartbeat or a ping).
template <class MB>
concept MessageBuilder =
    std::move_constructible<MB> && requires(const MB& builder, const SubscriptionMessage& message, const Frame& frame) {
      { builder.build_endpoint() } -> std::same_as<asio::awaitable<Result<std::string>>>;
      { builder.build_auth() } -> std::convertible_to<Frame>;
      { builder.build_subscription(message) } -> std::convertible_to<Frame>;
      { builder.build_unsubscription(message) } -> std::convertible_to<Frame>;
      { builder.build_heartbeat() } -> std::convertible_to<Frame>;
      { builder.verify_subscription(message, frame) } -> std::same_as<Confirmation>;
      { builder.verify_unsubscription(message, frame) } -> std::same_as<Confirmation>;
    };

// A builder whose exchange answers the login: each connection sends build_auth() first and counts as made only
// once verify_auth has confirmed a frame; one it refuses, or silence, is a failed attempt, retried as a failed
// connect is. Frames before the answer are not the login's business (NotMine) and are passed over. logs_in()
// false for one builder (no key to log in with): its connections wait for nothing. A builder without these
// hooks never waits for a login either.
template <class MB>
concept LogsIn = requires(const MB& builder, const Frame& frame) {
  { builder.logs_in() } -> std::same_as<bool>;
  { builder.verify_auth(frame) } -> std::same_as<Confirmation>;
};

// A builder whose heartbeat frame is an application ping that the exchange answers with a message of its own (OKX
// "ping" and "pong", Gate.io "futures.ping" and "futures.pong", KuCoin's "ping" and "pong"), and whose exchange
// documents a connection without that answer as one to leave: pings_in_messages() true, and only messages prove
// such a connection alive. A websocket pong shows a socket layer that answers, not an application that does, so a
// missing application pong counts as silence.
template <class MB>
concept PingsInMessages = requires(const MB& builder) {
  { builder.pings_in_messages() } -> std::same_as<bool>;
};

// The heartbeat an exchange asks of one connection: a ping every `interval`, answered within `timeout`.
struct HeartbeatCadence {
  std::chrono::milliseconds interval{};
  std::chrono::milliseconds timeout{};
};

// A builder whose exchange names the cadence with each connection's endpoint (KuCoin's token answer gives
// "pingInterval" and "pingTimeout"): read once the connection is made, it replaces the heartbeat period, and the
// connection is taken for lost after interval + timeout without a message. Nothing: the settings stand.
template <class MB>
concept NamesHeartbeat = requires(const MB& builder) {
  { builder.heartbeat_cadence() } -> std::same_as<std::optional<HeartbeatCadence>>;
};

// A builder whose exchange can leave a connection open that carries nothing more (a lapsed listen key): for such
// a frame reconnect_reason names why, and the client replaces the connection as after a loss, the frame still
// going to the listeners. Runs on every incoming data frame: it must be cheap.
template <class MB>
concept ReconnectsOn = requires(const MB& builder, const Frame& frame) {
  { builder.reconnect_reason(frame) } -> std::same_as<std::optional<std::string>>;
};

// A builder whose exchange limits the connections to its stream host from one address: connection_limit() is that
// figure, from the venue's table (nullopt: none for this builder's host), and every attempt of the client waits for
// its turn within it, shared with every other stream of the process to that host.
template <class MB>
concept PacesConnections = requires(const MB& builder) {
  { builder.connection_limit() } -> std::same_as<std::optional<rest::RateLimit>>;
};

}  // namespace zt_core::client::ws::messages

// What every Binance user-data stream shares: the message builder whose endpoint is the stream URL ending in a
// listen key, asked afresh with POST <listen-key path> (API-key header only) on every connection attempt, and
// the task that keeps the key alive. The stream takes no login or subscription frame, so every frame the
// builder makes is an empty ping. Neither the API key nor a listen key ever reaches a log line.
//
//   ListenKeyBuilder builder{key, "https://fapi.binance.com/fapi/v1/listenKey", "wss://fstream.binance.com/ws",
//                            "binance-linear_contract-websocket-private", kLogTarget};
//   auto url = co_await builder.build_endpoint();   // "wss://fstream.binance.com/ws/<listen key>"
//   auto renewal = zt_core::spawn(renew_listen_key(builder, 1800s, 60s, client.reconnector()), "listen key renewal");
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "zt_core/asio.hpp"
#include "zt_core/cache/cache.hpp"
#include "zt_core/client/ws/error.hpp"
#include "zt_core/client/ws/frame.hpp"
#include "zt_core/client/ws/messages.hpp"
#include "zt_core/client/ws/models.hpp"
#include "zt_core/domain/exchanges/entities/exchange.hpp"
#include "zt_core/error.hpp"

namespace zt_exchanges::client::listener {
struct StreamConfig;
class SharedStream;
}  // namespace zt_exchanges::client::listener

namespace zt_exchanges::binance::user_stream {

// Binance lets a listen key lapse an hour after the last request for it.
inline constexpr std::chrono::seconds kListenKeyRenewal{1800};
// A renewal that failed in passing (a time-out, a 5xx) is tried again this soon, well before the key's hour runs
// out, and again at this pace until it goes through.
inline constexpr std::chrono::seconds kListenKeyRetry{60};
// The least time between two position requests of one futures or options stream. Binance weighs GET positionRisk
// 5 against 2,400 a minute per IP ("General Info", Limits; "Position Information V2"), and GET /eapi/v1/position 5
// too ("Option Position Information"): one request per 250 ms takes 1,200 a minute at most, whatever the push
// rate, and leaves the rest to the account's orders.
inline constexpr std::chrono::milliseconds kPositionRequestSpacing{250};

// What a private stream client built on a user-data stream is created with.
struct Config {
  std::optional<std::string> client_id;  // absent: the client's own default name
  zt_core::cache::SharedCache cache;
  std::string api_key;
  std::string api_secret;
  zt_core::domain::exchanges::entities::Environment environment =
      zt_core::domain::exchanges::entities::Environment::Mainnet;
  zt_core::client::ws::models::ReconnectOptions reconnect_options{};
  zt_core::client::ws::models::SubscriptionSettings subscription_settings{};
  std::optional<zt_core::client::ws::models::HeartbeatSettings> heartbeat_settings;
  std::chrono::steady_clock::duration listen_key_renewal = kListenKeyRenewal;
  std::chrono::steady_clock::duration listen_key_retry = kListenKeyRetry;
  // For the streams that answer an account update with a position request.
  std::chrono::steady_clock::duration position_request_spacing = kPositionRequestSpacing;
};

// The listener factories' record as a client's own configuration, renewing the listen key every
// kListenKeyRenewal.
[[nodiscard]] Config config_of(zt_exchanges::client::listener::StreamConfig config);

class ListenKeyBuilder {
 public:
  // `listen_key_url` is the absolute URL of the listen-key route, `endpoint` the stream base the key is appended
  // to. Failures are logged under `log_target`, tagged with `client_id`.
  ListenKeyBuilder(std::string api_key, std::string listen_key_url, std::string endpoint, std::string client_id,
                   std::string_view log_target);

  // The stream URL with a freshly requested listen key. Fails, instead of handing back text in place of a URL,
  // when the request fails, Binance refuses it, or its reply holds no non-empty "listenKey" string; the
  // websocket client then counts a failed connection attempt.
  [[nodiscard]] asio::awaitable<zt_core::Result<std::string>> build_endpoint() const;
  [[nodiscard]] zt_core::client::ws::Frame build_auth() const { return zt_core::client::ws::Frame::ping(); }
  [[nodiscard]] zt_core::client::ws::Frame build_subscription(
      const zt_core::client::ws::messages::SubscriptionMessage&) const {
    return zt_core::client::ws::Frame::ping();
  }
  [[nodiscard]] zt_core::client::ws::Frame build_unsubscription(
      const zt_core::client::ws::messages::SubscriptionMessage&) const {
    return zt_core::client::ws::Frame::ping();
  }
  [[nodiscard]] zt_core::client::ws::Frame build_heartbeat() const { return zt_core::client::ws::Frame::ping(); }
  // Nothing on these streams is a subscription answer: they take no subscription.
  [[nodiscard]] zt_core::client::ws::messages::Confirmation verify_subscription(
      const zt_core::client::ws::messages::SubscriptionMessage&, const zt_core::client::ws::Frame&) const;
  [[nodiscard]] zt_core::client::ws::messages::Confirmation verify_unsubscription(
      const zt_core::client::ws::messages::SubscriptionMessage&, const zt_core::client::ws::Frame&) const;
  // Binance's "listenKeyExpired" event: no further event comes until a new key is used, so the connection is
  // replaced (its endpoint asking for a key again). Every other frame: nothing.
  [[nodiscard]] std::optional<std::string> reconnect_reason(const zt_core::client::ws::Frame& frame) const;

  // Requests the listen key again, which keeps an active key alive (Binance answers with the account's active
  // key). True, with a warning, when the key granted is not the last connection's, or when Binance answers that
  // the key does not exist (-1125): that one has lapsed. Fails as build_endpoint does otherwise.
  [[nodiscard]] asio::awaitable<zt_core::Result<bool>> renew() const;

  struct Shared;

 private:
  [[nodiscard]] asio::awaitable<zt_core::Result<std::string>> request_key() const;

  std::shared_ptr<const Shared> shared_;  // copies share the HTTP client and the key in use
};

// Renews the listen key every `period` so that the open stream's key does not lapse, and calls `reconnect` at once
// when the renewal finds the connection's key lapsed (another key granted, or -1125). A failed renewal is logged
// by the builder and tried again after `retry` (at most `period`). Runs until its task is cancelled.
asio::awaitable<void> renew_listen_key(ListenKeyBuilder builder, std::chrono::steady_clock::duration period,
                                       std::chrono::steady_clock::duration retry, std::function<void()> reconnect);

// Connects a user-data stream over `builder` and starts renewing its listen key every `renewal`. The stream is
// shared by the client that opened it and by every listener task, so it lives while any of them holds it; the
// renewal ends with it. Binance ends every connection after 24 hours with a close frame: the stream reconnects
// after it as after a loss. A lapsed key ("listenKeyExpired", or a renewal granted another key) reconnects with
// a new one.
[[nodiscard]] asio::awaitable<
    zt_core::Result<std::shared_ptr<client::listener::SharedStream>, zt_core::client::ws::ExchangeClientError>>
open_stream(std::string name, ListenKeyBuilder builder, zt_core::client::ws::models::ReconnectOptions reconnect_options,
            zt_core::client::ws::models::SubscriptionSettings subscription_settings,
            std::optional<zt_core::client::ws::models::HeartbeatSettings> heartbeat_settings,
            std::chrono::steady_clock::duration renewal,
            std::chrono::steady_clock::duration renewal_retry = kListenKeyRetry);

}  // namespace zt_exchanges::binance::user_stream

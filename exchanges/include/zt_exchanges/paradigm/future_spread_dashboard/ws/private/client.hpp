// The private stream client of Paradigm's future-spread dashboard: one self-reconnecting connection to
// "/v1/fs" with the API key in its query, opened and kept alive by JSON-RPC heartbeats. Paradigm streams no
// positions this system reads, so the position stream it hands out has ended from the start; the client never
// subscribes.
//
//   auto client = co_await paradigm::future_spread_dashboard::ws::private_::client::Client::create(config);
//   auto positions = co_await (*client)->listen_unified_positions();   // recv() reports the end at once
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "zt_core/cache/cache.hpp"
#include "zt_core/client/ws/models.hpp"
#include "zt_core/domain/exchanges/common.hpp"
#include "zt_core/domain/exchanges/entities/credentials.hpp"
#include "zt_core/domain/exchanges/position_aggregator.hpp"
#include "zt_exchanges/client/listener.hpp"

namespace zt_exchanges::paradigm::future_spread_dashboard::ws::private_::client {

namespace entities = zt_core::domain::exchanges::entities;
namespace wsm = zt_core::client::ws::models;
using zt_core::Result;
using zt_core::domain::exchanges::common::WebsocketError;

// What a client is built from; the unified position listener fills it from the trader's settings.
struct WsClientConfig {
  wsm::SubscriptionSettings subscription{};
  std::optional<wsm::HeartbeatSettings> heartbeat;  // absent: no heartbeat task
  wsm::ReconnectOptions reconnect{};
  zt_core::cache::SharedCache cache;                // not used: the stream needs no instruments
  std::string api_key;
  std::string api_secret;                           // not used: Paradigm's stream signs nothing
  std::optional<std::string> client_id;             // absent: "paradigm-future_spread_dashboard-websocket-private"
  entities::Environment environment = entities::Environment::Mainnet;
};

// "wss://<host>/v1/fs?api-key=<key, percent-encoded>&cancel_on_disconnect=false", through the endpoint
// overrides. Demo has no host.
[[nodiscard]] Result<std::string> endpoint_of(entities::Environment environment, std::string_view api_key);

class Client final : public zt_core::domain::exchanges::position_aggregator::UnifiedPositionListener {
 public:
  // Connects (and authenticates with the heartbeat frame). Errors: Demo (InitialBaseUrl), a connection that
  // cannot be made (WebsocketClient).
  [[nodiscard]] static asio::awaitable<Result<std::unique_ptr<Client>, WebsocketError>> create(WsClientConfig config);
  // The listener factory's row.
  [[nodiscard]] static asio::awaitable<Result<std::unique_ptr<Client>, WebsocketError>> create(
      zt_exchanges::client::listener::StreamConfig config);

  Client(std::string client_id, std::string endpoint, std::shared_ptr<zt_exchanges::client::listener::SharedStream> stream)
      : client_id_{std::move(client_id)}, endpoint_{std::move(endpoint)}, stream_{std::move(stream)} {}

  // The stream's URL without its query, so without the key: "wss://<host>/v1/fs".
  asio::awaitable<Result<std::string>> base_url() const override;
  std::string client_id() const override { return client_id_; }
  entities::Exchange exchange() const override { return entities::Exchange::ParadigmFutureSpreadDashboard; }
  // "Client { endpoint: "wss://<host>/v1/fs?api-key=***&cancel_on_disconnect=***" }": never the key.
  std::string debug() const override;
  // A receiver whose first receive reports the end of the stream; the connection is not touched.
  asio::awaitable<Result<zt_core::sync::mpsc::Receiver<std::vector<entities::UnifiedPosition>>>>
  listen_unified_positions() const override;

 private:
  std::string client_id_;
  std::string endpoint_;
  std::shared_ptr<zt_exchanges::client::listener::SharedStream> stream_;  // keeps the connection up
};

}  // namespace zt_exchanges::paradigm::future_spread_dashboard::ws::private_::client

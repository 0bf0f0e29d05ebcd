// The private stream of a Binance options account: the user-data stream opened with a listen key (asked afresh
// on every connection and renewed every `listen_key_renewal` while the connection is wanted), the options REST
// client for its instruments and positions, and the two position listeners. `listen_positions` hands on the
// position lists of the account updates as Binance sends them; `listen_unified_positions` takes each such update
// as a signal, fetches the account's positions over REST and hands on the open ones as unified records.
//
//   auto client = co_await Client::create({.cache = cache, .api_key = key, .api_secret = secret});
//   auto positions = co_await (*client)->listen_unified_positions();
//   while (auto list = co_await positions->recv()) ...
//
// A listener's tasks hold the connection, not the client: the caller may drop the client once it has its
// receiver. The connection, and the renewal of its listen key, end when the client and every listener are gone.
#pragma once

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "zt_core/cache/cache.hpp"
#include "zt_core/domain/exchanges/entities/exchange.hpp"
#include "zt_core/domain/exchanges/position_aggregator.hpp"
#include "zt_core/domain/exchanges/traits.hpp"
#include "zt_exchanges/binance/option/rest/client.hpp"
#include "zt_exchanges/binance/option/ws/private/message_builder.hpp"
#include "zt_exchanges/binance/option/ws/private/models.hpp"
#include "zt_exchanges/binance/user_stream.hpp"
#include "zt_exchanges/client/listener.hpp"

namespace zt_exchanges::binance::option::ws::private_::client {

namespace entities = zt_core::domain::exchanges::entities;
namespace ws = zt_core::client::ws;
using message_builder::MessageBuilderBinanceOptionPrivate;
using zt_core::Result;

inline constexpr std::string_view kPositionTarget = "zt_exchanges::binance::option::ws::private::position_listener";
inline constexpr std::string_view kUnifiedTarget =
    "zt_exchanges::binance::option::ws::private::unified_position_listener";

// client_id absent: "binance-option-websocket-private".
using Config = user_stream::Config;

using PositionList = std::vector<models::PositionInfoUpdate>;

class Client final : public zt_core::domain::exchanges::position_aggregator::UnifiedPositionListener,
                     public zt_core::domain::exchanges::traits::PositionListener<PositionList> {
 public:
  // Connects the stream, builds the options REST client and starts the listen-key renewal. Fails for the Testnet and Demo environments (Binance has no options test network), a stream that
  // cannot be connected, or a REST client that cannot be built.
  [[nodiscard]] static asio::awaitable<Result<std::unique_ptr<Client>>> create(Config config);
  // The same from the listener factory's arguments (the factory's position listener for Binance options).
  using WebsocketError = zt_core::domain::exchanges::common::WebsocketError;
  [[nodiscard]] static asio::awaitable<Result<std::unique_ptr<Client>, WebsocketError>> create(
      zt_exchanges::client::listener::StreamConfig config);

  asio::awaitable<Result<std::string>> base_url() const override;
  std::string client_id() const override { return client_id_; }
  entities::Exchange exchange() const override { return entities::Exchange::BinanceOption; }
  // "Client { endpoint: "wss://…/eoptions/ws" }": no key, no listen key.
  std::string debug() const override;

  asio::awaitable<Result<zt_core::sync::mpsc::Receiver<PositionList>>> listen_positions() const override;
  asio::awaitable<Result<zt_core::sync::mpsc::Receiver<std::vector<entities::UnifiedPosition>>>>
  listen_unified_positions() const override;

  [[nodiscard]] const std::shared_ptr<const rest::Client>& rest_client() const noexcept { return rest_client_; }

 private:
  struct Private {};

 public:
  Client(Private, std::string client_id, std::string endpoint,
         std::shared_ptr<zt_exchanges::client::listener::SharedStream> stream,
         std::shared_ptr<const rest::Client> rest_client, std::chrono::steady_clock::duration position_request_spacing);

 private:
  std::string client_id_;
  std::string endpoint_;
  // The connection with its listen-key renewal; every listener task holds it too.
  std::shared_ptr<zt_exchanges::client::listener::SharedStream> stream_;
  std::shared_ptr<const rest::Client> rest_client_;
  // The least time between two GET /eapi/v1/position of the unified listener (weight 5 each).
  std::chrono::steady_clock::duration position_request_spacing_;
};

}  // namespace zt_exchanges::binance::option::ws::private_::client

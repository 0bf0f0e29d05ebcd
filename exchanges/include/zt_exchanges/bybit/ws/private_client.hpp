// The Bybit v5 private stream clients of the four markets: one authenticated, self-reconnecting connection to
// "/v5/private" with the market's instrument table, and the position and wallet listeners on it. One template
// over the market table below; the clients are the markets' aliases at the end of this file.
//
//   auto client = co_await bybit::linear::ws::private_::client::Client::create(std::move(config));
//   auto positions = co_await (*client)->listen_unified_positions();
//   while (auto list = co_await positions->recv()) ...
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include "zt_core/cache/cache.hpp"
#include "zt_core/client/ws/models.hpp"
#include "zt_core/domain/exchanges/common.hpp"
#include "zt_core/domain/exchanges/entities/exchange.hpp"
#include "zt_core/domain/exchanges/position_aggregator.hpp"
#include "zt_core/domain/exchanges/traits.hpp"
#include "zt_core/json/records.hpp"
#include "zt_exchanges/bybit/api.hpp"
#include "zt_exchanges/bybit/models/balance.hpp"
#include "zt_exchanges/bybit/models/position.hpp"
#include "zt_exchanges/bybit/models/response.hpp"
#include "zt_exchanges/bybit/ws/message_builder.hpp"
#include "zt_exchanges/client/listener.hpp"
#include "zt_exchanges/common/symbol_info.hpp"
#include "zt_exchanges/common/unconverted.hpp"

namespace zt_exchanges::bybit::ws::private_ {

namespace entities = zt_core::domain::exchanges::entities;
namespace wsm = zt_core::client::ws::models;
using zt_core::Result;
using zt_core::domain::exchanges::common::WebsocketError;
template <class T>
using Receiver = zt_core::sync::mpsc::Receiver<T>;

enum class Market : std::uint8_t { Linear, Spot, Inverse, Option };

struct MarketRow {
  API api;
  entities::Exchange exchange;
  std::string_view module;             // the market's module: the prefix of its log targets
  bool positions;                      // a spot account holds balances only
  std::string_view category;           // position records kept: those of this "category" ...
  bool keeps_uncategorised;            // ... and, on linear, those without one
};

inline constexpr std::array<MarketRow, 4> kMarkets{{
    {API::LinearV5, entities::Exchange::BybitLinear, "zt_exchanges::bybit::linear::ws", true, "linear", true},
    {API::SpotV5, entities::Exchange::BybitSpot, "zt_exchanges::bybit::spot::ws", false, "spot", false},
    {API::InverseV5, entities::Exchange::BybitInverse, "zt_exchanges::bybit::inverse::ws", true, "inverse", false},
    {API::OptionV5, entities::Exchange::BybitOption, "zt_exchanges::bybit::option::ws", true, "option", false},
}};

[[nodiscard]] constexpr const MarketRow& row(Market market) { return kMarkets[static_cast<std::size_t>(market)]; }

// Read record by record: a record that does not read stays in its list's `unread`.
using PositionFrame = models::PrivateWsResponse<zt_core::json::Records<models::Position>>;
using WalletFrame = models::PrivateWsResponse<zt_core::json::Records<models::GetBalanceFullData>>;

// What a client is built from; the unified listeners fill it from the trader's settings (StreamConfig).
struct WsClientConfig {
  wsm::SubscriptionSettings subscription{};
  std::optional<wsm::HeartbeatSettings> heartbeat;  // absent: no heartbeat task
  wsm::ReconnectOptions reconnect{};
  zt_core::cache::SharedCache cache;                // the instrument cache the market's REST client fills
  std::string api_key;
  std::string api_secret;
  std::optional<std::string> client_id;             // absent: "bybit-<api>-websocket-private"
  entities::Environment environment = entities::Environment::Mainnet;
};

// The frame readers. A frame is a market's position push when its topic is "position" (or "position.<…>") and
// it reads as the envelope; only the market's records stay, and a push left without one gives nothing. A wallet
// push likewise, with every record kept and nothing for an empty one. A record that does not read stays in the
// list's `unread` (its place and first failing field), the rest kept; so does a coin of an account record, in its
// account's `coin.unread`, the account kept with its other coins: the unified listeners warn of each and list it
// left out. Replies, other topics and unreadable frames give nothing.
[[nodiscard]] std::optional<PositionFrame> read_position_frame(const zt_core::client::ws::Frame& frame, Market market);
[[nodiscard]] std::optional<WalletFrame> read_wallet_frame(const zt_core::client::ws::Frame& frame);

// A connected client's parts, shared by its listeners.
struct ClientState {
  Market market = Market::Linear;
  std::string client_id;
  std::string endpoint;
  std::shared_ptr<client::listener::SharedStream> ws_client;
  common::SymbolInfoMap unified_symbol_info;
  // The market's REST reads of what the listeners stream: Bybit sends no state when a topic is subscribed, so a
  // reconnected listener reads it back (positions: none on spot). Each read is read record by record and leaves
  // out what does not read (through the listener's first skipper) or convert (its second), so that it warns of a
  // contract or coin once, not at every read; the read-back spares what it left out, by its symbol and side.
  std::function<client::listener::ReadBack<entities::UnifiedPosition>(common::Unconverted, common::Unconverted)>
      read_positions;
  std::function<client::listener::ReadBack<entities::UnifiedBalance>(common::Unconverted, common::Unconverted)>
      read_wallet;
};

// Connects, then loads the market's instruments through its REST client (cache first), which the listeners keep
// for their read-backs. Errors: the Demo
// environment (InitialBaseUrl), a connection that cannot be made (WebsocketClient), instruments that cannot be
// loaded (Unknown). A server's close frame is followed by a reconnection, as a lost connection is.
[[nodiscard]] asio::awaitable<Result<ClientState, WebsocketError>> connect(Market market, WsClientConfig config);
// The framework's settings from the listener factory's record.
[[nodiscard]] WsClientConfig config_of(client::listener::StreamConfig config);

[[nodiscard]] asio::awaitable<Result<Receiver<PositionFrame>>> listen_positions(const ClientState& state);
[[nodiscard]] asio::awaitable<Result<Receiver<WalletFrame>>> listen_wallet(const ClientState& state);
[[nodiscard]] asio::awaitable<Result<Receiver<std::vector<entities::UnifiedPosition>>>> listen_unified_positions(
    const ClientState& state);
[[nodiscard]] asio::awaitable<Result<Receiver<std::vector<entities::UnifiedBalance>>>> listen_unified_wallet(
    const ClientState& state);

// The position listeners of a market whose accounts hold positions; CRTP over the client for its state.
template <class Derived>
class PositionStreams : public zt_core::domain::exchanges::position_aggregator::UnifiedPositionListener,
                        public zt_core::domain::exchanges::traits::PositionListener<PositionFrame> {
 public:
  asio::awaitable<Result<Receiver<PositionFrame>>> listen_positions() const override {
    return private_::listen_positions(static_cast<const Derived&>(*this).state());
  }
  asio::awaitable<Result<Receiver<std::vector<entities::UnifiedPosition>>>> listen_unified_positions()
      const override {
    return private_::listen_unified_positions(static_cast<const Derived&>(*this).state());
  }
};

struct NoPositionStreams {};

template <Market M>
class Client final : public std::conditional_t<row(M).positions, PositionStreams<Client<M>>, NoPositionStreams>,
                     public zt_core::domain::exchanges::wallet_aggregator::UnifiedWalletListener,
                     public zt_core::domain::exchanges::traits::WalletListener<WalletFrame> {
 public:
  [[nodiscard]] static asio::awaitable<Result<std::unique_ptr<Client>, WebsocketError>> create(
      WsClientConfig config) {
    auto connecting = connect(M, std::move(config));  // awaited by name: see connect()
    auto state = co_await std::move(connecting);
    if (!state) co_return std::unexpected(std::move(state.error()));
    co_return std::make_unique<Client>(std::move(*state));
  }
  // The listener factories' row (see client/listeners.cpp).
  [[nodiscard]] static asio::awaitable<Result<std::unique_ptr<Client>, WebsocketError>> create(
      client::listener::StreamConfig config) {
    return create(config_of(std::move(config)));
  }

  explicit Client(ClientState state) : state_{std::move(state)} {}

  asio::awaitable<Result<std::string>> base_url() const override { co_return state_.endpoint; }
  std::string client_id() const override { return state_.client_id; }
  entities::Exchange exchange() const override { return row(M).exchange; }
  // "Client { endpoint: "wss://…/v5/private" }": never a key.
  std::string debug() const override { return "Client { endpoint: \"" + state_.endpoint + "\" }"; }

  asio::awaitable<Result<Receiver<WalletFrame>>> listen_wallet() const override {
    return private_::listen_wallet(state_);
  }
  asio::awaitable<Result<Receiver<std::vector<entities::UnifiedBalance>>>> listen_unified_wallet() const override {
    return private_::listen_unified_wallet(state_);
  }

  [[nodiscard]] const ClientState& state() const noexcept { return state_; }

 private:
  ClientState state_;
};

}  // namespace zt_exchanges::bybit::ws::private_

namespace zt_exchanges::bybit::linear::ws::private_::client {
using Client = bybit::ws::private_::Client<bybit::ws::private_::Market::Linear>;
}
namespace zt_exchanges::bybit::spot::ws::private_::client {
using Client = bybit::ws::private_::Client<bybit::ws::private_::Market::Spot>;
}
namespace zt_exchanges::bybit::inverse::ws::private_::client {
using Client = bybit::ws::private_::Client<bybit::ws::private_::Market::Inverse>;
}
namespace zt_exchanges::bybit::option::ws::private_::client {
using Client = bybit::ws::private_::Client<bybit::ws::private_::Market::Option>;
}

// The KuCoin private stream clients: USDT-margined futures positions, coin-margined futures positions and spot
// balances, each over a self-reconnecting connection whose every attempt begins with a token request
// (MessageBuilderKucoin). One template over the market table; the clients are the markets' aliases at the end.
//
//   auto client = co_await kucoin::linear::ws::private_::client::Client::create(std::move(stream_config));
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

#include "zt_core/domain/exchanges/common.hpp"
#include "zt_core/domain/exchanges/position_aggregator.hpp"
#include "zt_core/domain/exchanges/traits.hpp"
#include "zt_exchanges/client/listener.hpp"
#include "zt_exchanges/common/symbol_info.hpp"
#include "zt_exchanges/kucoin/api.hpp"
#include "zt_exchanges/kucoin/ws/models.hpp"

namespace zt_exchanges::kucoin::ws::private_ {

namespace entities = zt_core::domain::exchanges::entities;
using zt_core::Result;
using zt_core::domain::exchanges::common::WebsocketError;
template <class T>
using Receiver = zt_core::sync::mpsc::Receiver<T>;

enum class Market : std::uint8_t { Linear, Inverse, Spot };

struct MarketRow {
  API api;
  entities::Exchange exchange;
  std::string_view module;  // the prefix of the log targets
};

inline constexpr std::array<MarketRow, 3> kMarkets{{
    {API::LinearContract, entities::Exchange::KucoinLinear, "zt_exchanges::kucoin::linear::ws::private"},
    {API::InverseContract, entities::Exchange::KucoinInverse, "zt_exchanges::kucoin::inverse::ws::private"},
    {API::Spot, entities::Exchange::KucoinSpot, "zt_exchanges::kucoin::spot::ws::private"},
}};

[[nodiscard]] constexpr const MarketRow& row(Market market) { return kMarkets[static_cast<std::size_t>(market)]; }

// A connected client's parts, shared by its listeners.
struct ClientState {
  Market market = Market::Linear;
  std::string client_id;
  std::string endpoint;  // the instance server of the first connection, without its token
  std::shared_ptr<client::listener::SharedStream> ws_client;
  common::SymbolInfoMap unified_symbol_info;  // futures: the contracts positions are looked up in
  // Spot: KuCoin sends no balances when the topic is subscribed, so a reconnected wallet listener reads them
  // back over REST.
  client::listener::ReadBack<entities::UnifiedBalance> read_wallet;
};

// Futures: builds the market's REST client for its contracts first, then connects. Errors: a REST failure
// (Unknown; no connection was opened), a connection that cannot be made (WebsocketClient).
[[nodiscard]] asio::awaitable<Result<ClientState, WebsocketError>> connect(Market market,
                                                                           client::listener::StreamConfig config);

// {"/contract/positionAll", empty pair, privateChannel} and {"/account/balance", placeholder pair, privateChannel}.
[[nodiscard]] client::listener::SubscriptionMessage position_subscription();
[[nodiscard]] client::listener::SubscriptionMessage wallet_subscription();

// The frame readers: a frame that reads whole as the market's envelope (a futures one carrying a position), or
// nothing. A position change (a frame naming "currentQty") that does not read leaves an error line saying why.
[[nodiscard]] std::optional<futures::PositionMessage> read_position_frame(const zt_core::client::ws::Frame& frame);
[[nodiscard]] std::optional<spot::WalletFrame> read_wallet_frame(const zt_core::client::ws::Frame& frame);

[[nodiscard]] asio::awaitable<Result<Receiver<futures::PositionMessage>>> listen_positions(const ClientState& state);
[[nodiscard]] asio::awaitable<Result<Receiver<std::vector<entities::UnifiedPosition>>>> listen_unified_positions(
    const ClientState& state);
[[nodiscard]] asio::awaitable<Result<Receiver<spot::WalletFrame>>> listen_wallet(const ClientState& state);
[[nodiscard]] asio::awaitable<Result<Receiver<std::vector<entities::UnifiedBalance>>>> listen_unified_wallet(
    const ClientState& state);

// The listeners of a futures market, CRTP over the client for its state.
template <class Derived>
class PositionStreams : public zt_core::domain::exchanges::position_aggregator::UnifiedPositionListener,
                        public zt_core::domain::exchanges::traits::PositionListener<futures::PositionMessage> {
 public:
  asio::awaitable<Result<Receiver<futures::PositionMessage>>> listen_positions() const override {
    return private_::listen_positions(static_cast<const Derived&>(*this).state());
  }
  asio::awaitable<Result<Receiver<std::vector<entities::UnifiedPosition>>>> listen_unified_positions()
      const override {
    return private_::listen_unified_positions(static_cast<const Derived&>(*this).state());
  }
};

template <class Derived>
class WalletStreams : public zt_core::domain::exchanges::wallet_aggregator::UnifiedWalletListener,
                      public zt_core::domain::exchanges::traits::WalletListener<spot::WalletFrame> {
 public:
  asio::awaitable<Result<Receiver<spot::WalletFrame>>> listen_wallet() const override {
    return private_::listen_wallet(static_cast<const Derived&>(*this).state());
  }
  asio::awaitable<Result<Receiver<std::vector<entities::UnifiedBalance>>>> listen_unified_wallet() const override {
    return private_::listen_unified_wallet(static_cast<const Derived&>(*this).state());
  }
};

template <Market M>
class Client final
    : public std::conditional_t<M == Market::Spot, WalletStreams<Client<M>>, PositionStreams<Client<M>>> {
 public:
  // The listener factories' row (see client/listeners.cpp).
  [[nodiscard]] static asio::awaitable<Result<std::unique_ptr<Client>, WebsocketError>> create(
      client::listener::StreamConfig config) {
    auto connecting = connect(M, std::move(config));  // awaited by name: GCC 12 and co_await temporaries
    auto state = co_await std::move(connecting);
    if (!state) co_return std::unexpected(std::move(state.error()));
    co_return std::make_unique<Client>(std::move(*state));
  }

  explicit Client(ClientState state) : state_{std::move(state)} {}

  // The stream's server, never its token.
  asio::awaitable<Result<std::string>> base_url() const override { co_return state_.endpoint; }
  std::string client_id() const override { return state_.client_id; }
  entities::Exchange exchange() const override { return row(M).exchange; }
  std::string debug() const override { return "Client { endpoint: \"" + state_.endpoint + "\" }"; }

  [[nodiscard]] const ClientState& state() const noexcept { return state_; }

 private:
  ClientState state_;
};

}  // namespace zt_exchanges::kucoin::ws::private_

namespace zt_exchanges::kucoin::linear::ws::private_::client {
using Client = kucoin::ws::private_::Client<kucoin::ws::private_::Market::Linear>;
}
namespace zt_exchanges::kucoin::inverse::ws::private_::client {
using Client = kucoin::ws::private_::Client<kucoin::ws::private_::Market::Inverse>;
}
namespace zt_exchanges::kucoin::spot::ws::private_::client {
using Client = kucoin::ws::private_::Client<kucoin::ws::private_::Market::Spot>;
}

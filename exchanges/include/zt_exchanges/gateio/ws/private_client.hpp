// The Gate.io private stream clients of USDT-settled futures, BTC-settled futures and options: the market's REST
// client with its contract maps, one self-reconnecting connection to the market's private stream, and the
// position listeners on it; USDT-settled futures also stream the futures account's wallet, polled over REST. One
// template over the market table (market.hpp); the clients are the markets' aliases at the end of this file.
//
//   auto client = co_await gateio::linear::ws::private_::client::Client::create(std::move(config));
//   auto positions = co_await (*client)->listen_unified_positions();
//   while (auto list = co_await positions->recv()) ...
#pragma once

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <type_traits>
#include <vector>

#include "zt_core/cache/cache.hpp"
#include "zt_core/client/ws/frame.hpp"
#include "zt_core/client/ws/models.hpp"
#include "zt_core/domain/exchanges/common.hpp"
#include "zt_core/domain/exchanges/position_aggregator.hpp"
#include "zt_core/domain/exchanges/traits.hpp"
#include "zt_exchanges/client/listener.hpp"
#include "zt_exchanges/common/symbol_info.hpp"
#include "zt_exchanges/common/unconverted.hpp"
#include "zt_exchanges/gateio/ws/market.hpp"
#include "zt_exchanges/gateio/ws/models.hpp"

namespace zt_exchanges::common {
struct Connection;
}

namespace zt_exchanges::gateio::ws::private_ {

namespace entities = zt_core::domain::exchanges::entities;
namespace wsm = zt_core::client::ws::models;
using models::FuturesFrame;
using models::OptionFrame;
using zt_core::Result;
using zt_core::domain::exchanges::common::WebsocketError;
template <class T>
using Receiver = zt_core::sync::mpsc::Receiver<T>;

// What a client is built from; the unified listeners fill it from the trader's settings (StreamConfig).
struct WsClientConfig {
  wsm::SubscriptionSettings subscription{};
  std::optional<wsm::HeartbeatSettings> heartbeat;  // absent: no heartbeat task
  wsm::ReconnectOptions reconnect{};
  zt_core::cache::SharedCache cache;                // the instrument cache the market's REST client fills
  std::string api_key;
  std::string api_secret;
  std::optional<std::string> client_id;             // absent: "gateio-<api>-websocket-private"
  entities::Environment environment = entities::Environment::Mainnet;
  std::chrono::steady_clock::duration wallet_poll_period = std::chrono::seconds{1};
};

// The frame readers: a frame that reads as the market's envelope and lists at least one position, or nothing (a
// reply, a heartbeat, another push, an unreadable frame). A position that does not read stays in the list's
// `unread` (its place and first failing field), the rest kept: the unified listener warns of it once per contract
// and counts it left out.
[[nodiscard]] std::optional<FuturesFrame> read_futures_frame(const zt_core::client::ws::Frame& frame, Market market);
[[nodiscard]] std::optional<OptionFrame> read_option_frame(const zt_core::client::ws::Frame& frame);

// A connected client's parts, shared by its listeners.
struct ClientState {
  Market market = Market::Linear;
  std::string client_id;
  std::string endpoint;
  std::shared_ptr<client::listener::SharedStream> ws_client;
  common::SymbolInfoMap unified_symbol_info;
  linear::rest::models::ContractMap linear_contracts;  // USDT-settled: the contracts positions are sized by
  option::rest::models::ContractMap option_contracts;  // options: likewise
  std::string user_id;                                  // BTC-settled: the account its position channel names
  std::shared_ptr<const common::Connection> futures_account;  // USDT-settled: polled for the wallet
  std::chrono::steady_clock::duration wallet_poll_period{};
  // The market's open positions over REST: Gate.io sends none when the channel is subscribed, so a reconnected
  // listener reads them back record by record, leaving out a position that does not read (through the listener's
  // first skipper) or of an unknown contract (its second), one warning per contract, not one per read. Empty on
  // BTC-settled futures, whose REST client reads no positions.
  std::function<client::listener::ReadBack<entities::UnifiedPosition>(common::Unconverted, common::Unconverted)>
      read_positions;
};

// Builds the market's REST client and loads its contracts (and, on BTC-settled futures, the account's user id)
// first, then connects. Errors: the Demo environment (InitialBaseUrl), any REST failure (Unknown; no connection
// was opened), a connection that cannot be made (WebsocketClient).
[[nodiscard]] asio::awaitable<Result<ClientState, WebsocketError>> connect(Market market, WsClientConfig config);
// The framework's settings from the listener factory's record.
[[nodiscard]] WsClientConfig config_of(client::listener::StreamConfig config);

// The position subscription: topic "positions" for every contract ("!all"); on BTC-settled futures with the
// account's "user_id".
[[nodiscard]] client::listener::SubscriptionMessage position_subscription(const ClientState& state);

[[nodiscard]] asio::awaitable<Result<Receiver<FuturesFrame>>> listen_futures_positions(const ClientState& state);
[[nodiscard]] asio::awaitable<Result<Receiver<OptionFrame>>> listen_option_positions(const ClientState& state);
[[nodiscard]] asio::awaitable<Result<Receiver<std::vector<entities::UnifiedPosition>>>> listen_unified_positions(
    const ClientState& state);
// The USDT-settled wallet: the USDT-settled futures account (GET /api/v4/futures/usdt/accounts), one balance
// labelled GateIoLinear, polled over REST once a period from the call on.
[[nodiscard]] Receiver<std::vector<entities::UnifiedBalance>> listen_unified_wallet(const ClientState& state);

template <Market M>
using PositionFrame = std::conditional_t<M == Market::Option, OptionFrame, FuturesFrame>;

// The wallet listener of the one market that has it; CRTP over the client for its state.
template <class Derived>
class WalletStream : public zt_core::domain::exchanges::wallet_aggregator::UnifiedWalletListener {
 public:
  asio::awaitable<Result<Receiver<std::vector<entities::UnifiedBalance>>>> listen_unified_wallet() const override {
    co_return private_::listen_unified_wallet(static_cast<const Derived&>(*this).state());
  }
};

struct NoWalletStream {};

template <Market M>
class Client final : public zt_core::domain::exchanges::position_aggregator::UnifiedPositionListener,
                     public zt_core::domain::exchanges::traits::PositionListener<PositionFrame<M>>,
                     public std::conditional_t<M == Market::Linear, WalletStream<Client<M>>, NoWalletStream> {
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
  // "Client { endpoint: "wss://fx-ws.gateio.ws/v4/ws/usdt" }": never a key.
  std::string debug() const override { return "Client { endpoint: \"" + state_.endpoint + "\" }"; }

  asio::awaitable<Result<Receiver<PositionFrame<M>>>> listen_positions() const override {
    if constexpr (M == Market::Option)
      return listen_option_positions(state_);
    else
      return listen_futures_positions(state_);
  }
  asio::awaitable<Result<Receiver<std::vector<entities::UnifiedPosition>>>> listen_unified_positions()
      const override {
    return private_::listen_unified_positions(state_);
  }

  [[nodiscard]] const ClientState& state() const noexcept { return state_; }

 private:
  ClientState state_;
};

}  // namespace zt_exchanges::gateio::ws::private_

namespace zt_exchanges::gateio::linear::ws::private_::client {
using Client = gateio::ws::private_::Client<gateio::ws::private_::Market::Linear>;
}
namespace zt_exchanges::gateio::inverse::ws::private_::client {
using Client = gateio::ws::private_::Client<gateio::ws::private_::Market::Inverse>;
}
namespace zt_exchanges::gateio::option::ws::private_::client {
using Client = gateio::ws::private_::Client<gateio::ws::private_::Market::Option>;
}

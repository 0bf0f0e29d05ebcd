// The OKX private stream clients of USDT swaps, coin-margined swaps and options: the market's instruments from its
// REST client, one logged-in, self-reconnecting connection to "/ws/v5/private", and the position listeners on it.
// One template over the market table below; the clients are the markets' aliases at the end of this file.
//
//   auto client = co_await okx::linear::ws::private_::client::Client::create(std::move(config));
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
#include "zt_core/client/ws/frame.hpp"
#include "zt_core/client/ws/models.hpp"
#include "zt_core/domain/exchanges/common.hpp"
#include "zt_core/domain/exchanges/entities/exchange.hpp"
#include "zt_core/domain/exchanges/position_aggregator.hpp"
#include "zt_core/domain/exchanges/traits.hpp"
#include "zt_exchanges/client/listener.hpp"
#include "zt_exchanges/common/symbol_info.hpp"
#include "zt_exchanges/common/unconverted.hpp"
#include "zt_exchanges/okx/api.hpp"
#include "zt_exchanges/okx/ws/models.hpp"

namespace zt_exchanges::okx::ws::private_ {

namespace entities = zt_core::domain::exchanges::entities;
namespace wsm = zt_core::client::ws::models;
using zt_core::Result;
using zt_core::domain::exchanges::common::WebsocketError;
template <class T>
using Receiver = zt_core::sync::mpsc::Receiver<T>;

enum class Market : std::uint8_t { Linear, Inverse, Option };

struct MarketRow {
  API api;
  entities::Exchange exchange;
  std::string_view module;     // the market's module: the prefix of its log targets
  std::string_view inst_type;  // of the position subscription
};

inline constexpr std::array<MarketRow, 3> kMarkets{{
    {API::LinearContract, entities::Exchange::OkxLinear, "zt_exchanges::okx::linear::ws", "SWAP"},
    {API::InverseContract, entities::Exchange::OkxInverse, "zt_exchanges::okx::inverse::ws", "SWAP"},
    {API::Option, entities::Exchange::OkxOption, "zt_exchanges::okx::option::ws", "OPTION"},
}};

[[nodiscard]] constexpr const MarketRow& row(Market market) { return kMarkets[static_cast<std::size_t>(market)]; }

template <Market M>
using PositionFrame =
    std::conditional_t<M == Market::Option, option::ws::private_::models::PositionFrame, ws_models::PositionFrame>;

// What a client is built from; the unified listeners fill it from the trader's settings (StreamConfig).
struct WsClientConfig {
  wsm::SubscriptionSettings subscription{};
  std::optional<wsm::HeartbeatSettings> heartbeat;  // absent: no heartbeat task
  wsm::ReconnectOptions reconnect{};
  zt_core::cache::SharedCache cache;                // the instrument cache the market's REST client fills
  std::string api_key;
  std::string api_secret;
  std::string api_passphrase;
  std::optional<std::string> client_id;             // absent: "okx-<api>-websocket-private"
  entities::Environment environment = entities::Environment::Mainnet;
};

// The frame readers: a frame (text, or binary holding text) that reads as the market's position push and lists
// at least one position (or is a snapshot), or nothing (a reply, a pong, an unreadable frame). A positions push
// that does not read leaves an error line saying why; a position that does not read stays listed in `data.unread`
// (its place and first failing field), the rest kept: the unified listener warns of it once per instrument and
// counts it left out (a snapshot with one there is not the account's whole state).
[[nodiscard]] std::optional<ws_models::PositionFrame> read_swap_frame(const zt_core::client::ws::Frame& frame);
[[nodiscard]] std::optional<option::ws::private_::models::PositionFrame> read_option_frame(
    const zt_core::client::ws::Frame& frame);

// A connected client's parts, shared by its listeners.
struct ClientState {
  Market market = Market::Linear;
  std::string client_id;
  std::string endpoint;
  std::shared_ptr<client::listener::SharedStream> ws_client;
  common::SymbolInfoMap unified_symbol_info;
};

// Loads the market's instruments through its REST client (cache first), then connects and logs in. Errors:
// Testnet (InitialBaseUrl, "Testnet is not supported on OKX"), instruments that cannot be loaded (Unknown; no
// connection was opened), a connection that cannot be made (WebsocketClient). A server's close frame is followed
// by a reconnection, as a lost connection is.
[[nodiscard]] asio::awaitable<Result<ClientState, WebsocketError>> connect(Market market, WsClientConfig config);
// The framework's settings from the listener factory's record.
[[nodiscard]] WsClientConfig config_of(client::listener::StreamConfig config);

// The position subscription: topic "positions" with the market's "instType".
[[nodiscard]] client::listener::SubscriptionMessage position_subscription(Market market);

[[nodiscard]] asio::awaitable<Result<Receiver<ws_models::PositionFrame>>> listen_swap_positions(
    const ClientState& state);
[[nodiscard]] asio::awaitable<Result<Receiver<option::ws::private_::models::PositionFrame>>>
listen_option_positions(const ClientState& state);
// Each push as its unified positions, in order; a position that does not convert is logged and left out, and a
// push none of whose positions converts gives nothing.
[[nodiscard]] asio::awaitable<Result<Receiver<std::vector<entities::UnifiedPosition>>>> listen_unified_positions(
    const ClientState& state);

template <Market M>
class Client final : public zt_core::domain::exchanges::position_aggregator::UnifiedPositionListener,
                     public zt_core::domain::exchanges::traits::PositionListener<PositionFrame<M>> {
 public:
  [[nodiscard]] static asio::awaitable<Result<std::unique_ptr<Client>, WebsocketError>> create(
      WsClientConfig config) {
    auto connecting = connect(M, std::move(config));  // awaited by name: GCC 12 may destroy a temporary twice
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
  // "Client { endpoint: "wss://wsaws.okx.com:8443/ws/v5/private" }": never a key.
  std::string debug() const override { return "Client { endpoint: \"" + state_.endpoint + "\" }"; }

  asio::awaitable<Result<Receiver<PositionFrame<M>>>> listen_positions() const override {
    if constexpr (M == Market::Option)
      return listen_option_positions(state_);
    else
      return listen_swap_positions(state_);
  }
  asio::awaitable<Result<Receiver<std::vector<entities::UnifiedPosition>>>> listen_unified_positions()
      const override {
    return private_::listen_unified_positions(state_);
  }

  [[nodiscard]] const ClientState& state() const noexcept { return state_; }

 private:
  ClientState state_;
};

}  // namespace zt_exchanges::okx::ws::private_

namespace zt_exchanges::okx::linear::ws::private_::client {
using Client = okx::ws::private_::Client<okx::ws::private_::Market::Linear>;
}
namespace zt_exchanges::okx::inverse::ws::private_::client {
using Client = okx::ws::private_::Client<okx::ws::private_::Market::Inverse>;
}
namespace zt_exchanges::okx::option::ws::private_::client {
using Client = okx::ws::private_::Client<okx::ws::private_::Market::Option>;
}

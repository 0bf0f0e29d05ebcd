// The listener factories' dispatch tables: one row per Exchange value, indexed by its ordinal. A private stream
// client joins with one line in kPositionListeners and, where it streams the wallet, one in kWalletListeners;
// a row without a builder answers its refusal.
#include <array>
#include <initializer_list>

#include "zt_exchanges/binance/inverse/ws/private/client.hpp"
#include "zt_exchanges/binance/linear/ws/private/client.hpp"
#include "zt_exchanges/binance/option/ws/private/client.hpp"
#include "zt_exchanges/bybit/ws/private_client.hpp"
#include "zt_exchanges/client/client.hpp"
#include "zt_exchanges/client/listener.hpp"
#include "zt_exchanges/gateio/ws/private_client.hpp"
#include "zt_exchanges/okx/ws/private_client.hpp"
#include "zt_exchanges/kucoin/ws/private_client.hpp"
#include "zt_exchanges/paradigm/future_spread_dashboard/ws/private/client.hpp"

namespace zt_exchanges::client {

namespace {

namespace entities = zt_core::domain::exchanges::entities;
namespace models = zt_core::client::ws::models;
using entities::Exchange;
using zt_core::Result;
using zt_core::domain::exchanges::common::WebsocketError;

template <class Listener>
struct Row {
  // Declared so that a value-initialized table runs it for every row: GCC 12 otherwise leaves the refusal empty
  // in each row from the first one a table lambda assigns a builder to.
  constexpr Row() noexcept {}  // NOLINT(modernize-use-equals-default): a defaulted one is not run
  asio::awaitable<Result<Listener, WebsocketError>> (*build)(listener::StreamConfig) = nullptr;
  std::string_view refusal = kNoSupportYet;
};

constexpr std::array<Row<PositionListener>, entities::kExchangeCount> kPositionListeners = [] {
  std::array<Row<PositionListener>, entities::kExchangeCount> table{};
  // Spot and spot-margin accounts hold balances, never positions.
  for (const Exchange spot : {Exchange::BinanceSpot, Exchange::BybitSpot, Exchange::OkxSpot, Exchange::KucoinSpot,
                              Exchange::GateIoSpot, Exchange::BinanceSpotMargin, Exchange::BybitSpotMargin,
                              Exchange::OkxSpotMargin, Exchange::GateIoSpotMargin, Exchange::KucoinSpotMargin,
                              Exchange::BitmartSpot, Exchange::BitmartSpotMargin, Exchange::MexcSpot,
                              Exchange::GmexSpot})
    table[entities::ordinal(spot)].refusal = kSpotHasNoPositions;
  // Private stream clients, one line each:
  //   table[entities::ordinal(Exchange::BybitLinear)].build = &listener::position_listener<bybit::ws::Client>;
  table[entities::ordinal(Exchange::BinanceOption)].build =
      &listener::position_listener<binance::option::ws::private_::client::Client>;
  table[entities::ordinal(Exchange::BinanceLinear)].build =
      &listener::position_listener<binance::linear::ws::private_::Client>;
  table[entities::ordinal(Exchange::BinanceInverse)].build =
      &listener::position_listener<binance::inverse::ws::private_::Client>;
  table[entities::ordinal(Exchange::BybitLinear)].build =
      &listener::position_listener<bybit::linear::ws::private_::client::Client>;
  table[entities::ordinal(Exchange::BybitInverse)].build =
      &listener::position_listener<bybit::inverse::ws::private_::client::Client>;
  table[entities::ordinal(Exchange::BybitOption)].build =
      &listener::position_listener<bybit::option::ws::private_::client::Client>;
  table[entities::ordinal(Exchange::GateIoLinear)].build =
      &listener::position_listener<gateio::linear::ws::private_::client::Client>;
  table[entities::ordinal(Exchange::GateIoInverse)].build =
      &listener::position_listener<gateio::inverse::ws::private_::client::Client>;
  table[entities::ordinal(Exchange::GateIoOption)].build =
      &listener::position_listener<gateio::option::ws::private_::client::Client>;
  table[entities::ordinal(Exchange::OkxLinear)].build =
      &listener::position_listener<okx::linear::ws::private_::client::Client>;
  table[entities::ordinal(Exchange::OkxInverse)].build =
      &listener::position_listener<okx::inverse::ws::private_::client::Client>;
  table[entities::ordinal(Exchange::OkxOption)].build =
      &listener::position_listener<okx::option::ws::private_::client::Client>;
  table[entities::ordinal(Exchange::KucoinLinear)].build =
      &listener::position_listener<kucoin::linear::ws::private_::client::Client>;
  table[entities::ordinal(Exchange::KucoinInverse)].build =
      &listener::position_listener<kucoin::inverse::ws::private_::client::Client>;
  table[entities::ordinal(Exchange::ParadigmFutureSpreadDashboard)].build =
      &listener::position_listener<paradigm::future_spread_dashboard::ws::private_::client::Client>;
  return table;
}();

constexpr std::array<Row<WalletListener>, entities::kExchangeCount> kWalletListeners = [] {
  std::array<Row<WalletListener>, entities::kExchangeCount> table{};
  // Private stream clients, one line each:
  //   table[entities::ordinal(Exchange::BybitSpot)].build = &listener::wallet_listener<bybit::ws::Client>;
  table[entities::ordinal(Exchange::BybitSpot)].build =
      &listener::wallet_listener<bybit::spot::ws::private_::client::Client>;
  table[entities::ordinal(Exchange::BybitLinear)].build =
      &listener::wallet_listener<bybit::linear::ws::private_::client::Client>;
  table[entities::ordinal(Exchange::BybitOption)].build =
      &listener::wallet_listener<bybit::option::ws::private_::client::Client>;
  table[entities::ordinal(Exchange::BybitInverse)].build =
      &listener::wallet_listener<bybit::inverse::ws::private_::client::Client>;
  table[entities::ordinal(Exchange::GateIoLinear)].build =
      &listener::wallet_listener<gateio::linear::ws::private_::client::Client>;
  table[entities::ordinal(Exchange::KucoinSpot)].build =
      &listener::wallet_listener<kucoin::spot::ws::private_::client::Client>;
  return table;
}();

template <class Listener>
asio::awaitable<Result<Listener, WebsocketError>> dispatch(const Row<Listener>& row, listener::StreamConfig config) {
  if (row.build == nullptr) co_return std::unexpected(WebsocketError{zt_core::Error{std::string{row.refusal}}});
  co_return co_await row.build(std::move(config));
}

}  // namespace

asio::awaitable<Result<PositionListener, WebsocketError>> Client::unified_position_listener(
    entities::ExchangeCredentials credentials, std::optional<std::string> client_name,
    models::SubscriptionSettings subscription_settings, models::ReconnectOptions reconnect_options,
    models::HeartbeatSettings heartbeat_settings, zt_core::cache::SharedCache cache) {
  const auto& row = kPositionListeners[entities::ordinal(credentials.exchange())];
  listener::StreamConfig config{std::move(credentials), std::move(client_name), subscription_settings,
                                std::move(reconnect_options), heartbeat_settings, std::move(cache)};
  co_return co_await dispatch(row, std::move(config));
}

asio::awaitable<Result<WalletListener, WebsocketError>> Client::unified_wallet_listener(
    entities::ExchangeCredentials credentials, std::optional<std::string> client_name,
    models::SubscriptionSettings subscription_settings, models::ReconnectOptions reconnect_options,
    models::HeartbeatSettings heartbeat_settings, zt_core::cache::SharedCache cache) {
  const auto& row = kWalletListeners[entities::ordinal(credentials.exchange())];
  listener::StreamConfig config{std::move(credentials), std::move(client_name), subscription_settings,
                                std::move(reconnect_options), heartbeat_settings, std::move(cache)};
  co_return co_await dispatch(row, std::move(config));
}

bool Client::serves_positions(Exchange exchange) noexcept {
  return kPositionListeners[entities::ordinal(exchange)].build != nullptr;
}

bool Client::serves_wallet(Exchange exchange) noexcept {
  return kWalletListeners[entities::ordinal(exchange)].build != nullptr;
}

}  // namespace zt_exchanges::client

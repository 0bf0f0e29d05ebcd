// The private user-data stream of a Binance COIN-M futures account (the market's constants over the shared
// Binance futures stream): listen keys from POST /dapi/v1/listenKey, the stream at wss://dstream.binance.com/ws/<key>, and
// on each account update with positions a signed GET /dapi/v1/positionRisk for the unified listener.
//
//   auto client = co_await Client::create({.cache = cache, .api_key = key, .api_secret = secret});
//   auto positions = co_await (*client)->listen_unified_positions();
#pragma once

#include <string_view>

#include "zt_exchanges/binance/futures_stream.hpp"
#include "zt_exchanges/binance/inverse/rest/client.hpp"

namespace zt_exchanges::binance::inverse::ws::private_::client {

struct Market {
  static constexpr API kApi = API::InverseContract;
  static constexpr zt_core::domain::exchanges::entities::Exchange kExchange =
      zt_core::domain::exchanges::entities::Exchange::BinanceInverse;
  static constexpr std::string_view kListenKeyPath = "/dapi/v1/listenKey";
  static constexpr std::string_view kBuilderTarget = "zt_exchanges::binance::inverse::ws::private::message_builder";
  static constexpr std::string_view kPositionTarget = "zt_exchanges::binance::inverse::ws::private::position_listener";
  static constexpr std::string_view kUnifiedTarget =
      "zt_exchanges::binance::inverse::ws::private::unified_position_listener";
  using Rest = inverse::rest::Client;
  // Every position of the account, unfiltered.
  static asio::awaitable<zt_core::Result<zt_core::json::Records<binance::models::PositionRisk>>> positions(
      const Rest& rest);
};

using Config = futures_stream::Config;
using Client = futures_stream::Client<Market>;

}  // namespace zt_exchanges::binance::inverse::ws::private_::client

namespace zt_exchanges::binance::inverse::ws::private_ {
using client::Client;
}  // namespace zt_exchanges::binance::inverse::ws::private_

extern template class zt_exchanges::binance::futures_stream::Client<
    zt_exchanges::binance::inverse::ws::private_::client::Market>;

// The Gate.io private streams as rows of one table: USDT-settled futures, BTC-settled futures and options differ
// only in their API (hosts and names), channel prefix, the channel of the cross-margin balances and the payload
// of a positions or orders subscription. The builder, the frame readers and the clients read these rows.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "zt_core/domain/exchanges/entities/exchange.hpp"
#include "zt_exchanges/gateio/api.hpp"

namespace zt_exchanges::gateio::ws::private_ {

enum class Market : std::uint8_t { Linear, Inverse, Option };

struct MarketRow {
  API api;
  zt_core::domain::exchanges::entities::Exchange exchange;
  std::string_view module;          // the market's module: the prefix of its log targets
  std::string_view prefix;          // of every channel but the cross-margin balances of a subscription
  std::string_view cross_balances;  // the channel a "cross_balances" subscription goes to
  bool payload_user_id;             // positions and orders name the account: [user_id, contract]
  std::string_view ping;            // the channel of the application-level heartbeat
};

inline constexpr std::array<MarketRow, 3> kMarkets{{
    {API::LinearContract, zt_core::domain::exchanges::entities::Exchange::GateIoLinear,
     "zt_exchanges::gateio::linear::ws", "futures.", "spot.cross_balances", false, "futures.ping"},
    {API::InverseContract, zt_core::domain::exchanges::entities::Exchange::GateIoInverse,
     "zt_exchanges::gateio::inverse::ws", "futures.", "futures.cross_balances", true, "futures.ping"},
    // "options.positions" takes the user id and the contract, and the options stream is pinged on "options.ping"
    // ("Options WebSocket v4": positions channel, application ping/pong).
    {API::Option, zt_core::domain::exchanges::entities::Exchange::GateIoOption, "zt_exchanges::gateio::option::ws",
     "options.", "spot.cross_balances", true, "options.ping"},
}};

[[nodiscard]] constexpr const MarketRow& row(Market market) { return kMarkets[static_cast<std::size_t>(market)]; }

}  // namespace zt_exchanges::gateio::ws::private_

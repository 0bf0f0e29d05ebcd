// An order's prices on its market's tick, the one rule of the simulated and the live trader, so a backtest rests,
// fills and triggers at the prices a live run sends. A tick need not be a power of ten (0.05, 5); the cut is in
// exact decimals (common::price_on_tick), so 300.03 on a tick of 0.05 rests at 300.0, never 300.00000000000006,
// and a price a float's residue from a tick is that tick (30000.69999999999 on a tick of 0.1 is 30000.7). The
// tick is the market's one (common::symbol_tick): a tick of 0 is refused, save where the venue documents it as
// no tick rule, whose prices go as given.
//
//   auto price = tick::order_price(order, info);           // a buy limit of 300.03 -> 300.0
//   auto trigger = tick::trigger(order.order_type.trigger_price, info);
//   auto take_profit = tick::exit(100.55, OrderSide::Buy, info);  // a long's, closed by a sell -> 100.6
#pragma once

#include "kestrelia/error.hpp"
#include "zt_core/domain/exchanges/entities/market.hpp"
#include "zt_core/domain/exchanges/entities/order.hpp"
#include "zt_core/domain/exchanges/entities/order_request.hpp"

namespace kestrelia::trader::tick {

using zt_core::domain::exchanges::entities::UnifiedSymbolInfo;

// A limit price between ticks goes to the tick that keeps the order's promise never to trade beyond its price: a
// buy's down, a sell's up (cut toward zero, a sell limit at 100.05 on a 0.10 tick would sell at 100.00, below what
// was asked). An exchange refuses such a price outright; moving it keeps the strategies that compute their prices
// working, and the price the order rests at is in its order update.
[[nodiscard]] Result<double> limit(double price, zt_core::domain::exchanges::entities::OrderSide side,
                                   const UnifiedSymbolInfo& market);

// The price an order goes with: a limit order's (a stop-limit's too) by `limit`, a market order's price hint cut
// toward zero.
[[nodiscard]] Result<double> order_price(const zt_core::domain::exchanges::entities::OrderRequest& order,
                                         const UnifiedSymbolInfo& market);

// A stop's trigger, cut toward zero to the tick (1019.61 on a 0.1 tick triggers at 1019.6).
[[nodiscard]] Result<double> trigger(double price, const UnifiedSymbolInfo& market);

// An entry's take-profit or stop-loss, at the tick its closing order's limit would take (`limit` for the side
// that closes the entry): a long's take-profit of 100.55 on a 0.10 tick sells at 100.60, never worse than asked,
// and its stop-loss of 99.45 at 99.50.
[[nodiscard]] Result<double> exit(double price, zt_core::domain::exchanges::entities::OrderSide entry_side,
                                  const UnifiedSymbolInfo& market);

}  // namespace kestrelia::trader::tick

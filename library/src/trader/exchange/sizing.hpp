// The sizing of an order the trader completes: its quantity through the pair's lot step, its prices on the
// instrument's tick (trader/tick.hpp), each refused in words that name what the caller passed.
#pragma once

#include <string_view>

#include "kestrelia/error.hpp"
#include "zt_core/domain/exchanges/entities/market.hpp"
#include "zt_core/domain/exchanges/entities/order_request.hpp"

namespace kestrelia::trader::exchange {

// A price put on the tick, or its failure as "[PLACE_ORDER] Invalid <what>" (a price without decimal form, a
// tick that is not one).
[[nodiscard]] Result<double> on_tick(Result<double> price, std::string_view what);

// The take-profit ("takeProfit") and stop-loss ("stopLoss") the order carries as extra parameters, each put on
// the tick as the simulator puts an entry's exits (tick::exit) and written back as plain decimal text: a buy's
// take-profit of 30100.55 on a tick of 0.10 goes out as "30100.6", its stop-loss of 29900.45 as "29900.5".
// Fails, naming the exit, for a text that is no price above 0 or a tick that is not one.
[[nodiscard]] Result<> exits_on_tick(zt_core::domain::exchanges::entities::OrderRequest& order,
                                     const zt_core::domain::exchanges::entities::UnifiedSymbolInfo& info);

// The quantity as the connector will send it, through the one lot step of the pair's instrument (its lot step,
// least and most, and a market order's most where the venue lists one): a quantity it would refuse is refused
// here, in the connector's words, naming what the caller passed.
[[nodiscard]] Result<double> lot_quantity(const zt_core::domain::exchanges::entities::OrderRequest& order,
                                          const zt_core::domain::exchanges::entities::UnifiedSymbolInfo& info);

}  // namespace kestrelia::trader::exchange

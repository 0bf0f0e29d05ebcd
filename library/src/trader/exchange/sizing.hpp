// The sizing of an order the trader completes: its quantity through the pair's lot step, its prices cut to the
// instrument's decimals, each refused in words that name what the caller passed.
#pragma once

#include <cstdint>
#include <string_view>

#include "kestrelia/error.hpp"
#include "zt_core/domain/exchanges/entities/market.hpp"
#include "zt_core/domain/exchanges/entities/order_request.hpp"

namespace kestrelia::trader::exchange {

// `value` cut toward zero to `places` decimals; "[PLACE_ORDER] Invalid <what>" when it has no decimal form.
[[nodiscard]] Result<double> cut(double value, std::uint8_t places, std::string_view what);

// The quantity as the connector will send it, through the one lot step of the pair's instrument (its lot step,
// least and most, and a market order's most where the venue lists one): a quantity it would refuse is refused
// here, in the connector's words, naming what the caller passed.
[[nodiscard]] Result<double> lot_quantity(const zt_core::domain::exchanges::entities::OrderRequest& order,
                                          const zt_core::domain::exchanges::entities::UnifiedSymbolInfo& info);

}  // namespace kestrelia::trader::exchange

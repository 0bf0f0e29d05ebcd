// The queries of a new order and of a cancellation on the Binance spot instruments, shared by the spot and the
// cross-margin connectors: both check the quantity against the same filters and send the same keys; they differ
// only in the extra parameters they pass on (and margin adds its borrowing mode).
#pragma once

#include <map>
#include <span>
#include <string>
#include <string_view>

#include "zt_core/domain/exchanges/entities/order_request.hpp"
#include "zt_core/error.hpp"
#include "zt_exchanges/binance/spot/rest/models.hpp"
#include "zt_exchanges/common/query.hpp"

namespace zt_exchanges::binance::spot::rest {

// "newClientOrderId", "symbol", "quantity" (cut toward zero to the decimals of the lot minimum, in the base asset
// for every order), "side", "type" ("LIMIT_MAKER" for a maker-only order, "STOP_LOSS" and "STOP_LOSS_LIMIT" for
// the stops), "price" for limit, maker-only and stop-limit orders, "timeInForce" for limit and stop-limit orders,
// "stopPrice" (the trigger price) for the stops, then every entry of `extra_params` whose key is one of `extras`.
// Refused before any request: a pair without an instrument, an instrument without MARKET_LOT_SIZE, PRICE_FILTER,
// LOT_SIZE or NOTIONAL (first missing named), a quantity outside the lot bounds or below the notional, and a stop
// without a trigger price above 0 (unless `extras` lets "stopPrice" through and the request gives one), and a
// block trade, which has no type there (refused in the name of `exchange`).
[[nodiscard]] zt_core::Result<common::Params> order_params(
    const zt_core::domain::exchanges::entities::OrderRequest& request,
    const std::map<std::string, models::SymbolData>& instruments, std::span<const std::string_view> extras,
    zt_core::domain::exchanges::entities::Exchange exchange);

// "symbol", then "origClientOrderId" for a client order id or "orderId" for the exchange's; the extra parameters
// are not sent. Refused before any request without a pair: "Symbol is required!".
[[nodiscard]] zt_core::Result<common::Params> cancel_params(
    const zt_core::domain::exchanges::entities::CancelOrderRequest& request);

}  // namespace zt_exchanges::binance::spot::rest

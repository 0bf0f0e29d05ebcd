// The bodies of the BitMart spot routes, built and checked before anything is signed. A body is one JSON object
// written in ascending byte order of its keys, with the figures as texts, as BitMart's "New Order (v2)"
// documents them.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "zt_core/domain/exchanges/entities/order_request.hpp"
#include "zt_core/domain/exchanges/traits.hpp"
#include "zt_core/error.hpp"
#include "zt_core/json/value.hpp"
#include "zt_exchanges/bitmart/spot/rest/client.hpp"

namespace zt_exchanges::bitmart::spot::rest::requests {

namespace entities = zt_core::domain::exchanges::entities;
using Body = zt_core::json::Value::Object;
using zt_core::Result;

// POST /spot/v2/submit_order for the pair `symbol` ("BTC_USDT"): "side" "buy" or "sell", and by type: a market
// sell sends "size", a market buy "notional" = quantity × price (the quote amount BitMart spends, in exact
// decimals); a limit order "size" and "price" with "type" "limit" (GTC), "ioc" (IOC) or "limit_maker"
// (post_only, PostOnly, or the LimitMaker type). "client_order_id" where the request has one, and the extra
// parameter "stpMode". The size is cut to the symbol's lot ("base_min_size") and within its bounds
// (common::lot_quantity). Refused before signing: a pair `instruments` does not list, a quantity outside the lot,
// a price where the type needs one that is not finite and above 0; a FOK limit order and the stop and block types,
// which BitMart spot does not place.
[[nodiscard]] Result<Body> order_body(const entities::OrderRequest& request, const std::string& symbol,
                                      const InstrumentMap& instruments);

// POST /spot/v3/cancel_order: the pair and exactly one id, "order_id" or "client_order_id"; an empty id is
// refused.
[[nodiscard]] Result<Body> cancel_body(const entities::OrderId& id, const std::string& symbol);

// The most open orders POST /spot/v4/query/open-orders returns ("limit" 1 to 200, 200 by default); the route
// takes no page key.
inline constexpr std::uint64_t kLargestOpenOrderPage = 200;

// The "limit" of POST /spot/v4/query/open-orders: the caller's (1 to 200), else the largest page.
[[nodiscard]] Result<std::uint64_t> open_orders_limit(const zt_core::domain::exchanges::traits::MaybeExtra& extra);

// POST /spot/v4/query/open-orders: "orderMode" "spot" (the margin account's orders are not this market's),
// "symbol" where a pair is given, the caller's "limit" (1 to 200, else the largest page), "startTime" and
// "endTime" (Unix milliseconds), as numbers.
[[nodiscard]] Result<Body> open_orders_body(std::optional<std::string> symbol,
                                            const zt_core::domain::exchanges::traits::MaybeExtra& extra);

}  // namespace zt_exchanges::bitmart::spot::rest::requests

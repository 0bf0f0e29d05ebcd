// The bodies and queries of the BitMart futures routes, built and checked before anything is signed. A body is
// one JSON object written in ascending byte order of its keys: "side", "mode" and "size" as numbers, every other
// member as text, as BitMart's "Submit Order" documents them.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "zt_core/domain/exchanges/entities/order_request.hpp"
#include "zt_core/domain/exchanges/traits.hpp"
#include "zt_core/error.hpp"
#include "zt_core/json/value.hpp"
#include "zt_exchanges/common/query.hpp"
#include "zt_exchanges/common/step_cut.hpp"

namespace zt_exchanges::bitmart::futures::rest::requests {

namespace entities = zt_core::domain::exchanges::entities;
using Body = zt_core::json::Value::Object;
using zt_core::Result;

// A checked order for POST /contract/private/submit-order, and the quantity it carries in the market's unit.
struct PlacedOrder {
  Body body;
  double quantity = 0;  // the whole contracts sent × the contract value
};

// The order of `request` on contract `symbol`: "size" = quantity ÷ `contract_value` in whole contracts (exact
// decimals, cut toward zero); "side" 1 to 4 by side and reduce_only (the same numbers in hedge and one-way
// mode: 2 and 3 reduce); "type" "limit" with "price" and "mode" (1 GTC, 2 FOK, 3 IOC, 4 maker only: post_only,
// PostOnly or LimitMaker) or "market". The extra parameters "leverage", "open_type", "preset_take_profit_price",
// "preset_stop_loss_price" (texts) and "preset_take_profit_price_type", "preset_stop_loss_price_type",
// "stp_mode" (small numbers) are passed on; others are dropped. Refused before signing: a quantity or price that
// is not finite and above 0, a quantity below one contract or whose contracts lie outside `volumes` (the contract's
// "min_volume" and "max_volume", a lot of 1), and the order types submit-order does not take ("BitmartLinear does not
// support StopMarket orders").
[[nodiscard]] Result<PlacedOrder> order_body(const entities::OrderRequest& request, const std::string& symbol,
                                             double contract_value, const common::Lot& volumes,
                                             entities::Exchange exchange);

// POST /contract/private/cancel-order: the contract and exactly one id. An empty id is refused: BitMart would
// read a cancel without an id as a cancel of every order of the contract.
[[nodiscard]] Result<Body> cancel_body(const entities::OrderId& id, const std::string& symbol);

// The most open orders GET /contract/private/get-open-orders returns ("limit" 1 to 100, 100 by default); the
// route takes no page key.
inline constexpr std::uint64_t kLargestOpenOrderPage = 100;

// The "limit" of GET /contract/private/get-open-orders: the caller's (1 to 100), else the largest page.
[[nodiscard]] Result<std::uint64_t> open_orders_limit(const zt_core::domain::exchanges::traits::MaybeExtra& extra);

// GET /contract/private/get-open-orders: "symbol" where a pair is given, and the caller's "type", "order_state"
// and "limit" (1 to 100), else the largest page.
[[nodiscard]] Result<common::Params> open_orders_query(std::optional<std::string> symbol,
                                                       const zt_core::domain::exchanges::traits::MaybeExtra& extra);

}  // namespace zt_exchanges::bitmart::futures::rest::requests

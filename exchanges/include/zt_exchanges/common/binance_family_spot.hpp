// The new-order query of the spot markets of the Binance request scheme whose instruments state their limits as
// plain numbers (MEXC spot): the quantity's lot and smallest quantity, and the notional bounds of a market order. The caller finds the instrument; this checks and writes the query.
//
//   const auto* instrument = common::find_instrument(symbol_info_, request.currency_pair);
//   if (!instrument) return std::unexpected(common::invalid_pair(request.currency_pair));
//   auto query = binance_family::spot_order_query(request, request.currency_pair.symbol(),
//                                                 {.step = 0.0001, .min_quantity = 0.001, .min_notional = 5, .max_notional = 2e6},
//                                                 kOrderExtras);
#pragma once

#include <array>
#include <span>
#include <string>
#include <string_view>

#include "zt_core/domain/exchanges/entities/order_request.hpp"
#include "zt_core/error.hpp"
#include "zt_exchanges/common/query.hpp"

namespace zt_exchanges::common::binance_family {

// An instrument's order limits, in its own terms.
struct SpotOrderLimits {
  double step = 0;          // the quantity's lot: a quantity is a whole number of steps
  double min_quantity = 0;  // smallest quantity
  double min_notional = 0;  // quantity × price, both bounds included
  double max_notional = 0;
};

// "newClientOrderId" when the request has one, "symbol" = `symbol`, "quantity" = the quantity through
// common::lot_quantity (cut toward zero to `step`, from min_quantity, with no maximum) (in the base asset for every order, market buys included: a caller who means a
// quote amount passes "quoteOrderQty"), "side" "BUY"/"SELL", "type" the order type's name upper-cased ("LIMIT",
// "STOPLIMIT"), for Limit only "price" (not cut) and "timeInForce" as named ("GTC", "PostOnly"), then each
// entry of the request's extra parameters whose key is one of `extras` (exact case); other entries are dropped.
// Refused before anything is signed, naming the bound that failed: a quantity whose cut is below min_quantity
// (common::lot_quantity's words) and a notional above max_notional or below
// min_notional ("The notional is invalid: …, notional must be within: <min>, and: <max>"); NaN fails either. A
// market order given no price (0) has no notional here: the venue values it at its own market price.
[[nodiscard]] zt_core::Result<Params> spot_order_query(
    const zt_core::domain::exchanges::entities::OrderRequest& request, std::string symbol,
    const SpotOrderLimits& limits, std::span<const std::string_view> extras);

// The extra parameters a new spot order passes on, matched exactly (the same for every market of this shape).
inline constexpr std::array<std::string_view, 7> kSpotOrderExtras{"stopPrice",    "strategyId",    "icebergQty",
                                                                  "strategyType", "quoteOrderQty", "trailingDelta",
                                                                  "newOrderRespType"};

// The same query for a venue that checks orders against its instruments itself: "quantity" is the request's as
// given, in plain decimal (the caller has cut it to the instrument's decimals), with no instrument limits.
// Refused before anything is signed (common::check_order_quantity, common::check_finite): a quantity that is not
// finite and above zero and, for Limit, a price that is not finite.
[[nodiscard]] zt_core::Result<Params> spot_order_query(
    const zt_core::domain::exchanges::entities::OrderRequest& request, std::string symbol,
    std::span<const std::string_view> extras);

}  // namespace zt_exchanges::common::binance_family

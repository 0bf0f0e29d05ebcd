// The signed queries of the Binance COIN-M client, built and checked before anything is signed. A query is an
// ordered map, written in ascending key order; "timestamp" and "signature" close it. Every symbol is the COIN-M
// contract symbol ("BTCUSD_PERP" for a USD quote).
#pragma once

#include <string>
#include <vector>

#include "zt_exchanges/binance/inverse/rest/client.hpp"
#include "zt_exchanges/common/query.hpp"

namespace zt_exchanges::binance::inverse::rest::client::requests {

using Query = common::Params;

// The contract symbol of a pair: base and quote, with "_PERP" for a USD quote.
[[nodiscard]] std::string symbol_of(const entities::CurrencyPair& pair);

// POST /dapi/v1/order, and one element of the batch: the instrument checks (pair, the six price and quantity
// bounds, quantity within both lot sizes), then the parameters of the order type, the position ("positionSide",
// and "reduceOnly" outside hedge mode), side, type and the seven extra parameters Binance takes ("stopPrice",
// "workingType", "callbackRate", "priceProtect", "closePosition", "activationPrice", "newOrderRespType"); other
// extra parameters are dropped.
[[nodiscard]] Result<Query> new_order(const entities::OrderRequest& request, const InstrumentMap& instruments);
// The quantity an amendment ("Modify Order", limit orders only) sends: cut to the instrument's LOT_SIZE and within
// its bounds (common::lot_text), or refused naming the pair it cannot find.
[[nodiscard]] Result<std::string> amended_quantity(const entities::ReplaceOrderRequest& request,
                                                   const InstrumentMap& instruments);

// GET /dapi/v1/openOrders: "symbol" when a pair is given, and the extra parameters as given, "limit" checked to
// lie within 1 to 1000.
[[nodiscard]] Result<Query> open_orders(const std::optional<entities::CurrencyPair>& pair,
                                        const traits::MaybeExtra& extra);

}  // namespace zt_exchanges::binance::inverse::rest::client::requests

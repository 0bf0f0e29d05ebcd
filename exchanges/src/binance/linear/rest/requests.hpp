// The signed queries of the Binance USD-M client, built and checked before anything is signed. A query is an
// ordered map, written in ascending key order; "timestamp" and "signature" close it.
#pragma once

#include <string>
#include <vector>

#include "zt_exchanges/binance/linear/rest/client.hpp"
#include "zt_exchanges/common/query.hpp"

namespace zt_exchanges::binance::linear::rest::client::requests {

using Query = common::Params;

// POST /fapi/v1/order, and one element of the batch: a stop refused (USD-M takes it only on the Algo Order
// API), the instrument checks (pair, filter bounds, quantity, order value), then the parameters of the order type, reduce-only, position side, side, type and the seven
// extra parameters Binance takes ("stopPrice", "workingType", "callbackRate", "priceProtect", "closePosition",
// "activationPrice", "newOrderRespType"); other extra parameters are dropped.
[[nodiscard]] Result<Query> new_order(const entities::OrderRequest& request, const InstrumentMap& instruments);
// The quantity an amendment ("Modify Order", limit orders only) sends: cut to the instrument's LOT_SIZE and within
// its bounds (common::lot_text), or refused naming the pair it cannot find.
[[nodiscard]] Result<std::string> amended_quantity(const entities::ReplaceOrderRequest& request,
                                                   const InstrumentMap& instruments);

}  // namespace zt_exchanges::binance::linear::rest::client::requests

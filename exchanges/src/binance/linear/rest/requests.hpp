// The signed queries of the Binance USD-M client, built and checked before anything is signed. A query is an
// ordered map, written in ascending key order; "timestamp" and "signature" close it.
#pragma once

#include <string>
#include <vector>

#include "zt_exchanges/binance/linear/rest/client.hpp"
#include "zt_exchanges/common/query.hpp"

namespace zt_exchanges::binance::linear::rest::client::requests {

using Query = common::Params;

inline constexpr std::string_view kSymbolRequired = "Symbol is required!";

// POST /fapi/v1/order, and one element of the batch: the instrument checks (pair, filter bounds, quantity,
// order value), then the parameters of the order type, reduce-only, position side, side, type and the seven
// extra parameters Binance takes ("stopPrice", "workingType", "callbackRate", "priceProtect", "closePosition",
// "activationPrice", "newOrderRespType"); other extra parameters are dropped.
[[nodiscard]] Result<Query> new_order(const entities::OrderRequest& request, const InstrumentMap& instruments);

// DELETE /fapi/v1/order: "symbol" and "orderId" or "origClientOrderId".
[[nodiscard]] Result<Query> cancel_order(const entities::CancelOrderRequest& request);

// PUT /fapi/v1/order, and one element of the batch: "origClientOrderId" when the request names a client id,
// else "orderId" with the text of order_id; "symbol", "side", "quantity", "price" as given.
[[nodiscard]] Query replace_order(const entities::ReplaceOrderRequest& request);

// The batch cancel: one symbol and one list of ids of one kind.
struct CancelBatch {
  std::string symbol;
  std::string list_key;   // "orderIdList" or "origClientOrderIdList"
  std::string list_text;  // the JSON array
};
// Refuses an empty batch, a request without pair, requests on different pairs, a mix of exchange and client
// ids (Binance would cancel one kind only) and an exchange id that is no unsigned 64-bit integer.
[[nodiscard]] Result<CancelBatch> cancel_batch(const std::vector<entities::CancelOrderRequest>& requests);

// A list of parameter maps as the JSON array of objects of strings Binance takes for "batchOrders".
[[nodiscard]] std::string batch_text(const std::vector<Query>& entries);

}  // namespace zt_exchanges::binance::linear::rest::client::requests

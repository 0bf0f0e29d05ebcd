// The request bodies and queries of the KuCoin spot client, built and checked before anything is signed. Bodies
// are flat JSON objects, written (and signed) in ascending byte order of their keys: the flags KuCoin documents
// as booleans ("postOnly", "hidden", "iceberg", "autoBorrow", "autoRepay") as JSON booleans, the rest as texts.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "zt_core/json/value.hpp"
#include "zt_exchanges/common/query.hpp"
#include "zt_exchanges/kucoin/spot/rest/client_base.hpp"

namespace zt_exchanges::kucoin::spot::rest::client::requests {

using Body = zt_core::json::Value::Object;
using zt_core::Result;

// Which extra parameters an order reads besides the shared ones ("stp", "remark", "hidden", "iceberg",
// "cancelAfter", "visibleSize"): a spot order or batch entry takes "tradeType", a spot order routed to margin
// takes "auto_borrow" and "auto_repay"; a spot-margin order takes none, so its caller can change neither its
// account nor its borrowing.
enum class Form { Spot, SpotRoutedToMargin, SpotMargin };

// The fields every order carries, checked against its instrument: "clientOid" (the caller's, or a fresh UUID),
// "size", "price" and "timeInForce" (limit orders), "postOnly", "side", "type" and the extra parameters of `form`.
// Stop orders are refused: their trigger has another route.
[[nodiscard]] Result<Body> order_fields(const entities::OrderRequest& request, const InstrumentMap& instruments,
                                        Form form, entities::Exchange exchange);

// A checked single order: its body, the clientOid it carries (the caller's, or a fresh UUID) and whether it is
// a margin order (the extra parameters name "auto_borrow" or "auto_repay").
struct SingleOrder {
  Body body;
  std::string client_oid;
  bool margin = false;
};

// POST /api/v1/orders, or POST /api/v1/margin/order for a margin order.
[[nodiscard]] Result<SingleOrder> single_order(const entities::OrderRequest& request, const InstrumentMap& instruments);

// POST /api/v1/orders/multi: "symbol" and "orderList", an array of the orders ("Place Multiple Orders"). Every
// order must be of the one pair the batch names; an empty batch is refused, and so is an order naming
// "auto_borrow" or "auto_repay": the route has no borrowing fields (a margin order goes alone, to
// POST /api/v1/margin/order).
[[nodiscard]] Result<zt_core::json::Value> batch_orders(const std::vector<entities::OrderRequest>& requests,
                                                        const InstrumentMap& instruments);

// GET /api/v1/orders: "status" "active", the pair's "symbol", "tradeType" `trade_type` (none when empty), and
// the caller's "side", "type", "startAt", "endAt" and "tradeType" (which replaces the market's).
[[nodiscard]] common::Params open_orders_query(const std::optional<entities::CurrencyPair>& pair,
                                               const traits::MaybeExtra& extra, std::string_view trade_type);

// "BTC-USDT".
[[nodiscard]] std::string symbol_of(const entities::CurrencyPair& pair);

}  // namespace zt_exchanges::kucoin::spot::rest::client::requests

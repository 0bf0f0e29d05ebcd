// The order body and queries of the KuCoin futures clients, built and checked before anything is signed. The
// body is one JSON object written in ascending byte order of its keys: "size" and "price" as numbers, every
// other member as text.
#pragma once

#include <optional>
#include <string>

#include "zt_core/json/value.hpp"
#include "zt_exchanges/common/query.hpp"
#include "zt_exchanges/kucoin/futures/rest/client_base.hpp"

namespace zt_exchanges::kucoin::futures::rest::requests {

using zt_core::Result;

// A checked order for POST /api/v1/orders and the clientOid it carries (the caller's, or a fresh UUID).
struct PlacedOrder {
  zt_core::json::Value::Object body;
  std::string client_oid;
};

// The order of `request` on its contract (looked up under the pair's contract symbol), sized by `sizing`. Stop
// orders carry their trigger; a post-only request (its flag, its time in force or a LimitMaker type, sent as a
// "limit" order) sends "postOnly", IOC and GTC send "timeInForce" on a limit or stop-limit order (a market order
// takes none), FOK and block trades are refused. The extra
// parameters are required (KuCoin futures orders need a "leverage"); "stop", "stopPrice", "stopPriceType",
// "remark", "forceHold" and "closeOrder" are read from them.
[[nodiscard]] Result<PlacedOrder> order_body(const entities::OrderRequest& request, const InstrumentMap& contracts,
                                             const Sizing& sizing, entities::Exchange exchange);

// GET /api/v1/orders: "status" "active", the pair's contract "symbol", and the caller's "side", "type",
// "startAt" and "endAt".
[[nodiscard]] common::Params open_orders_query(const std::optional<entities::CurrencyPair>& pair,
                                               const traits::MaybeExtra& extra, entities::Exchange exchange);

}  // namespace zt_exchanges::kucoin::futures::rest::requests

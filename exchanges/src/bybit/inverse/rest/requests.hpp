// The request bodies and queries of the Bybit inverse client, built and checked before anything is signed. A
// body is an ordered map, so it is written (and signed) with its members in ascending byte order of their
// names; a query is written in ascending key order the same way.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "zt_core/json/value.hpp"
#include "zt_exchanges/bybit/inverse/rest/client.hpp"
#include "zt_exchanges/common/query.hpp"

namespace zt_exchanges::bybit::inverse::rest::client::requests {

using Body = zt_core::json::Value::Object;
using Query = common::Params;

inline constexpr std::string_view kCategory = "inverse";

// POST /v5/order/create: the quantity cut to the instrument's step, a stop as a Market or Limit order carrying
// its trigger. Extra parameters the body does not know travel in it as text, after the computed members, so one
// of the same name replaces a computed value ("Referer" included: no header is sent).
[[nodiscard]] Result<Body> order(const entities::OrderRequest& request, const InstrumentMap& instruments);
// POST /v5/order/cancel: the pair is required; the exchange's id or the client's.
[[nodiscard]] Result<Body> cancel(const entities::CancelOrderRequest& request);
// POST /v5/order/cancel-all, with the caller's "baseCoin", "orderFilter" and "settleCoin".
[[nodiscard]] Body cancel_all(const entities::CancelAllOrdersRequest& request);

// GET /v5/order/realtime, the first page of the walk; "limit" (1 to 50) and "openOnly" (0 to 2) are checked.
[[nodiscard]] Result<Query> open_orders_query(const std::optional<entities::CurrencyPair>& pair,
                                              const traits::MaybeExtra& extra);
// GET /v5/position/list: "limit", "cursor", "baseCoin" and "settleCoin" are passed on unchecked.
[[nodiscard]] Query positions_query(const std::optional<entities::CurrencyPair>& pair, const traits::MaybeExtra& extra);
// GET /v5/account/wallet-balance: "account_type" ("UNIFIED" or "CONTRACT") is required.
[[nodiscard]] Result<Query> wallet_query(const std::optional<std::vector<std::string>>& coins,
                                         const traits::MaybeExtra& extra);

}  // namespace zt_exchanges::bybit::inverse::rest::client::requests

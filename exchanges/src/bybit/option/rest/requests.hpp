// The request bodies and queries of the Bybit option client, built and checked before anything is signed. The
// symbol of every request is the option's ("BTC-29DEC23-40000-C"), built from the pair's base and the option
// parameters; a type other than call or put and a delivery that is not Unix milliseconds are refused.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "bybit/order_fields.hpp"
#include "zt_exchanges/bybit/option/rest/client.hpp"

namespace zt_exchanges::bybit::option::rest::client::requests {

using Body = order_fields::Body;
using Query = order_fields::Query;

inline constexpr std::string_view kCategory = "option";

// POST /v5/order/create with `single`, else one entry of POST /v5/order/create-batch (no "category"). Every
// extra parameter goes into the body, "Referer" and the option parameters included. Only Market and Limit orders
// are taken (Bybit has no stop orders for options), and an order without a client id gets a new "orderLinkId",
// which Bybit requires of options.
[[nodiscard]] Result<Body> order_body(const entities::OrderRequest& request, const InstrumentMap& instruments,
                                      bool single);
// POST /v5/order/amend with `single`, else one entry of POST /v5/order/amend-batch.
[[nodiscard]] Result<Body> amend_body(const entities::ReplaceOrderRequest& request, const InstrumentMap& instruments,
                                      bool single);
// POST /v5/order/cancel with `single`, else one entry of POST /v5/order/cancel-batch.
[[nodiscard]] Result<Body> cancel_body(const entities::CancelOrderRequest& request, bool single);
// POST /v5/order/cancel-all.
[[nodiscard]] Result<Body> cancel_all(const entities::CancelAllOrdersRequest& request);
// The batch body: "category" and "request", the entries in order.
[[nodiscard]] Body batch(std::vector<Body> entries);

// GET /v5/order/realtime, before paging adds its cursor.
[[nodiscard]] Result<Query> open_orders_query(const std::optional<entities::CurrencyPair>& pair,
                                              const traits::MaybeExtra& extra);
// GET /v5/market/instruments-info, before paging adds its cursor and page size.
[[nodiscard]] Result<Query> instruments_query(const std::optional<entities::CurrencyPair>& symbol,
                                              const traits::MaybeExtra& params);
// GET /v5/position/list.
[[nodiscard]] Result<Query> positions_query(const std::optional<entities::CurrencyPair>& pair,
                                            const traits::MaybeExtra& extra);

}  // namespace zt_exchanges::bybit::option::rest::client::requests

// The members of Bybit v5 order bodies and queries that every market writes the same way: the position index,
// the time in force, the order id, the typed extra parameters of an order, the batch envelope, the open-order
// and instrument query parameters and the wallet query. Bodies and queries are ordered maps, so they are
// written (and signed) in ascending byte order of their keys.
#pragma once

#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "zt_core/client/rest/headers.hpp"
#include "zt_core/domain/exchanges/entities/order_id.hpp"
#include "zt_core/domain/exchanges/entities/order_request.hpp"
#include "zt_core/error.hpp"
#include "zt_core/json/value.hpp"
#include "zt_exchanges/common/batch.hpp"
#include "zt_exchanges/common/extra_params.hpp"
#include "zt_exchanges/common/query.hpp"

namespace zt_exchanges::bybit::order_fields {

namespace entities = zt_core::domain::exchanges::entities;
using Body = zt_core::json::Value::Object;
using Query = common::Params;
using common::params::MaybeExtra;
using zt_core::client::rest::headers::ExtraHeaders;

inline constexpr std::string_view kLimitRange = "Invalid limit request params input, must within 1 to 50!";
inline constexpr std::string_view kOpenOnlyRange = "Invalid openOnly request params input, only 0,1,2 are valid!";

// "0" in one-way mode; in hedge mode "1" for the long side and "2" for the short side the order acts on.
[[nodiscard]] std::string_view position_index(const entities::OrderRequest& request);

// "PostOnly" for a post-only limit order, "IOC" for a market order, else the request's own.
[[nodiscard]] std::string_view time_in_force(const entities::OrderRequest& request, entities::Exchange exchange);

// "orderId" for an exchange id, "orderLinkId" for a client id.
void put_order_id(Body& body, const entities::OrderId& id);

// Whether an order of POST /v5/order/create (or an entry of its batch) takes `key`: the route's documented
// request parameters. The caller's extra parameters hold more than the exchange's (the simulated trader's
// "market_price" and "stop_price" travel on every order a strategy places); those never reach the body.
[[nodiscard]] bool takes_order_key(std::string_view key);

// Merges one extra parameter of an order into its body: "mmp" as a boolean, "stopLoss" and "takeProfit" as
// number text, "closeOnTrigger" checked as a boolean and sent as text, "triggerDirection" as the integer 1 or 2,
// "Referer" into `headers` when there are headers (else into the body), any other key the route takes as the
// caller's text; a key the route does not take is dropped.
[[nodiscard]] zt_core::Result<void> merge_extra(Body& body, const std::string& key, const std::string& value,
                                                ExtraHeaders* headers);

// Copies the entries of `keys` present in `extra` into `out`, unchanged.
void copy_keys(Query& out, const MaybeExtra& extra, std::initializer_list<std::string_view> keys);
void copy_keys(Body& out, const MaybeExtra& extra, std::initializer_list<std::string_view> keys);

// The batch body: "category" and "request", the entries in order.
[[nodiscard]] Body batch(std::string_view category, std::vector<Body> entries);

// The ids each entry of a batch body went out with ("orderId", "orderLinkId"), a drawn "orderLinkId" included:
// what the answer's entries are matched by.
[[nodiscard]] std::vector<common::EntryIds> ids_sent(const Body& batch);

// The batch body of `items`, each entry made by `entry(item)` (a Result<Body>); the first item that makes no
// entry fails the whole batch, so nothing is sent.
template <class Item, class MakeEntry>
[[nodiscard]] zt_core::Result<Body> batch_body(std::string_view category, const std::vector<Item>& items,
                                               MakeEntry entry) {
  std::vector<Body> entries;
  entries.reserve(items.size());
  for (const Item& item : items) {
    zt_core::Result<Body> made = entry(item);
    if (!made) return zt_core::failed(made);
    entries.push_back(std::move(*made));
  }
  return batch(category, std::move(entries));
}

// The caller's parameters of GET /v5/order/realtime: "openOnly" (0 to 2) and "limit" (1 to 50) checked, the
// ids, coins, "orderFilter" and "cursor" copied; the text is sent as the caller wrote it ("05" stays "05").
[[nodiscard]] zt_core::Result<void> open_order_params(Query& query, const MaybeExtra& extra);

// The caller's parameters of GET /v5/market/instruments-info: "limit" (1 to 50) checked, "baseCoin" and
// "cursor" copied.
[[nodiscard]] zt_core::Result<void> instrument_params(Query& query, const MaybeExtra& extra);

// GET /v5/account/wallet-balance: "accountType" (UNIFIED or CONTRACT, required) and the coins joined by ",".
[[nodiscard]] zt_core::Result<Query> wallet_query(const std::optional<std::vector<std::string>>& coins,
                                                  const MaybeExtra& extra);

}  // namespace zt_exchanges::bybit::order_fields

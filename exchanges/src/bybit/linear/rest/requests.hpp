// The request bodies and queries of the Bybit linear client, built and checked before anything is signed. A
// body is an ordered map, so it is written (and signed) with its members in ascending byte order of their
// names; a query is written in ascending key order the same way.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "zt_core/client/rest/exchange_client.hpp"
#include "zt_core/client/rest/headers.hpp"
#include "zt_core/json/value.hpp"
#include "zt_exchanges/bybit/linear/rest/client.hpp"
#include "zt_exchanges/common/query.hpp"

namespace zt_exchanges::bybit::linear::rest::client::requests {

using Body = zt_core::json::Value::Object;
using Query = common::Params;
using zt_core::client::rest::exchange_client::JsonBody;
using zt_core::client::rest::headers::ExtraHeaders;

inline constexpr std::string_view kCategory = "linear";
inline constexpr std::string_view kSymbolRequired = "Symbol is required!";

// POST /v5/order/create: the body as it is sent and signed, and the headers (the caller's "Referer" broker code, if
// any).
struct SingleOrder {
  JsonBody body = JsonBody::from_json_text({});
  ExtraHeaders headers;
};
[[nodiscard]] Result<SingleOrder> single_order(const entities::OrderRequest& request, const InstrumentMap& instruments);
// One entry of POST /v5/order/create-batch: the same body without "category"; "Referer" stays in it.
[[nodiscard]] Result<Body> batch_order_entry(const entities::OrderRequest& request, const InstrumentMap& instruments);

// POST /v5/order/amend: "category", the id, "price", "qty", "symbol"; the headers carry "Referer" if given.
struct SingleAmend {
  Body body;
  ExtraHeaders headers;
};
[[nodiscard]] Result<SingleAmend> single_amend(const entities::ReplaceOrderRequest& request,
                                               const InstrumentMap& instruments);
// One entry of POST /v5/order/amend-batch: the id, "price", "qty", "symbol".
[[nodiscard]] Result<Body> amend_entry(const entities::ReplaceOrderRequest& request, const InstrumentMap& instruments);

// One entry of POST /v5/order/cancel-batch (the id and "symbol"); POST /v5/order/cancel adds "category".
[[nodiscard]] Result<Body> cancel_entry(const entities::CancelOrderRequest& request);
// POST /v5/order/cancel-all.
[[nodiscard]] Body cancel_all(const entities::CancelAllOrdersRequest& request);

// A body with "category" = "linear" added.
[[nodiscard]] Body with_category(Body body);
// The batch body: "category" and "request", the entries in order.
[[nodiscard]] Body batch(std::vector<Body> entries);

// GET /v5/order/realtime. `for_get_order`: the pair is required and checked before the extra parameters.
[[nodiscard]] Result<Query> order_query(const std::optional<entities::CurrencyPair>& pair,
                                        const std::optional<entities::OrderId>& order_id,
                                        const traits::MaybeExtra& extra, bool for_get_order);
// Bybit's linear market lists open orders (GET /v5/order/realtime) and positions (GET /v5/position/list) only for
// a named "symbol" or "settleCoin", or for open orders also a "baseCoin"; the bare category is refused.
enum class Named : std::uint8_t { BySymbolOrSettleCoin, BySymbolBaseOrSettleCoin };
// The settle coin a list without a pair asks for when the instruments name none.
inline constexpr std::string_view kDefaultSettleCoin = "USDT";
// The settle coins of the market's instruments, each once, in ascending order ("USDC", "USDT"); "USDT" when no
// instrument names one.
[[nodiscard]] std::vector<std::string> settle_coins(const InstrumentMap& instruments);
// `query` as it is when it names its instruments the way `named` says, else one copy per coin of `coins` with that
// coin as its "settleCoin", so that together the lists cover the whole market.
[[nodiscard]] std::vector<Query> per_settle_coin(Query query, const std::vector<std::string>& coins, Named named);

// GET /v5/position/list for open positions.
[[nodiscard]] Query positions_query(const std::optional<entities::CurrencyPair>& pair, const traits::MaybeExtra& extra);
// GET /v5/position/list for the raw records: "limit" 200 and the caller's "symbol".
[[nodiscard]] Result<Query> position_info_query(const traits::MaybeExtra& extra);
// GET /v5/account/wallet-balance.
[[nodiscard]] Result<Query> wallet_query(const std::optional<std::vector<std::string>>& coins,
                                         const traits::MaybeExtra& extra);

}  // namespace zt_exchanges::bybit::linear::rest::client::requests

// The request bodies and queries of the OKX order and account calls, built and checked before anything is
// signed. A body is an ordered map, so it is written (and signed) with its members in ascending byte order.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "zt_core/json/value.hpp"
#include "zt_exchanges/common/query.hpp"
#include "zt_exchanges/okx/orders.hpp"

namespace zt_exchanges::okx::requests {

using Body = zt_core::json::Value::Object;
using Query = common::Params;

// The size OKX swaps and futures take: `quantity` in contracts ("ctVal" × "ctMult" coins each) through the one lot
// step (common::lot_quantity): cut toward zero to the instrument's "lotSz" in exact decimals (a fraction of a
// contract where the lot is one), then refused below "minSz" and above the maximum of the order's type, "maxMktSz"
// for a market order and "maxLmtSz" for any other (an amendment changes a resting order), so a size less than a
// lot above the maximum goes out as the maximum, as an option's does. A refusal names the bound
// it broke: "The quantity is invalid: …, so quantity must be greater than: …" or "…, so a limit order's quantity
// must be at most: 1000.0 (maxLmtSz 100000 contracts)".
[[nodiscard]] zt_core::Result<double> contract_count(double quantity, const models::SymbolInfoResult& instrument,
                                                     bool market);

// The size of a new coin-margined swap order: contract_count of its quantity (which is in the contract-value
// currency), as a market order for a Market order; limit (LimitMaker among them) and market orders only ("The
// market order quantity(Cont) is invalid: …" for any other type).
[[nodiscard]] zt_core::Result<double> order_contract_count(const entities::OrderRequest& request,
                                                           const models::SymbolInfoResult& instrument);

// What an order body needs of its market.
struct MarketRules {
  std::string inst_id;  // the pair's instrument id
  zt_core::Result<double> (*order_size)(const entities::OrderRequest&, const models::SymbolInfoResult&);
  zt_core::Result<double> (*amend_size)(double, const models::SymbolInfoResult&);
  OrderForm form;
  const InstrumentMap* instruments;
  entities::Exchange exchange;  // named in a refusal
};

// POST /api/v5/trade/order and each entry of /api/v5/trade/batch-orders. A stop order is refused before anything
// is signed: OKX triggers orders only from its algo-order route, and on this one it would lose its trigger. So
// are a block trade and, where the form takes none, a market order; a LimitMaker order goes as "post_only".
[[nodiscard]] zt_core::Result<Body> place_body(const entities::OrderRequest& request, const MarketRules& rules);
// POST /api/v5/trade/amend-order and each entry of /api/v5/trade/amend-batch-orders.
[[nodiscard]] zt_core::Result<Body> amend_body(const entities::ReplaceOrderRequest& request,
                                               const MarketRules& rules);
// The instrument id of a pair, with the request's extra parameters where the market's id takes them.
using InstIdOf = zt_core::Result<std::string> (*)(const entities::CurrencyPair&, const traits::MaybeExtra&);
// POST /api/v5/trade/cancel-order and each entry of /api/v5/trade/cancel-batch-orders; "Currency pair is
// required" without a pair. `inst_id_of` names the pair's instrument.
[[nodiscard]] zt_core::Result<Body> cancel_body(const entities::CancelOrderRequest& request, InstIdOf inst_id_of);

// GET /api/v5/trade/orders-pending, which pages backwards from the newest order: each page asks for "limit"
// orders "after" the last order id of the page before it, and a page shorter than its limit is the last (OKX v5
// API, "Get order list": limit at most 100, 100 by default).
struct PendingOrdersQuery {
  Query filters;                     // "instType", the pair's "instId", and the extra parameters OKX filters by
  std::uint8_t page_size = 100;      // the "limit" extra parameter (1 to 100), else the largest page
  std::optional<std::string> after;  // the "after" extra parameter: where the walk starts
};
[[nodiscard]] zt_core::Result<PendingOrdersQuery> pending_orders_query(std::string_view inst_type,
                                                                       const std::optional<std::string>& inst_id,
                                                                       const traits::MaybeExtra& extra);
// GET /api/v5/account/balance: "ccy" with the coins joined by ",".
[[nodiscard]] Query balance_query(const std::optional<std::vector<std::string>>& coins);

// The size of an option order or amendment: whole contracts of the multiplier (the quantity divided by it and cut
// toward zero in exact decimals, then divided by a contract value other than 1), from "minSz" to the maximum of
// the order's type, "maxMktSz" for a market order and "maxLmtSz" for any other and for an amendment. The
// refusals are the swaps': "The quantity is invalid: …, so quantity must be greater than: …" below the minimum,
// "…, so a limit order's quantity must be at most: 1000.0 (maxLmtSz 10000 contracts)" above the maximum.
[[nodiscard]] zt_core::Result<double> option_contract_count(double quantity,
                                                            const models::SymbolInfoResult& instrument, bool market);

}  // namespace zt_exchanges::okx::requests

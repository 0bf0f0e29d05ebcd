// The new-order query of the MEXC futures clients, built and checked before anything is signed. A query is an
// ordered map, written in ascending key order; "timestamp" and "signature" close it.
#pragma once

#include "zt_exchanges/mexc/futures/rest/client.hpp"
#include "zt_exchanges/common/query.hpp"

namespace zt_exchanges::mexc::futures::rest::requests {

using Query = common::Params;

// The contract of a pair: under base "_" quote (MEXC's own symbol), else under base and quote joined; nullptr
// when neither is listed.
[[nodiscard]] const models::SymbolInfoResult* find_contract(const InstrumentMap& contracts,
                                                            const entities::CurrencyPair& pair);

// POST /fapi/v1/order for `exchange`: the contract checks (a listed pair, a finite quantity of at least the price
// unit, the cut quantity × price at least the minimum volume), then the parameters of the order type, reduce-only,
// position side, side, type and the seven extra parameters of the scheme. A market order's quantity is cut
// toward zero to the decimal places of the price unit; limit and stop-limit quantities go as requested.
[[nodiscard]] Result<Query> new_order(const entities::OrderRequest& request, const InstrumentMap& contracts,
                                      entities::Exchange exchange);

}  // namespace zt_exchanges::mexc::futures::rest::requests

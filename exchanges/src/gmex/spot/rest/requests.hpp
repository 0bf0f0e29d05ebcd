// The bodies of the GMEX spot order calls, checked against the market list before anything is sent.
#pragma once

#include "zt_core/client/rest/exchange_client.hpp"
#include "zt_core/error.hpp"
#include "zt_exchanges/gmex/spot/rest/client.hpp"

namespace zt_exchanges::gmex::spot::rest::requests {

namespace entities = zt_core::domain::exchanges::entities;

// POST /api/open/exchange/storeEntrust. Refuses a pair missing from `markets`, a quantity that is not finite and
// above 0, a price that is not finite, a quantity below the minimum (market buys excepted), a size that is not a
// finite number and an order type other than market or limit.
[[nodiscard]] zt_core::Result<models::CreateOrderReq> order(const entities::OrderRequest& request,
                                                            const client::InstrumentMap& markets);

// POST /api/open/exchange/cancelEntrust, by exchange order id (the pair is required) or by client order id.
[[nodiscard]] zt_core::Result<zt_core::client::rest::exchange_client::JsonBody> cancel(
    const entities::CancelOrderRequest& request);

}  // namespace zt_exchanges::gmex::spot::rest::requests

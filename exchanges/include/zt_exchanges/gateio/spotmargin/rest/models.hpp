// The replies of Gate.io spot margin: the spot records (gateio/spot/rest/models.hpp) under this module's names,
// since both markets trade the cross-margin account through the same resources.
#pragma once

#include "zt_exchanges/gateio/spot/rest/models.hpp"

namespace zt_exchanges::gateio::spotmargin::rest::models {

using spot::rest::models::BalanceInfoResult;
using spot::rest::models::BalanceResultResponse;
using spot::rest::models::CancelOrderResult;
using spot::rest::models::CreateOrderResult;
using spot::rest::models::GetOrderResult;
using spot::rest::models::into_unified;
using spot::rest::models::Level;
using spot::rest::models::OrderBookSnapshot;
using spot::rest::models::SymbolInfoResult;
using spot::rest::models::unified_entry;

}  // namespace zt_exchanges::gateio::spotmargin::rest::models

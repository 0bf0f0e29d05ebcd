// Conversions of the Binance cross-margin replies.
#include "zt_exchanges/binance/spot_margin/rest/models.hpp"

namespace zt_exchanges::binance::spotmargin::rest::models {

using entities::Exchange;

namespace {

constexpr Exchange kExchange = Exchange::BinanceSpotMargin;

}  // namespace

zt_core::Result<common::SymbolInfoMap> into_unified(const SymbolInfoResult& result) {
  return spot::into_unified(result, kExchange);
}

std::vector<entities::UnifiedBalance> into_unified(BalanceResultResponse coins) {
  return spot::into_unified(std::move(coins), kExchange);
}

entities::UnifiedOrder<CreateOrderResult> into_unified(CreateOrderResult record) {
  return spot::unified_order(std::move(record), kExchange);
}

entities::UnifiedOrder<CancelOrderResult> into_unified(CancelOrderResult record) {
  return spot::unified_order(std::move(record), kExchange);
}

entities::UnifiedOrder<GetOrderResult> into_unified(GetOrderResult record) {
  return spot::unified_order(std::move(record), kExchange);
}

}  // namespace zt_exchanges::binance::spotmargin::rest::models

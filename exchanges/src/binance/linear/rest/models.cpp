// Binance USD-M replies to unified records: the instrument map, balances and the funding rate.
#include "zt_exchanges/binance/linear/rest/models.hpp"

#include <limits>

namespace zt_exchanges::binance::linear::rest::models {

namespace {

using entities::Exchange;

zt_core::Result<entities::UnifiedSymbolInfo> unified_symbol(const SymbolData& symbol) {
  auto filters = futures::filter_info(symbol.symbol_filters, Exchange::BinanceLinear);
  if (!filters) return zt_core::failed(filters);
  entities::UnifiedSymbolInfo info = std::move(filters->info);
  info.symbol = entities::CurrencyPair{symbol.base_asset, symbol.quote_asset};
  info.max_amount = std::numeric_limits<double>::max();
  info.min_amount = filters->min_notional.value_or(0.0);  // MIN_NOTIONAL's "notional", where listed
  return info;
}

}  // namespace

zt_core::Result<common::SymbolInfoMap> into_unified(const SymbolInfoResult& info) {
  return futures::symbol_map(info.symbols.read, unified_symbol);
}

std::vector<entities::UnifiedBalance> into_unified(const GetBalanceResult& account, const common::Unconverted& unread) {
  return futures::unified_balances(unread.read(account.assets), Exchange::BinanceLinear);
}

zt_core::Result<entities::UnifiedFundingRate> into_unified(const FundingRateData& rate, Exchange exchange,
                                                           const common::SymbolInfoMap& symbols) {
  return futures::unified_funding_rate(rate.symbol, rate.mark_price, rate.index_price, rate.last_funding_rate,
                                       rate.next_funding_time, exchange, symbols);
}

}  // namespace zt_exchanges::binance::linear::rest::models

// Binance COIN-M replies to unified records: the instrument map, orders, balances and the funding rate.
#include "zt_exchanges/binance/inverse/rest/models.hpp"

#include <limits>

#include "zt_core/text/excerpt.hpp"

namespace zt_exchanges::binance::inverse::rest::models {

namespace {

using entities::Exchange;

zt_core::Result<entities::UnifiedSymbolInfo> unified_symbol(const SymbolData& symbol) {
  auto filters = futures::filter_info(symbol.symbol_filters, Exchange::BinanceInverse);
  if (!filters) return zt_core::failed(filters);
  entities::UnifiedSymbolInfo info = std::move(filters->info);
  info.symbol = entities::CurrencyPair{symbol.base_asset, symbol.quote_asset};
  // An order counts USD contracts, and COIN-M lists no bound on its value (no MIN_NOTIONAL filter).
  info.max_amount = std::numeric_limits<double>::max();
  info.min_amount = 0.0;
  info.quanto_multiplier = static_cast<double>(symbol.contract_size);
  return info;
}

template <class Record>
zt_core::Result<entities::UnifiedOrder<Record>> known_symbol_order(Record record,
                                                                   const common::SymbolInfoMap& symbols) {
  if (!symbols.contains(record.symbol))
    return zt_core::fail("Cannot find symbol info for " + zt_core::text::unquoted_excerpt(record.symbol) +
                         " in exchange BinanceInverse");
  return into_unified(std::move(record));
}

}  // namespace

zt_core::Result<common::SymbolInfoMap> into_unified(const SymbolInfoResult& info) {
  return futures::symbol_map(info.symbols.read, unified_symbol);
}

zt_core::Result<entities::UnifiedOrder<CreateOrderResult>> into_unified(CreateOrderResult record,
                                                                        const common::SymbolInfoMap& symbols) {
  return known_symbol_order(std::move(record), symbols);
}

zt_core::Result<entities::UnifiedOrder<GetOrderResult>> into_unified(GetOrderResult record,
                                                                     const common::SymbolInfoMap& symbols) {
  return known_symbol_order(std::move(record), symbols);
}

std::vector<entities::UnifiedBalance> into_unified(GetBalanceResult account, const common::Unconverted& unread) {
  return futures::unified_balances(unread.read(std::move(account.assets)), Exchange::BinanceInverse);
}

zt_core::Result<entities::UnifiedFundingRate> into_unified(const FundingRateData& rate, Exchange exchange,
                                                           const common::SymbolInfoMap& symbols) {
  return futures::unified_funding_rate(rate.symbol, rate.mark_price, rate.index_price, rate.last_funding_rate,
                                       rate.next_funding_time, exchange, symbols);
}

}  // namespace zt_exchanges::binance::inverse::rest::models

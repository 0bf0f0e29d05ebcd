// Binance COIN-M replies to unified records: the instrument map, orders, balances and the funding rate.
#include "zt_exchanges/binance/inverse/rest/models.hpp"

#include <limits>

#include "zt_core/json/writer.hpp"
#include "zt_core/text/float.hpp"
#include "zt_core/utils/precision.hpp"
#include "zt_core/utils/time.hpp"

namespace zt_exchanges::binance::inverse::rest::models {

namespace {

using entities::Exchange;
using namespace futures;

zt_core::Result<std::uint8_t> places_of(double value) {
  auto places = zt_core::utils::precision::get_decimal_place(value);
  if (!places) return zt_core::failed(places);
  return static_cast<std::uint8_t>(*places);
}

zt_core::Result<entities::UnifiedSymbolInfo> unified_symbol(const SymbolData& symbol) {
  const PriceFilter* price = nullptr;
  const LotSize* lot = nullptr;
  const MarketLotSize* market_lot = nullptr;
  for (const SymbolFilters& filter : symbol.symbol_filters) {  // the last filter of a kind wins
    if (const auto* f = std::get_if<PriceFilter>(&filter)) price = f;
    else if (const auto* f = std::get_if<LotSize>(&filter)) lot = f;
    else if (const auto* f = std::get_if<MarketLotSize>(&filter)) market_lot = f;
  }
  if (!lot) return zt_core::fail("Unable to find 'minQty' in SymbolFilters");
  if (!price) return zt_core::fail("Unable to find 'minPrice' in SymbolFilters");
  auto quantity_places = places_of(lot->min_qty);
  if (!quantity_places) return zt_core::failed(quantity_places);
  auto price_places = places_of(price->min_price);
  if (!price_places) return zt_core::failed(price_places);
  entities::UnifiedSymbolInfo info;
  info.symbol = entities::CurrencyPair{symbol.base_asset, symbol.quote_asset};
  info.quantity_precision = *quantity_places;
  info.price_precision = *price_places;
  info.exchange = Exchange::BinanceInverse;
  info.tick_size = price->tick_size;
  info.max_qty = market_lot ? market_lot->max_qty : lot->max_qty;
  info.min_qty = market_lot ? market_lot->min_qty : lot->min_qty;
  // An order is counted in contracts, so its amount bounds are the quantity bounds.
  info.max_amount = info.max_qty;
  info.min_amount = info.min_qty;
  info.quanto_multiplier = static_cast<double>(symbol.contract_size);
  return info;
}

template <class Record>
zt_core::Result<entities::UnifiedOrder<Record>> known_symbol_order(Record record,
                                                                   const common::SymbolInfoMap& symbols) {
  if (!symbols.contains(record.symbol))
    return zt_core::fail("Cannot find symbol info for " + record.symbol + " in exchange BinanceInverse");
  return into_unified(std::move(record));
}

}  // namespace

zt_core::Result<common::SymbolInfoMap> into_unified(const SymbolInfoResult& info) {
  common::SymbolInfoMap map;
  for (const SymbolData& symbol : info.symbols) {
    auto unified = unified_symbol(symbol);
    if (!unified) return zt_core::failed(unified);
    map.insert_or_assign(symbol.symbol, std::move(*unified));
  }
  return map;
}

zt_core::Result<entities::UnifiedOrder<CreateOrderResult>> into_unified(CreateOrderResult record,
                                                                        const common::SymbolInfoMap& symbols) {
  return known_symbol_order(std::move(record), symbols);
}

zt_core::Result<entities::UnifiedOrder<GetOrderResult>> into_unified(GetOrderResult record,
                                                                     const common::SymbolInfoMap& symbols) {
  return known_symbol_order(std::move(record), symbols);
}

std::vector<entities::UnifiedBalance> into_unified(GetBalanceResult account) {
  std::vector<entities::UnifiedBalance> balances;
  balances.reserve(account.assets.size());
  for (AssetData& asset : account.assets) {
    entities::UnifiedBalance balance;
    balance.exchange = Exchange::BinanceInverse;
    balance.coin = std::move(asset.asset);
    balance.wallet_balance = asset.wallet_balance;
    balance.available_balance = asset.available_balance;
    balances.push_back(std::move(balance));
  }
  return balances;
}

zt_core::Result<entities::UnifiedFundingRate> into_unified(const FundingRateData& rate, Exchange exchange,
                                                           const common::SymbolInfoMap& symbols) {
  const auto it = symbols.find(rate.symbol);
  if (it == symbols.end()) return zt_core::fail("cannot find symbol info for symbol: " + rate.symbol);
  if (rate.next_funding_time > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()))
    return zt_core::fail("Next funding time out of range: " + std::to_string(rate.next_funding_time));
  auto next = zt_core::utils::time::get_datetime_from_millis(static_cast<std::int64_t>(rate.next_funding_time));
  if (!next) return zt_core::failed(next);
  entities::UnifiedFundingRate out;
  out.symbol = it->second.symbol;
  out.mark_price = rate.mark_price;
  out.index_price = rate.index_price;
  out.funding_rate = rate.last_funding_rate;
  out.next_funding_time = *next;
  out.exchange = exchange;
  return out;
}

void write_decimal_text(const double& value, zt_core::json::Writer& w) {
  w.string(zt_core::text::display_float(value));
}

}  // namespace zt_exchanges::binance::inverse::rest::models

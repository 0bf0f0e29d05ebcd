// BitMart futures contract lists to unified instruments.
#include "zt_exchanges/bitmart/futures/rest/models.hpp"

#include <limits>

#include "zt_core/text/float.hpp"
#include "zt_core/utils/precision.hpp"

namespace zt_exchanges::bitmart::futures::rest::models {

namespace {

using entities::Exchange;
using entities::UnifiedSymbolInfo;
using zt_core::utils::precision::get_decimal_place;

zt_core::Result<std::uint8_t> places(double value, const SymbolInfoResult& record, std::string_view field) {
  auto decimals = get_decimal_place(value);
  if (!decimals)
    return zt_core::fail("Unable to convert contract " + record.symbol + ": " + std::string{field} + " " +
                         zt_core::text::display_float(value) + " has no decimal places");
  return static_cast<std::uint8_t>(*decimals);
}

template <class Fill>
zt_core::Result<common::SymbolInfoMap> symbol_info(const ContractList& list, Exchange exchange, Fill fill) {
  common::SymbolInfoMap map;
  for (const SymbolInfoResult& record : list.data.symbols) {
    auto quantity_places = places(record.contract_size, record, "contract size");
    if (!quantity_places) return zt_core::failed(quantity_places);
    auto price_places = places(record.price_precision, record, "price precision");
    if (!price_places) return zt_core::failed(price_places);
    UnifiedSymbolInfo info;
    info.symbol = entities::CurrencyPair{record.base_asset, record.quote_asset};
    info.quantity_precision = *quantity_places;
    info.price_precision = *price_places;
    info.exchange = exchange;
    info.tick_size = record.price_precision;
    info.max_amount = record.max_volume;
    info.min_amount = record.min_volume;
    info.quanto_multiplier = record.contract_size;
    fill(info, record);
    map.insert_or_assign(record.symbol, std::move(info));
  }
  return map;
}

}  // namespace

zt_core::Result<common::SymbolInfoMap> linear_symbol_info(const ContractList& list) {
  return symbol_info(list, Exchange::BitmartLinear, [](UnifiedSymbolInfo& info, const SymbolInfoResult& record) {
    info.max_qty = std::numeric_limits<double>::max();
    info.min_qty = record.contract_size;
  });
}

zt_core::Result<common::SymbolInfoMap> inverse_symbol_info(const ContractList& list) {
  return symbol_info(list, Exchange::BitmartInverse, [](UnifiedSymbolInfo& info, const SymbolInfoResult& record) {
    info.max_qty = record.max_volume;
    info.min_qty = record.min_volume;
  });
}

namespace detail {
void write_decimal_text(const double& value, zt_core::json::Writer& w) { w.string(zt_core::text::display_float(value)); }
}  // namespace detail

}  // namespace zt_exchanges::bitmart::futures::rest::models

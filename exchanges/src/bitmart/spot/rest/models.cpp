// The unified instrument map of BitMart's spot list.
#include "zt_exchanges/bitmart/spot/rest/models.hpp"

#include <algorithm>
#include <limits>

#include "zt_core/utils/precision.hpp"

namespace zt_exchanges::bitmart::spot::rest::models {

namespace entities = zt_core::domain::exchanges::entities;

namespace {

// The decimal places of a step, held to what the unified record holds; 0 for a figure that has none.
std::uint8_t places_of(double step) {
  const auto places = zt_core::utils::precision::get_decimal_place(step);
  return places ? static_cast<std::uint8_t>(std::min<std::uint32_t>(*places, 255)) : 0;
}

}  // namespace

zt_core::Result<common::SymbolInfoMap> into_unified(const SymbolList& list) {
  common::SymbolInfoMap out;
  for (const SymbolInfoResult& data : list.data.symbols) {
    entities::UnifiedSymbolInfo info;
    info.symbol = entities::CurrencyPair{data.base_asset, data.quote_asset};
    info.quantity_precision = places_of(data.base_min_size);
    // The trader cuts prices to this many decimals: the places of the step, as a tick size gives them.
    info.price_precision = places_of(data.quote_increment);
    info.exchange = entities::Exchange::BitmartSpot;
    info.tick_size = data.quote_increment;
    info.max_qty = std::numeric_limits<double>::max();
    info.max_amount = std::numeric_limits<double>::max();
    info.min_qty = data.base_min_size;
    info.min_amount = data.min_buy_amount;
    out.insert_or_assign(data.symbol, std::move(info));
  }
  return out;
}

}  // namespace zt_exchanges::bitmart::spot::rest::models

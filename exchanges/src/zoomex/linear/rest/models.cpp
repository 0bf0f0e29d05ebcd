// The unified instrument map of the Zoomex linear market.
#include "zt_exchanges/zoomex/linear/rest/models.hpp"

#include <cmath>
#include <limits>

#include "zt_core/log.hpp"
#include "zt_core/utils/precision.hpp"

namespace zt_exchanges::zoomex::linear::rest::models {

common::SymbolInfoMap symbols_of(const std::vector<SymbolInfoResult>& list) {
  constexpr double kNoBound = std::numeric_limits<double>::max();
  common::SymbolInfoMap map;
  for (const auto& record : list) {
    auto price_places = zt_core::utils::precision::get_decimal_place(record.price_filter.tick_size);
    auto quantity_places = zt_core::utils::precision::get_decimal_place(record.lot_size_filter.min_trading_quantity);
    if (!price_places || !quantity_places) {
      ZT_LOG_WARN("zt_exchanges::zoomex::linear::rest::client",
                  "Instrument {} has no decimal places for its tick size or minimum quantity; left out", record.name);
      continue;
    }
    map.insert_or_assign(record.name,
                         entities::UnifiedSymbolInfo{
                             .symbol = entities::CurrencyPair{record.base_currency, record.quote_currency},
                             .exchange = entities::Exchange::ZoomexLinear,
                             .tick_size = record.price_filter.tick_size,
                             .max_qty = kNoBound,
                             .min_qty = 0.0,
                             .max_amount = kNoBound,
                             .min_amount = 0.0,  // Zoomex lists no bound on an order's value
                             .qty_step = record.lot_size_filter.quantity_step > 0
                                             ? record.lot_size_filter.quantity_step
                                             : zt_core::utils::precision::step_of_places(*quantity_places),
                         });
  }
  return map;
}

}  // namespace zt_exchanges::zoomex::linear::rest::models

// The unified instrument map of MEXC's spot list.
#include "zt_exchanges/mexc/spot/rest/models.hpp"

#include <cmath>
#include <limits>

#include "zt_core/utils/precision.hpp"

namespace zt_exchanges::mexc::spot::rest::models {

zt_core::Result<common::SymbolInfoMap> into_unified(const SymbolInfoResult& result) {
  common::SymbolInfoMap out;
  for (const SymbolData& data : result.symbols) {
    const auto places = zt_core::utils::precision::get_decimal_place(data.base_size_precision);
    entities::UnifiedSymbolInfo info;
    info.symbol = entities::CurrencyPair{data.base_asset, data.quote_asset};
    info.quantity_precision = places ? static_cast<std::uint8_t>(*places) : 0;
    info.price_precision = static_cast<std::uint8_t>(data.quote_asset_precision);
    info.exchange = entities::Exchange::MexcSpot;
    info.tick_size = 1.0 / std::pow(10.0, static_cast<double>(data.quote_asset_precision));
    info.max_qty = std::numeric_limits<double>::max();
    info.min_qty = data.base_size_precision;
    info.max_amount = data.max_quote_amount_market;
    info.min_amount = data.quote_amount_precision_market;
    out.insert_or_assign(data.symbol, std::move(info));
  }
  return out;
}

}  // namespace zt_exchanges::mexc::spot::rest::models

// The OKX spot instrument list ("Get instruments", instType SPOT) to unified rules.
#include "zt_exchanges/okx/spot/rest/models.hpp"

#include <string>

#include "zt_core/utils/deserializer.hpp"
#include "zt_core/utils/precision.hpp"
#include "zt_exchanges/common/json_text.hpp"

namespace zt_exchanges::okx::spot::rest::models {

namespace {

using entities::Exchange;

zt_core::Result<std::uint8_t> places_of(double value, std::string_view field, const std::string& instrument) {
  auto places = zt_core::utils::precision::get_decimal_place(value);
  if (!places)
    return zt_core::fail("The " + std::string{field} + " of " + instrument + " has no decimal places: " +
                         places.error().message());
  return static_cast<std::uint8_t>(*places);
}

zt_core::Result<entities::CurrencyPair> pair_of(const SymbolInfoResult& record, Exchange exchange) {
  switch (exchange) {
    case Exchange::OkxSpot:
    case Exchange::OkxSpotMargin: return entities::CurrencyPair{record.base_currency, record.quote_currency};
    case Exchange::OkxLinear: return entities::CurrencyPair{record.contract_value_currency, record.settle_currency};
    case Exchange::OkxInverse: return entities::CurrencyPair{record.settle_currency, record.contract_value_currency};
    default: break;
  }
  return zt_core::fail("Unsupported exchange: " + std::string{entities::debug_name(exchange)});
}

}  // namespace

namespace detail {

zt_core::json::Result<double> read_optional_number(zt_core::json::Node node) {
  auto value = zt_core::utils::deserializer::string_or_float_opt::deserialize(node);
  if (!value) return std::unexpected(std::move(value.error()));
  return value->value_or(std::numeric_limits<double>::quiet_NaN());
}

void write_optional_number(const double& value, zt_core::json::Writer& w) {
  if (SymbolInfoResult::absent(value)) {
    w.null();
  } else {
    common::write_decimal_text(value, w);
  }
}

}  // namespace detail

zt_core::Result<common::SymbolInfoMap> into_unified(const InstrumentList<SymbolInfoResult>& reply, Exchange exchange) {
  common::SymbolInfoMap map;
  for (const SymbolInfoResult& record : reply.result.read) {
    auto symbol = pair_of(record, exchange);
    if (!symbol) return zt_core::failed(symbol);
    if (auto step = places_of(record.lot_size, "lot size", record.instrument_id); !step) return zt_core::failed(step);
    if (auto tick = places_of(record.tick_size, "tick size", record.instrument_id); !tick) return zt_core::failed(tick);
    // "maxLmtSz" is a limit order's most in the base coin; a spot "maxMktSz" is a market order's most in the
    // quote coin (OKX, Get instruments), an order value and no base quantity: there is no market-order most.
    constexpr double kUnbounded = std::numeric_limits<double>::max();
    const double max_qty = SymbolInfoResult::absent(record.max_limit_size) ? kUnbounded : record.max_limit_size;
    const double max_value = SymbolInfoResult::absent(record.max_market_size) ? kUnbounded : record.max_market_size;
    std::optional<double> multiplier;
    if (!SymbolInfoResult::absent(record.contract_multiplier)) multiplier = record.contract_multiplier;
    map.insert_or_assign(record.instrument_id, entities::UnifiedSymbolInfo{.symbol = std::move(*symbol),
                                                                          .option_info = std::nullopt,
                                                                          .exchange = exchange,
                                                                          .tick_size = record.tick_size,
                                                                          .max_qty = max_qty,
                                                                          .min_qty = record.min_size,
                                                                          .max_amount = max_value,
                                                                          .min_amount = 0.0,  // none listed
                                                                          .quanto_multiplier = multiplier,
                                                                          .qty_step = record.lot_size});
  }
  return map;
}

}  // namespace zt_exchanges::okx::spot::rest::models

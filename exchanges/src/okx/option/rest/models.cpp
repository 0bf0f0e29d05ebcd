// OKX option instruments ("Get instruments", instType OPTION, of the OKX v5 API) to unified symbol information,
// and the option instrument id of an order.
#include "zt_exchanges/okx/option/rest/models.hpp"

#include <bit>
#include <cctype>
#include <limits>

#include "zt_core/text/debug.hpp"
#include "zt_core/text/float.hpp"
#include "zt_core/utils/precision.hpp"
#include "zt_core/utils/time.hpp"
#include "zt_exchanges/common/contracts.hpp"
#include "zt_exchanges/common/extra_params.hpp"
#include "zt_core/text/case.hpp"

namespace zt_exchanges::okx::option::rest::models {

namespace {

bool same_bits(double a, double b) { return std::bit_cast<std::uint64_t>(a) == std::bit_cast<std::uint64_t>(b); }

zt_core::Result<std::uint8_t> places_of(double value, std::string_view field, const std::string& instrument) {
  auto places = zt_core::utils::precision::get_decimal_place(value);
  if (!places)
    return zt_core::fail("The " + std::string{field} + " of " + instrument + " has no decimal places: " +
                         places.error().message());
  return static_cast<std::uint8_t>(*places);
}

zt_core::Result<zt_core::utils::time::DateTime> expiry_of(const SymbolInfoResult& record) {
  // A count beyond the signed range would wrap into a date in the past.
  if (record.expiry_time > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()))
    return zt_core::fail("The expiry time of " + record.instrument_id + " is not a date: " +
                         std::to_string(record.expiry_time));
  auto time = zt_core::utils::time::get_datetime_from_millis(static_cast<std::int64_t>(record.expiry_time));
  if (!time)
    return zt_core::fail("The expiry time of " + record.instrument_id + " is not a date: " + time.error().message());
  return *time;
}

zt_core::Result<entities::UnifiedSymbolInfo> unified_of(const SymbolInfoResult& record, Exchange exchange) {
  auto symbol = entities::CurrencyPair::construct(record.underlying, {"-"});
  if (!symbol) return zt_core::failed(symbol);
  if (auto size = places_of(record.contract_multiplier, "contract multiplier", record.instrument_id); !size)
    return zt_core::failed(size);
  // "lotSz" contracts of "ctMult" coins are the lot (OKX, Get instruments).
  auto lot = common::contracts_quantity(record.lot_size, record.contract_multiplier);
  if (!lot || !(*lot > 0))
    return zt_core::fail("The lot size of " + record.instrument_id + " has no quantity: " +
                         zt_core::text::display_float(record.lot_size));
  if (auto tick = places_of(record.tick_size, "tick size", record.instrument_id); !tick) return zt_core::failed(tick);
  auto expiry = expiry_of(record);
  if (!expiry) return zt_core::failed(expiry);
  const bool call = zt_core::text::ascii_lower(record.option_type) == "c";
  return entities::UnifiedSymbolInfo{
      .symbol = std::move(*symbol),
      .option_info = entities::UnifiedOptionInfo{.price = record.strike_price,
                                                 .settle_coin = record.settle_currency,
                                                 .option_type = call ? entities::OptionType::Call
                                                                     : entities::OptionType::Put,
                                                 .delivery_time = *expiry},
      .exchange = exchange,
      .tick_size = record.tick_size,
      // "maxLmtSz" contracts are a limit order's most, "maxMktSz" a market order's (OKX, Get instruments).
      .max_qty = record.max_limit_size * record.contract_multiplier,
      .min_qty = record.contract_multiplier * record.min_size,
      // OKX lists no bound on an option order's value.
      .max_amount = std::numeric_limits<double>::max(),
      .min_amount = 0.0,
      .quanto_multiplier = record.contract_multiplier,
      .qty_step = *lot,
      .max_market_qty = record.max_market_size * record.contract_multiplier};
}

}  // namespace

bool SymbolInfoResult::operator==(const SymbolInfoResult& o) const {
  return instrument_type == o.instrument_type && instrument_id == o.instrument_id && underlying == o.underlying &&
         instrument_family == o.instrument_family && category == o.category && base_currency == o.base_currency &&
         quote_currency == o.quote_currency && settle_currency == o.settle_currency &&
         same_bits(contract_value, o.contract_value) && same_bits(contract_multiplier, o.contract_multiplier) &&
         contract_value_currency == o.contract_value_currency && option_type == o.option_type &&
         same_bits(strike_price, o.strike_price) && listing_time == o.listing_time &&
         expiry_time == o.expiry_time && leverage == o.leverage && same_bits(tick_size, o.tick_size) &&
         same_bits(lot_size, o.lot_size) && same_bits(min_size, o.min_size) && contract_type == o.contract_type &&
         alias == o.alias && state == o.state && same_bits(max_limit_size, o.max_limit_size) &&
         same_bits(max_market_size, o.max_market_size) && max_twap_size == o.max_twap_size &&
         max_iceberg_size == o.max_iceberg_size && max_trigger_size == o.max_trigger_size &&
         max_stop_size == o.max_stop_size;
}

zt_core::Result<common::SymbolInfoMap> into_unified(const InstrumentList<SymbolInfoResult>& reply, Exchange exchange) {
  common::SymbolInfoMap map;
  for (const SymbolInfoResult& record : reply.result.read) {
    auto unified = unified_of(record, exchange);
    if (!unified) return zt_core::failed(unified);
    map.insert_or_assign(record.instrument_id, std::move(*unified));
  }
  return map;
}

okx::models::SymbolInfoResult as_contract(const SymbolInfoResult& r) {
  return okx::models::SymbolInfoResult{.instrument_type = r.instrument_type,
                                       .instrument_id = r.instrument_id,
                                       .underlying = r.underlying,
                                       .instrument_family = r.instrument_family,
                                       .category = r.category,
                                       .base_currency = r.base_currency,
                                       .quote_currency = r.quote_currency,
                                       .settle_currency = r.settle_currency,
                                       .contract_value = r.contract_value,
                                       .contract_multiplier = r.contract_multiplier,
                                       .contract_value_currency = r.contract_value_currency,
                                       .option_type = r.option_type,
                                       .strike_price = zt_core::text::display_float(r.strike_price),
                                       .listing_time = r.listing_time,
                                       .expiry_time = std::to_string(r.expiry_time),
                                       .leverage = r.leverage,
                                       .tick_size = r.tick_size,
                                       .lot_size = r.lot_size,
                                       .min_size = r.min_size,
                                       .contract_type = r.contract_type,
                                       .alias = r.alias,
                                       .state = r.state,
                                       .max_limit_size = r.max_limit_size,
                                       .max_market_size = r.max_market_size,
                                       .max_twap_size = r.max_twap_size,
                                       .max_iceberg_size = r.max_iceberg_size,
                                       .max_trigger_size = r.max_trigger_size,
                                       .max_stop_size = r.max_stop_size};
}

zt_core::Result<std::string> option_instrument_id(const entities::CurrencyPair& pair,
                                                  const traits::MaybeExtra& extra) {
  std::string date;
  if (const std::string* millis = common::params::find(extra, "option_delivery_date")) {
    auto formatted =
        zt_core::utils::time::get_option_delivery_date(*millis, zt_core::utils::time::OptionDateFormat::YyMmDd);
    if (!formatted)
      return zt_core::fail("Invalid option_delivery_date " + zt_core::text::debug_str(*millis) +
                           ": expected Unix milliseconds, " + formatted.error().message());
    date = std::move(*formatted);
  }
  std::string price;
  if (const std::string* strike = common::params::find(extra, "option_price")) price = *strike;
  std::string type;
  if (const std::string* kind = common::params::find(extra, "option_type")) {
    const std::string word = zt_core::text::ascii_lower(*kind);
    type = word == "c" || word == "call" ? "C" : "P";
  }
  const entities::CurrencyPair option{pair.base, pair.quote + "-" + date + "-" + price + "-" + type};
  return option.symbol_by_exchange(Exchange::OkxOption);
}

}  // namespace zt_exchanges::okx::option::rest::models

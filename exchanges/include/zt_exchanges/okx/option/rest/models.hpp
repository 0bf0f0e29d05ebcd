// What OKX options read differently from the other OKX markets: the option instrument record of
// "/api/v5/public/instruments" (strike as a number, expiry as Unix milliseconds in a string), its conversion to
// unified symbol information, and the instrument id an order names from its pair and extra parameters. The
// envelope, the acknowledgements, the pending orders and the balances are okx::models', with OkxOption passed in.
//
//   auto id = option_instrument_id({"BTC", "USD"}, extra);  // "BTC-USD-240329-50000-C"
//   auto list = zt_core::json::from_str<okx::models::InstrumentList<SymbolInfoResult>>(body);
//   auto unified = into_unified(*list, Exchange::OkxOption);
#pragma once

#include <cstdint>
#include <string>
#include <tuple>

#include "zt_core/domain/exchanges/traits.hpp"
#include "zt_exchanges/okx/models.hpp"

namespace zt_exchanges::okx::option::rest::models {

namespace entities = zt_core::domain::exchanges::entities;
namespace traits = zt_core::domain::exchanges::traits;
using entities::Exchange;
using okx::models::InstrumentList;
using okx::models::Response;

// One option instrument. All 28 fields are required; the written form (the cache) uses the field names.
struct SymbolInfoResult {
  std::string instrument_type;
  std::string instrument_id;
  std::string underlying;
  std::string instrument_family;
  std::string category;
  std::string base_currency;
  std::string quote_currency;
  std::string settle_currency;
  double contract_value = 0;
  double contract_multiplier = 0;
  std::string contract_value_currency;
  std::string option_type;
  double strike_price = 0;
  std::string listing_time;
  std::uint64_t expiry_time = 0;  // Unix milliseconds
  std::string leverage;
  double tick_size = 0;
  double lot_size = 0;
  double min_size = 0;
  std::string contract_type;
  std::string alias;
  std::string state;
  double max_limit_size = 0;
  double max_market_size = 0;
  std::string max_twap_size;
  std::string max_iceberg_size;
  std::string max_trigger_size;
  std::string max_stop_size;
  // Bitwise for the floats, so a NaN read back from the cache compares equal to the NaN written.
  bool operator==(const SymbolInfoResult& other) const;
};

// Instrument id to unified record: the pair of the underlying ("BTC-USD"), the strike, expiry, call or put and
// settlement coin as option information, sizes in the underlying (a contract is the multiplier). A later record
// of an id replaces an earlier one. Fails for an underlying without "-" ("Invalid symbol: BTCUSD"), a multiplier
// or tick size without a finite number of decimal places, or an expiry no date can hold.
[[nodiscard]] zt_core::Result<common::SymbolInfoMap> into_unified(const InstrumentList<SymbolInfoResult>& reply,
                                                                  Exchange exchange);

// The record as the order rules every OKX market shares read it (strike and expiry as text).
[[nodiscard]] okx::models::SymbolInfoResult as_contract(const SymbolInfoResult& record);

// The OKX id of the option an order names: base, quote, the UTC date of "option_delivery_date" (Unix
// milliseconds) as "%y%m%d", "option_price" as written, and "C" for an "option_type" of "c" or "call" in any
// case, "P" for any other; an absent key leaves its part empty ("BTC-USD---"). Fails, naming the value, for a
// delivery date that is no millisecond count within the date range.
[[nodiscard]] zt_core::Result<std::string> option_instrument_id(const entities::CurrencyPair& pair,
                                                                const traits::MaybeExtra& extra);

}  // namespace zt_exchanges::okx::option::rest::models

template <>
struct zt_core::json::Describe<zt_exchanges::okx::option::rest::models::SymbolInfoResult> {
  using R = zt_exchanges::okx::option::rest::models::SymbolInfoResult;
  using N = zt_exchanges::common::TextNumber;
  static constexpr std::string_view name = "SymbolInfoResult";
  static constexpr std::string_view named_by = "instrument_id";
  static constexpr std::tuple fields{
      ZT_JSON_FIELD(R, instrument_type).alias("instType"),
      ZT_JSON_FIELD(R, instrument_id).alias("instId"),
      ZT_JSON_FIELD(R, underlying).alias("uly"),
      ZT_JSON_FIELD(R, instrument_family).alias("instFamily"),
      ZT_JSON_FIELD(R, category),
      ZT_JSON_FIELD(R, base_currency).alias("baseCcy"),
      ZT_JSON_FIELD(R, quote_currency).alias("quoteCcy"),
      ZT_JSON_FIELD(R, settle_currency).alias("settleCcy"),
      N::f64(ZT_JSON_FIELD(R, contract_value).alias("ctVal")),
      N::f64(ZT_JSON_FIELD(R, contract_multiplier).alias("ctMult")),
      ZT_JSON_FIELD(R, contract_value_currency).alias("ctValCcy"),
      ZT_JSON_FIELD(R, option_type).alias("optType"),
      N::f64(ZT_JSON_FIELD(R, strike_price).alias("stk")),
      ZT_JSON_FIELD(R, listing_time).alias("listTime"),
      // A string only: OKX sends the milliseconds as text, and so does the cache.
      ZT_JSON_FIELD(R, expiry_time)
          .alias("expTime")
          .read_with(zt_core::utils::deserializer::de_str<std::uint64_t>)
          .write_with(zt_exchanges::common::write_integer_text),
      ZT_JSON_FIELD(R, leverage).alias("lever"),
      N::f64(ZT_JSON_FIELD(R, tick_size).alias("tickSz")),
      N::f64(ZT_JSON_FIELD(R, lot_size).alias("lotSz")),
      N::f64(ZT_JSON_FIELD(R, min_size).alias("minSz")),
      ZT_JSON_FIELD(R, contract_type).alias("ctType"),
      ZT_JSON_FIELD(R, alias),
      ZT_JSON_FIELD(R, state),
      N::f64(ZT_JSON_FIELD(R, max_limit_size).alias("maxLmtSz")),
      N::f64(ZT_JSON_FIELD(R, max_market_size).alias("maxMktSz")),
      ZT_JSON_FIELD(R, max_twap_size).alias("maxTwapSz"),
      ZT_JSON_FIELD(R, max_iceberg_size).alias("maxIcebergSz"),
      ZT_JSON_FIELD(R, max_trigger_size).alias("maxTriggerSz"),
      ZT_JSON_FIELD(R, max_stop_size).alias("maxStopSz")};
};

// The OKX spot instrument record, which the spot and spot-margin markets share, and its unified rules. It is the
// OKX instrument record read with the contract fields and the market-order maximum optional: OKX sends "ctVal"
// and "ctMult" empty for a spot pair, and "maxMktSz" may be empty or "UNKNOWN". Every other spot reply (the
// envelope, acknowledgements, pending orders, balances) is read with the records of okx/models.hpp.
//
//   auto list = zt_core::json::from_str<okx::models::InstrumentList<SymbolInfoResult>>(body);
//   auto rules = into_unified(*list, Exchange::OkxSpot);   // "BTC-USDT" -> BTC/USDT, precisions, limits
#pragma once

#include <cmath>
#include <limits>
#include <tuple>

#include "zt_exchanges/okx/models.hpp"

namespace zt_exchanges::okx::spot::rest::models {

namespace entities = zt_core::domain::exchanges::entities;
using okx::models::InstrumentList;
using okx::models::Response;

// An absent optional number (`contract_value`, `contract_multiplier`, `max_market_size`) is NaN, so the record is
// the shared one and a market's order checks read it as any OKX instrument. Written back, NaN is null.
struct SymbolInfoResult : okx::models::SymbolInfoResult {
  SymbolInfoResult() {
    contract_value = contract_multiplier = max_market_size = std::numeric_limits<double>::quiet_NaN();
  }
  [[nodiscard]] static bool absent(double value) noexcept { return std::isnan(value); }
};

// Instrument id to unified rules for OkxSpot and OkxSpotMargin (base and quote currencies), OkxLinear and
// OkxInverse: quantity precision from "lotSz", price precision from "tickSz", the largest quantity and amount
// "maxMktSz" (else "maxLmtSz"), the smallest quantity "minSz", a minimum amount of 1.0 and the contract multiplier
// when OKX gives one. "Unsupported exchange: OkxOption" for another market with a non-empty list; a tick or lot
// size without a decimal form (beyond 7.9e28) fails the conversion.
[[nodiscard]] zt_core::Result<common::SymbolInfoMap> into_unified(const InstrumentList<SymbolInfoResult>& reply,
                                                                  entities::Exchange exchange);

}  // namespace zt_exchanges::okx::spot::rest::models

namespace zt_exchanges::okx::spot::rest::models::detail {
// string_or_float_opt, with NaN for none; written as null when NaN.
[[nodiscard]] zt_core::json::Result<double> read_optional_number(zt_core::json::Node node);
void write_optional_number(const double& value, zt_core::json::Writer& w);

template <class C>
constexpr auto optional_number(zt_core::json::Field<C, double> field) {
  return field.read_with(read_optional_number).write_with(write_optional_number).default_if_missing();
}
}  // namespace zt_exchanges::okx::spot::rest::models::detail

template <>
struct zt_core::json::Describe<zt_exchanges::okx::spot::rest::models::SymbolInfoResult> {
  using R = zt_exchanges::okx::spot::rest::models::SymbolInfoResult;
  using N = zt_exchanges::okx::models::detail::N;
  static constexpr std::string_view name = "SymbolInfoResult";
  static constexpr std::string_view named_by = "instrument_id";
  static constexpr auto opt = [](auto field) {
    return zt_exchanges::okx::spot::rest::models::detail::optional_number(field);
  };
  static constexpr std::tuple fields{
      ZT_JSON_FIELD(R, instrument_type).alias("instType"),
      ZT_JSON_FIELD(R, instrument_id).alias("instId"),
      ZT_JSON_FIELD(R, underlying).alias("uly"),
      ZT_JSON_FIELD(R, instrument_family).alias("instFamily"),
      ZT_JSON_FIELD(R, category),
      ZT_JSON_FIELD(R, base_currency).alias("baseCcy"),
      ZT_JSON_FIELD(R, quote_currency).alias("quoteCcy"),
      ZT_JSON_FIELD(R, settle_currency).alias("settleCcy"),
      opt(ZT_JSON_FIELD(R, contract_value).alias("ctVal")),
      opt(ZT_JSON_FIELD(R, contract_multiplier).alias("ctMult")),
      ZT_JSON_FIELD(R, contract_value_currency).alias("ctValCcy"),
      ZT_JSON_FIELD(R, option_type).alias("optType"),
      ZT_JSON_FIELD(R, strike_price).alias("stk"),
      ZT_JSON_FIELD(R, listing_time).alias("listTime"),
      ZT_JSON_FIELD(R, expiry_time).alias("expTime"),
      ZT_JSON_FIELD(R, leverage).alias("lever"),
      N::f64(ZT_JSON_FIELD(R, tick_size).alias("tickSz")),
      N::f64(ZT_JSON_FIELD(R, lot_size).alias("lotSz")),
      N::f64(ZT_JSON_FIELD(R, min_size).alias("minSz")),
      ZT_JSON_FIELD(R, contract_type).alias("ctType"),
      ZT_JSON_FIELD(R, alias),
      ZT_JSON_FIELD(R, state),
      N::f64(ZT_JSON_FIELD(R, max_limit_size).alias("maxLmtSz")),
      opt(ZT_JSON_FIELD(R, max_market_size).alias("maxMktSz")),
      ZT_JSON_FIELD(R, max_twap_size).alias("maxTwapSz"),
      ZT_JSON_FIELD(R, max_iceberg_size).alias("maxIcebergSz"),
      ZT_JSON_FIELD(R, max_trigger_size).alias("maxTriggerSz"),
      ZT_JSON_FIELD(R, max_stop_size).alias("maxStopSz")};
};

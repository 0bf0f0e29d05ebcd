// The instrument list of GET /v5/market/instruments-info for the spot category, shared by the spot and
// spot-margin connectors and kept in the instrument cache as JSON text written by these tables.
#pragma once

#include <limits>
#include <optional>
#include <string>
#include <tuple>
#include <vector>

#include "zt_core/error.hpp"
#include "zt_core/json/records.hpp"
#include "zt_core/json/model.hpp"
#include "zt_exchanges/common/json_text.hpp"
#include "zt_exchanges/common/symbol_info.hpp"

namespace zt_exchanges::bybit::models {

// Bybit has deprecated "minOrderQty", "maxOrderQty" and "maxOrderAmt" for "maxLimitOrderQty" and
// "maxMarketOrderQty" (the largest base quantity by order type), and may leave the old ones out: a missing minimum
// reads as 0, a missing maximum as none (infinity, kept in the cache text as null), and the new ones are absent
// from older replies.
struct GetSpotLotSizeFilter {
  double base_precision = 0;  // the step of a base-coin quantity
  double quote_precision = 0;
  double min_order_qty = 0;
  double max_order_qty = std::numeric_limits<double>::infinity();
  double min_order_amt = 0;
  double max_order_amt = std::numeric_limits<double>::infinity();
  std::optional<double> max_limit_order_qty;
  std::optional<double> max_market_order_qty;
  bool operator==(const GetSpotLotSizeFilter&) const = default;
};

struct GetSpotPriceFilter {
  double tick_size = 0;
  bool operator==(const GetSpotPriceFilter&) const = default;
};

struct GetSpotSymbolData {
  std::string symbol;
  std::string base_coin;
  std::string quote_coin;
  std::string innovation;  // "0" or "1" as text
  std::string status;
  GetSpotLotSizeFilter lot_size_filter;
  GetSpotPriceFilter price_filter;
  bool operator==(const GetSpotSymbolData&) const = default;
};

struct GetSpotSymbolResult {
  std::string category;
  zt_core::json::Records<GetSpotSymbolData> list;
  bool operator==(const GetSpotSymbolResult&) const = default;
};

// Every instrument by its symbol, as BybitSpot whatever the category (spot margin shares the list). A later
// instrument of the same symbol wins. Fails only for a base precision or tick size that is not finite.
[[nodiscard]] zt_core::Result<common::SymbolInfoMap> into_unified(const GetSpotSymbolResult& result);

}  // namespace zt_exchanges::bybit::models

template <>
struct zt_core::json::Describe<zt_exchanges::bybit::models::GetSpotLotSizeFilter> {
  using R = zt_exchanges::bybit::models::GetSpotLotSizeFilter;
  using N = zt_exchanges::common::TextNumber;
  static constexpr std::string_view name = "GetSpotLotSizeFilter";
  static constexpr std::tuple fields{
      N::f64(ZT_JSON_FIELD(R, base_precision, "basePrecision")),
      N::f64(ZT_JSON_FIELD(R, quote_precision, "quotePrecision")),
      N::f64(ZT_JSON_FIELD(R, min_order_qty, "minOrderQty")).default_if_missing(),
      N::max_f64(ZT_JSON_FIELD(R, max_order_qty, "maxOrderQty")),
      N::f64(ZT_JSON_FIELD(R, min_order_amt, "minOrderAmt")),
      N::max_f64(ZT_JSON_FIELD(R, max_order_amt, "maxOrderAmt")),
      ZT_JSON_FIELD(R, max_limit_order_qty, "maxLimitOrderQty")
          .read_with(zt_core::utils::deserializer::string_or_float_opt::deserialize)
          .write_with(zt_core::utils::deserializer::string_or_float_opt::serialize)
          .default_if_missing()
          .skip_if_none(),
      ZT_JSON_FIELD(R, max_market_order_qty, "maxMarketOrderQty")
          .read_with(zt_core::utils::deserializer::string_or_float_opt::deserialize)
          .write_with(zt_core::utils::deserializer::string_or_float_opt::serialize)
          .default_if_missing()
          .skip_if_none()};
};

template <>
struct zt_core::json::Describe<zt_exchanges::bybit::models::GetSpotPriceFilter> {
  using R = zt_exchanges::bybit::models::GetSpotPriceFilter;
  using N = zt_exchanges::common::TextNumber;
  static constexpr std::string_view name = "GetSpotPriceFilter";
  static constexpr std::tuple fields{
      N::f64(ZT_JSON_FIELD(R, tick_size, "tickSize"))};
};

template <>
struct zt_core::json::Describe<zt_exchanges::bybit::models::GetSpotSymbolData> {
  using R = zt_exchanges::bybit::models::GetSpotSymbolData;
  static constexpr std::string_view name = "GetSpotSymbolData";
  static constexpr std::string_view named_by = "symbol";
  static constexpr std::tuple fields{
      ZT_JSON_FIELD(R, symbol),
      ZT_JSON_FIELD(R, base_coin, "baseCoin"),
      ZT_JSON_FIELD(R, quote_coin, "quoteCoin"),
      ZT_JSON_FIELD(R, innovation),
      ZT_JSON_FIELD(R, status),
      ZT_JSON_FIELD(R, lot_size_filter, "lotSizeFilter"),
      ZT_JSON_FIELD(R, price_filter, "priceFilter")};
};

template <>
struct zt_core::json::Describe<zt_exchanges::bybit::models::GetSpotSymbolResult> {
  using R = zt_exchanges::bybit::models::GetSpotSymbolResult;
  static constexpr std::string_view name = "GetSpotSymbolResult";
  static constexpr std::tuple fields{
      ZT_JSON_FIELD(R, category),
      ZT_JSON_FIELD(R, list)};
};

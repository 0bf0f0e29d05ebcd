// The instrument list of GET /v5/market/instruments-info for the linear and inverse categories. The connectors
// keep it in the instrument cache as JSON text written by these tables, and read it back with them.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <tuple>
#include <vector>

#include "zt_core/error.hpp"
#include "zt_core/json/records.hpp"
#include "zt_core/json/model.hpp"
#include "zt_exchanges/common/json_text.hpp"
#include "zt_exchanges/common/step_cut.hpp"
#include "zt_exchanges/common/symbol_info.hpp"

namespace zt_exchanges::bybit::models {

struct GetLinearPriceFilter {
  double min_price = 0;
  double max_price = 0;
  double tick_size = 0;
  bool operator==(const GetLinearPriceFilter&) const = default;
};

// "maxOrderQty" bounds a limit order; "maxMktOrderQty" a market order, and is absent from older lists and caches.
// "minNotionalValue", the least order value in the quote coin, is listed on linear contracts only.
struct GetLinearLotSizeFilter {
  double max_order_qty = 0;
  double min_order_qty = 0;
  double qty_step = 0;
  double post_only_max_order_qty = 0;
  std::optional<double> max_mkt_order_qty;
  std::optional<double> min_notional_value;
  bool operator==(const GetLinearLotSizeFilter&) const = default;
};

// The lot an order of the instrument takes (common::lot_quantity): "qtyStep" from "minOrderQty" to "maxOrderQty",
// or for a market order (a stop-market among them) to "maxMktOrderQty" where the list gives it.
[[nodiscard]] common::Lot order_lot(const GetLinearLotSizeFilter& lot, bool market);

struct GetLinearLeverageFilter {
  double min_leverage = 0;
  double max_leverage = 0;
  double leverage_step = 0;
  bool operator==(const GetLinearLeverageFilter&) const = default;
};

struct GetFuturesSymbolData {
  std::string symbol;
  std::string contract_type;
  std::string status;
  std::string base_coin;
  std::string quote_coin;
  std::uint64_t launch_time = 0;  // Unix milliseconds
  double delivery_time = 0;       // Unix milliseconds; Bybit sends "0" for perpetuals
  std::string delivery_fee_rate;
  double price_scale = 0;
  GetLinearLeverageFilter leverage_filter;
  GetLinearPriceFilter price_filter;
  GetLinearLotSizeFilter lot_size_filter;
  bool unified_margin_trade = false;
  std::uint64_t funding_interval = 0;  // minutes
  std::string settle_coin;
  bool operator==(const GetFuturesSymbolData&) const = default;
};

struct GetFuturesSymbolResult {
  std::string category;
  zt_core::json::Records<GetFuturesSymbolData> list;
  bool operator==(const GetFuturesSymbolResult&) const = default;
};

// One page of GET /v5/market/instruments-info with its cursor. The merged list of every page is the
// GetFuturesSymbolResult above, which is also what the cache holds.
struct GetFuturesSymbolPage {
  std::string category;
  zt_core::json::Records<GetFuturesSymbolData> list;
  std::string next_page_cursor;  // empty, or missing, on the last page
  bool operator==(const GetFuturesSymbolPage&) const = default;
};

// Every instrument by its symbol; "linear" gives BybitLinear, "inverse" BybitInverse, and any other category
// fails with "Unknown category: " and the category. A later instrument of the same symbol wins.
[[nodiscard]] zt_core::Result<common::SymbolInfoMap> into_unified(const GetFuturesSymbolResult& result);

}  // namespace zt_exchanges::bybit::models

template <>
struct zt_core::json::Describe<zt_exchanges::bybit::models::GetLinearPriceFilter> {
  using R = zt_exchanges::bybit::models::GetLinearPriceFilter;
  using N = zt_exchanges::common::TextNumber;
  static constexpr std::string_view name = "GetLinearPriceFilter";
  static constexpr std::tuple fields{
      N::f64(ZT_JSON_FIELD(R, min_price, "minPrice")),
      N::f64(ZT_JSON_FIELD(R, max_price, "maxPrice")),
      N::f64(ZT_JSON_FIELD(R, tick_size, "tickSize"))};
};

template <>
struct zt_core::json::Describe<zt_exchanges::bybit::models::GetLinearLotSizeFilter> {
  using R = zt_exchanges::bybit::models::GetLinearLotSizeFilter;
  using N = zt_exchanges::common::TextNumber;
  static constexpr std::string_view name = "GetLinearLotSizeFilter";
  static constexpr std::tuple fields{
      N::f64(ZT_JSON_FIELD(R, max_order_qty, "maxOrderQty")),
      N::f64(ZT_JSON_FIELD(R, min_order_qty, "minOrderQty")),
      N::f64(ZT_JSON_FIELD(R, qty_step, "qtyStep")),
      N::f64(ZT_JSON_FIELD(R, post_only_max_order_qty, "postOnlyMaxOrderQty")),
      ZT_JSON_FIELD(R, max_mkt_order_qty, "maxMktOrderQty")
          .read_with(zt_core::utils::deserializer::string_or_float_opt::deserialize)
          .write_with(zt_core::utils::deserializer::string_or_float_opt::serialize)
          .default_if_missing()
          .skip_if_none(),
      ZT_JSON_FIELD(R, min_notional_value, "minNotionalValue")
          .read_with(zt_core::utils::deserializer::string_or_float_opt::deserialize)
          .write_with(zt_core::utils::deserializer::string_or_float_opt::serialize)
          .default_if_missing()
          .skip_if_none()};
};

template <>
struct zt_core::json::Describe<zt_exchanges::bybit::models::GetLinearLeverageFilter> {
  using R = zt_exchanges::bybit::models::GetLinearLeverageFilter;
  using N = zt_exchanges::common::TextNumber;
  static constexpr std::string_view name = "GetLinearLeverageFilter";
  static constexpr std::tuple fields{
      N::f64(ZT_JSON_FIELD(R, min_leverage, "minLeverage")),
      N::f64(ZT_JSON_FIELD(R, max_leverage, "maxLeverage")),
      N::f64(ZT_JSON_FIELD(R, leverage_step, "leverageStep"))};
};

template <>
struct zt_core::json::Describe<zt_exchanges::bybit::models::GetFuturesSymbolData> {
  using R = zt_exchanges::bybit::models::GetFuturesSymbolData;
  using N = zt_exchanges::common::TextNumber;
  static constexpr std::string_view name = "GetFuturesSymbolData";
  static constexpr std::string_view named_by = "symbol";
  static constexpr std::tuple fields{
      ZT_JSON_FIELD(R, symbol),
      ZT_JSON_FIELD(R, contract_type, "contractType"),
      ZT_JSON_FIELD(R, status),
      ZT_JSON_FIELD(R, base_coin, "baseCoin"),
      ZT_JSON_FIELD(R, quote_coin, "quoteCoin"),
      N::u64(ZT_JSON_FIELD(R, launch_time, "launchTime")),
      N::f64(ZT_JSON_FIELD(R, delivery_time, "deliveryTime")),
      ZT_JSON_FIELD(R, delivery_fee_rate, "deliveryFeeRate"),
      N::f64(ZT_JSON_FIELD(R, price_scale, "priceScale")),
      ZT_JSON_FIELD(R, leverage_filter, "leverageFilter"),
      ZT_JSON_FIELD(R, price_filter, "priceFilter"),
      ZT_JSON_FIELD(R, lot_size_filter, "lotSizeFilter"),
      ZT_JSON_FIELD(R, unified_margin_trade, "unifiedMarginTrade"),
      ZT_JSON_FIELD(R, funding_interval, "fundingInterval"),
      ZT_JSON_FIELD(R, settle_coin, "settleCoin")};
};

template <>
struct zt_core::json::Describe<zt_exchanges::bybit::models::GetFuturesSymbolResult> {
  using R = zt_exchanges::bybit::models::GetFuturesSymbolResult;
  static constexpr std::string_view name = "GetFuturesSymbolResult";
  static constexpr std::tuple fields{
      ZT_JSON_FIELD(R, category),
      ZT_JSON_FIELD(R, list)};
};

template <>
struct zt_core::json::Describe<zt_exchanges::bybit::models::GetFuturesSymbolPage> {
  using R = zt_exchanges::bybit::models::GetFuturesSymbolPage;
  static constexpr std::string_view name = "GetFuturesSymbolPage";
  static constexpr std::tuple fields{
      ZT_JSON_FIELD(R, category),
      ZT_JSON_FIELD(R, list),
      ZT_JSON_FIELD(R, next_page_cursor, "nextPageCursor").default_if_missing()};
};

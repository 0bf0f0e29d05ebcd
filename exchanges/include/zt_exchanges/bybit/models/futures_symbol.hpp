// The instrument list of GET /v5/market/instruments-info for the linear and inverse categories. The connectors
// keep it in the instrument cache as JSON text written by these tables, and read it back with them.
#pragma once

#include <cstdint>
#include <string>
#include <tuple>
#include <vector>

#include "zt_core/json/model.hpp"
#include "zt_exchanges/common/json_text.hpp"

namespace zt_exchanges::bybit::models {

struct GetLinearPriceFilter {
  double min_price = 0;
  double max_price = 0;
  double tick_size = 0;
  bool operator==(const GetLinearPriceFilter&) const = default;
};

struct GetLinearLotSizeFilter {
  double max_order_qty = 0;
  double min_order_qty = 0;
  double qty_step = 0;
  double post_only_max_order_qty = 0;
  bool operator==(const GetLinearLotSizeFilter&) const = default;
};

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
  std::vector<GetFuturesSymbolData> list;
  bool operator==(const GetFuturesSymbolResult&) const = default;
};

}  // namespace zt_exchanges::bybit::models

template <>
struct zt_core::json::Describe<zt_exchanges::bybit::models::GetLinearPriceFilter> {
  using R = zt_exchanges::bybit::models::GetLinearPriceFilter;
  using N = zt_exchanges::common::TextNumber;
  static constexpr std::string_view name = "GetLinearPriceFilter";
  static constexpr std::tuple fields{N::f64("minPrice", &R::min_price),
                                     N::f64("maxPrice", &R::max_price),
                                     N::f64("tickSize", &R::tick_size)};
};

template <>
struct zt_core::json::Describe<zt_exchanges::bybit::models::GetLinearLotSizeFilter> {
  using R = zt_exchanges::bybit::models::GetLinearLotSizeFilter;
  using N = zt_exchanges::common::TextNumber;
  static constexpr std::string_view name = "GetLinearLotSizeFilter";
  static constexpr std::tuple fields{
      N::f64("maxOrderQty", &R::max_order_qty),
      N::f64("minOrderQty", &R::min_order_qty),
      N::f64("qtyStep", &R::qty_step),
      N::f64("postOnlyMaxOrderQty", &R::post_only_max_order_qty)};
};

template <>
struct zt_core::json::Describe<zt_exchanges::bybit::models::GetLinearLeverageFilter> {
  using R = zt_exchanges::bybit::models::GetLinearLeverageFilter;
  using N = zt_exchanges::common::TextNumber;
  static constexpr std::string_view name = "GetLinearLeverageFilter";
  static constexpr std::tuple fields{
      N::f64("minLeverage", &R::min_leverage),
      N::f64("maxLeverage", &R::max_leverage),
      N::f64("leverageStep", &R::leverage_step)};
};

template <>
struct zt_core::json::Describe<zt_exchanges::bybit::models::GetFuturesSymbolData> {
  using R = zt_exchanges::bybit::models::GetFuturesSymbolData;
  using N = zt_exchanges::common::TextNumber;
  static constexpr std::string_view name = "GetFuturesSymbolData";
  static constexpr std::tuple fields{
      json::field("symbol", &R::symbol),
      json::field("contractType", &R::contract_type),
      json::field("status", &R::status),
      json::field("baseCoin", &R::base_coin),
      json::field("quoteCoin", &R::quote_coin),
      N::u64("launchTime", &R::launch_time),
      N::f64("deliveryTime", &R::delivery_time),
      json::field("deliveryFeeRate", &R::delivery_fee_rate),
      N::f64("priceScale", &R::price_scale),
      json::field("leverageFilter", &R::leverage_filter),
      json::field("priceFilter", &R::price_filter),
      json::field("lotSizeFilter", &R::lot_size_filter),
      json::field("unifiedMarginTrade", &R::unified_margin_trade),
      json::field("fundingInterval", &R::funding_interval),
      json::field("settleCoin", &R::settle_coin)};
};

template <>
struct zt_core::json::Describe<zt_exchanges::bybit::models::GetFuturesSymbolResult> {
  using R = zt_exchanges::bybit::models::GetFuturesSymbolResult;
  static constexpr std::string_view name = "GetFuturesSymbolResult";
  static constexpr std::tuple fields{json::field("category", &R::category), json::field("list", &R::list)};
};

// The instrument list of GET /v5/market/instruments-info for the option category, kept in the instrument cache
// as JSON text written by these tables. The strike comes from the symbol ("BTC-29DEC23-40000-C").
#pragma once

#include <cstdint>
#include <string>
#include <tuple>
#include <vector>

#include "zt_core/json/model.hpp"
#include "zt_exchanges/common/json_text.hpp"

namespace zt_exchanges::bybit::models {

struct GetOptionPriceFilter {
  double min_price = 0;
  double max_price = 0;
  double tick_size = 0;
  bool operator==(const GetOptionPriceFilter&) const = default;
};

struct GetOptionLotSizeFilter {
  double max_order_qty = 0;
  double min_order_qty = 0;
  double qty_step = 0;
  bool operator==(const GetOptionLotSizeFilter&) const = default;
};

struct GetOptionSymbolData {
  std::string symbol;
  std::string options_type;  // "Call" or "Put"
  std::string status;
  std::string base_coin;
  std::string quote_coin;
  std::uint64_t launch_time = 0;  // Unix milliseconds
  double delivery_time = 0;       // Unix milliseconds
  std::string delivery_fee_rate;
  GetOptionPriceFilter price_filter;
  GetOptionLotSizeFilter lot_size_filter;
  std::string settle_coin;
  bool operator==(const GetOptionSymbolData&) const = default;
};

struct GetOptionSymbolResult {
  std::string category;
  std::vector<GetOptionSymbolData> list;
  bool operator==(const GetOptionSymbolResult&) const = default;
};

}  // namespace zt_exchanges::bybit::models

template <>
struct zt_core::json::Describe<zt_exchanges::bybit::models::GetOptionPriceFilter> {
  using R = zt_exchanges::bybit::models::GetOptionPriceFilter;
  using N = zt_exchanges::common::TextNumber;
  static constexpr std::string_view name = "GetOptionPriceFilter";
  static constexpr std::tuple fields{N::f64("minPrice", &R::min_price), N::f64("maxPrice", &R::max_price),
                                     N::f64("tickSize", &R::tick_size)};
};

template <>
struct zt_core::json::Describe<zt_exchanges::bybit::models::GetOptionLotSizeFilter> {
  using R = zt_exchanges::bybit::models::GetOptionLotSizeFilter;
  using N = zt_exchanges::common::TextNumber;
  static constexpr std::string_view name = "GetOptionLotSizeFilter";
  static constexpr std::tuple fields{N::f64("maxOrderQty", &R::max_order_qty),
                                     N::f64("minOrderQty", &R::min_order_qty), N::f64("qtyStep", &R::qty_step)};
};

template <>
struct zt_core::json::Describe<zt_exchanges::bybit::models::GetOptionSymbolData> {
  using R = zt_exchanges::bybit::models::GetOptionSymbolData;
  using N = zt_exchanges::common::TextNumber;
  static constexpr std::string_view name = "GetOptionSymbolData";
  static constexpr std::tuple fields{
      json::field("symbol", &R::symbol),
      json::field("optionsType", &R::options_type),
      json::field("status", &R::status),
      json::field("baseCoin", &R::base_coin),
      json::field("quoteCoin", &R::quote_coin),
      N::u64("launchTime", &R::launch_time),
      N::f64("deliveryTime", &R::delivery_time),
      json::field("deliveryFeeRate", &R::delivery_fee_rate),
      json::field("priceFilter", &R::price_filter),
      json::field("lotSizeFilter", &R::lot_size_filter),
      json::field("settleCoin", &R::settle_coin)};
};

template <>
struct zt_core::json::Describe<zt_exchanges::bybit::models::GetOptionSymbolResult> {
  using R = zt_exchanges::bybit::models::GetOptionSymbolResult;
  static constexpr std::string_view name = "GetOptionSymbolResult";
  static constexpr std::tuple fields{json::field("category", &R::category), json::field("list", &R::list)};
};

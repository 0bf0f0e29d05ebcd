// The instrument list of GET /v5/market/instruments-info for the option category, kept in the instrument cache
// as JSON text written by these tables. The strike comes from the symbol ("BTC-29DEC23-40000-C").
#pragma once

#include <cstdint>
#include <string>
#include <tuple>
#include <vector>

#include "zt_core/domain/exchanges/entities/market.hpp"
#include "zt_core/error.hpp"
#include "zt_core/json/records.hpp"
#include "zt_core/json/model.hpp"
#include "zt_exchanges/common/json_text.hpp"
#include "zt_exchanges/common/symbol_info.hpp"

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
  zt_core::json::Records<GetOptionSymbolData> list;
  bool operator==(const GetOptionSymbolResult&) const = default;
};

// One option with its strike (the third part of the symbol), call or put, settle coin and delivery time.
[[nodiscard]] zt_core::Result<zt_core::domain::exchanges::entities::UnifiedSymbolInfo> into_unified(
    const GetOptionSymbolData& option);
// Every option by its full symbol; the first option that does not convert fails the whole list.
[[nodiscard]] zt_core::Result<common::SymbolInfoMap> into_unified(const GetOptionSymbolResult& result);

}  // namespace zt_exchanges::bybit::models

template <>
struct zt_core::json::Describe<zt_exchanges::bybit::models::GetOptionPriceFilter> {
  using R = zt_exchanges::bybit::models::GetOptionPriceFilter;
  using N = zt_exchanges::common::TextNumber;
  static constexpr std::string_view name = "GetOptionPriceFilter";
  static constexpr std::tuple fields{
      N::f64(ZT_JSON_FIELD(R, min_price, "minPrice")),
      N::f64(ZT_JSON_FIELD(R, max_price, "maxPrice")),
      N::f64(ZT_JSON_FIELD(R, tick_size, "tickSize"))};
};

template <>
struct zt_core::json::Describe<zt_exchanges::bybit::models::GetOptionLotSizeFilter> {
  using R = zt_exchanges::bybit::models::GetOptionLotSizeFilter;
  using N = zt_exchanges::common::TextNumber;
  static constexpr std::string_view name = "GetOptionLotSizeFilter";
  static constexpr std::tuple fields{
      N::f64(ZT_JSON_FIELD(R, max_order_qty, "maxOrderQty")),
      N::f64(ZT_JSON_FIELD(R, min_order_qty, "minOrderQty")),
      N::f64(ZT_JSON_FIELD(R, qty_step, "qtyStep"))};
};

template <>
struct zt_core::json::Describe<zt_exchanges::bybit::models::GetOptionSymbolData> {
  using R = zt_exchanges::bybit::models::GetOptionSymbolData;
  using N = zt_exchanges::common::TextNumber;
  static constexpr std::string_view name = "GetOptionSymbolData";
  static constexpr std::string_view named_by = "symbol";
  static constexpr std::tuple fields{
      ZT_JSON_FIELD(R, symbol),
      ZT_JSON_FIELD(R, options_type, "optionsType"),
      ZT_JSON_FIELD(R, status),
      ZT_JSON_FIELD(R, base_coin, "baseCoin"),
      ZT_JSON_FIELD(R, quote_coin, "quoteCoin"),
      N::u64(ZT_JSON_FIELD(R, launch_time, "launchTime")),
      N::f64(ZT_JSON_FIELD(R, delivery_time, "deliveryTime")),
      ZT_JSON_FIELD(R, delivery_fee_rate, "deliveryFeeRate"),
      ZT_JSON_FIELD(R, price_filter, "priceFilter"),
      ZT_JSON_FIELD(R, lot_size_filter, "lotSizeFilter"),
      ZT_JSON_FIELD(R, settle_coin, "settleCoin")};
};

template <>
struct zt_core::json::Describe<zt_exchanges::bybit::models::GetOptionSymbolResult> {
  using R = zt_exchanges::bybit::models::GetOptionSymbolResult;
  static constexpr std::string_view name = "GetOptionSymbolResult";
  static constexpr std::tuple fields{
      ZT_JSON_FIELD(R, category),
      ZT_JSON_FIELD(R, list)};
};

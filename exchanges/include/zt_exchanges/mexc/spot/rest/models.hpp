// The replies of MEXC's spot REST API as the spot connector reads them. The instrument list is MEXC's own:
// `SymbolInfoResult` (GET /api/v3/exchangeInfo) with its `SymbolData`, whose limits are plain numbers; its
// written form, under the snake-case names, is the list kept in the shared cache and reads back with the same
// table. The order, open-order and balance replies are Binance's spot records, whose fields MEXC's spot routes
// answer with; their unified records here name MEXC spot.
#pragma once

#include <cstdint>
#include <string>
#include <tuple>
#include <vector>

#include "zt_core/error.hpp"
#include "zt_core/json/model.hpp"
#include "zt_exchanges/binance/spot/rest/models.hpp"
#include "zt_exchanges/common/json_text.hpp"
#include "zt_exchanges/common/symbol_info.hpp"

namespace zt_exchanges::mexc::spot::rest::models {

namespace entities = zt_core::domain::exchanges::entities;

struct SymbolData {
  std::string symbol;
  std::string status;
  std::string base_asset;
  std::uint16_t base_asset_precision = 0;
  std::string quote_asset;
  std::uint16_t quote_precision = 0;
  std::uint16_t quote_asset_precision = 0;  // decimal places of the price
  std::uint16_t base_commission_precision = 0;
  std::uint16_t quote_commission_precision = 0;
  std::vector<std::string> order_types;
  bool is_spot_trading_allowed = false;
  bool is_margin_trading_allowed = false;
  std::vector<std::string> symbol_filters;
  std::vector<std::string> permissions;
  double quote_amount_precision = 0;
  double base_size_precision = 0;  // the smallest quantity; its decimal places are the quantity's
  double max_quote_amount = 0;
  std::string maker_commission;
  std::string taker_commission;
  double quote_amount_precision_market = 0;  // the smallest notional of an order
  double max_quote_amount_market = 0;        // the largest notional of an order
  std::string full_name;
  bool operator==(const SymbolData&) const = default;
};

struct SymbolInfoResult {
  std::string timezone;
  std::uint64_t server_time = 0;
  std::vector<std::string> rate_limits;
  std::vector<std::string> exchange_filters;
  std::vector<SymbolData> symbols;
  bool operator==(const SymbolInfoResult&) const = default;
};

// Every instrument under its symbol text ("BTCUSDT"), whatever its status; a later symbol of the same text wins.
// Price precision and tick size come from quote_asset_precision, quantity precision and the minimum quantity
// from base_size_precision, the amount bounds from the market-order notional bounds; no quantity maximum. A
// base_size_precision without decimal places (infinite, NaN) gives a quantity precision of 0. Never fails.
[[nodiscard]] zt_core::Result<common::SymbolInfoMap> into_unified(const SymbolInfoResult& result);

using binance::spot::rest::models::CancelOrderResult;
using binance::spot::rest::models::CreateOrderResult;
using binance::spot::rest::models::GetBalanceResult;
using binance::spot::rest::models::GetOrderResult;
using binance::spot::rest::models::NetworkList;

}  // namespace zt_exchanges::mexc::spot::rest::models

#define ZT_MSM zt_exchanges::mexc::spot::rest::models

template <>
struct zt_core::json::Describe<ZT_MSM::SymbolData> {
  using R = ZT_MSM::SymbolData;
  using N = zt_exchanges::common::TextNumber;
  static constexpr std::string_view name = "SymbolData";
  static constexpr std::tuple fields{
      ZT_JSON_FIELD(R, symbol),
      ZT_JSON_FIELD(R, status),
      ZT_JSON_FIELD(R, base_asset).alias("baseAsset"),
      ZT_JSON_FIELD(R, base_asset_precision).alias("baseAssetPrecision"),
      ZT_JSON_FIELD(R, quote_asset).alias("quoteAsset"),
      ZT_JSON_FIELD(R, quote_precision).alias("quotePrecision"),
      ZT_JSON_FIELD(R, quote_asset_precision).alias("quoteAssetPrecision"),
      ZT_JSON_FIELD(R, base_commission_precision).alias("baseCommissionPrecision"),
      ZT_JSON_FIELD(R, quote_commission_precision).alias("quoteCommissionPrecision"),
      ZT_JSON_FIELD(R, order_types).alias("orderTypes"),
      ZT_JSON_FIELD(R, is_spot_trading_allowed).alias("isSpotTradingAllowed"),
      ZT_JSON_FIELD(R, is_margin_trading_allowed).alias("isMarginTradingAllowed"),
      ZT_JSON_FIELD(R, symbol_filters).alias("filters"),
      ZT_JSON_FIELD(R, permissions),
      N::f64(ZT_JSON_FIELD(R, quote_amount_precision).alias("quoteAmountPrecision")),
      N::f64(ZT_JSON_FIELD(R, base_size_precision).alias("baseSizePrecision")),
      N::f64(ZT_JSON_FIELD(R, max_quote_amount).alias("maxQuoteAmount")),
      ZT_JSON_FIELD(R, maker_commission).alias("makerCommission"),
      ZT_JSON_FIELD(R, taker_commission).alias("takerCommission"),
      N::f64(ZT_JSON_FIELD(R, quote_amount_precision_market).alias("quoteAmountPrecisionMarket")),
      N::f64(ZT_JSON_FIELD(R, max_quote_amount_market).alias("maxQuoteAmountMarket")),
      ZT_JSON_FIELD(R, full_name).alias("fullName")};
};
template <>
struct zt_core::json::Describe<ZT_MSM::SymbolInfoResult> {
  using R = ZT_MSM::SymbolInfoResult;
  static constexpr std::string_view name = "SymbolInfoResult";
  static constexpr std::tuple fields{ZT_JSON_FIELD(R, timezone), ZT_JSON_FIELD(R, server_time).alias("serverTime"),
                                     ZT_JSON_FIELD(R, rate_limits).alias("rateLimits"),
                                     ZT_JSON_FIELD(R, exchange_filters).alias("exchangeFilters"),
                                     ZT_JSON_FIELD(R, symbols)};
};

#undef ZT_MSM

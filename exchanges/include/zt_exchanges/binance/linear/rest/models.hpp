// The replies of Binance USD-M futures REST (fapi) and their conversions to unified records:
// - the exchange information (`SymbolInfoResult` of `SymbolData`), also the cached form of the instrument list:
//   written with snake-case keys, read under either spelling;
// - the order replies: `CreateOrderResult` (place), `CancelOrderResult` (cancel), `ReplaceOrderResult` (modify),
//   `GetOrderResult` (open orders);
// - the account (`GetBalanceResult` with `AssetData` and `PositionData`) and the premium index
//   (`FundingRateData`).
// A field of more than one word reads under Binance's camel-case key and its own snake-case name. Decimals the
// connector uses read from a number or a text; the rest stay text as sent.
//
//   auto info = zt_core::json::from_str<SymbolInfoResult>(body);
//   auto unified = into_unified(*info);   // symbol text -> UnifiedSymbolInfo
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <tuple>
#include <vector>

#include "zt_core/json/records.hpp"
#include "zt_core/domain/exchanges/entities/balance.hpp"
#include "zt_core/domain/exchanges/entities/funding_rate.hpp"
#include "zt_core/domain/exchanges/entities/order.hpp"
#include "zt_core/domain/exchanges/entities/unified_order.hpp"
#include "zt_core/error.hpp"
#include "zt_core/json/model.hpp"
#include "zt_exchanges/binance/futures.hpp"
#include "zt_exchanges/common/symbol_info.hpp"
#include "zt_exchanges/common/unconverted.hpp"

namespace zt_exchanges::binance::linear::rest::models {

namespace entities = zt_core::domain::exchanges::entities;
using futures::AssetsData;
using futures::LenientOrderType;
using futures::RateLimits;
using futures::SymbolFilters;

struct SymbolData : futures::SymbolRecord {
  std::string status;
  std::uint64_t settle_plan = 0;
  std::uint64_t max_move_order_limit = 0;
  std::vector<std::string> time_in_force;
  bool operator==(const SymbolData&) const = default;
};

// "futuresType" and "maxMoveOrderLimit" are absent from Binance's documented example: empty and 0 then.
struct SymbolInfoResult {
  std::string timezone;
  std::uint64_t server_time = 0;
  std::string futures_type;
  std::vector<RateLimits> rate_limits;
  std::vector<std::string> exchange_filters;
  std::vector<AssetsData> assets;
  zt_core::json::Records<SymbolData> symbols;
  bool operator==(const SymbolInfoResult&) const = default;
};

// Every symbol under its own text (a later symbol of the same text wins). Quantity bounds come from
// MARKET_LOT_SIZE where listed, else LOT_SIZE; the quantity precision always from LOT_SIZE's minQty. Fails for
// the first symbol without LOT_SIZE ("Unable to find 'minQty' in SymbolFilters") or PRICE_FILTER
// ("Unable to find 'minPrice' in SymbolFilters"), or whose minimum has no decimal form (infinity).
[[nodiscard]] zt_core::Result<common::SymbolInfoMap> into_unified(const SymbolInfoResult& info);

struct CreateOrderResult : futures::OrderRecord {
  std::string cum_qty;
  std::string cum_quote;
  std::string avg_price;
  std::string orig_type;
  bool operator==(const CreateOrderResult&) const = default;
};

struct CancelOrderResult : futures::OrderRecord {
  std::string cum_qty;
  std::string cum_quote;
  std::string orig_type;
  bool operator==(const CancelOrderResult&) const = default;
};

struct ReplaceOrderResult : futures::OrderRecord {
  std::string avg_price;
  std::string cum_qty;
  std::string cum_quote;
  std::string orig_type;
  std::string price_match;
  std::string self_trade_prevention_mode;
  std::uint64_t good_till_date = 0;
  bool operator==(const ReplaceOrderResult&) const = default;
};

struct GetOrderResult : futures::OrderRecord {
  std::string avg_price;
  std::string cum_quote;
  std::string orig_type;
  std::uint64_t time = 0;
  bool operator==(const GetOrderResult&) const = default;
};

// The unified order of any of the four order records: every unified field present but the order type of a type
// the core does not know; the record is kept as orig.
template <class Record>
[[nodiscard]] entities::UnifiedOrder<Record> into_unified(Record record) {
  const double price = record.price;
  return futures::unified_order(std::move(record), entities::Exchange::BinanceLinear, price);
}

struct AssetData : futures::AccountAsset {
  bool margin_available = false;
  std::uint64_t update_time = 0;
  bool operator==(const AssetData&) const = default;
};

struct PositionData : futures::AccountPosition {
  std::string max_notional;
  std::string bid_notional;
  std::string ask_notional;
  bool operator==(const PositionData&) const = default;
};

struct GetBalanceResult {
  std::uint16_t fee_tier = 0;
  bool can_trade = false;
  bool can_deposit = false;
  bool can_withdraw = false;
  std::uint64_t update_time = 0;
  bool multi_assets_margin = false;
  std::string total_initial_margin;
  std::string total_maint_margin;
  std::string total_wallet_balance;
  std::string total_unrealized_profit;
  std::string total_margin_balance;
  std::string total_position_initial_margin;
  std::string total_open_order_initial_margin;
  std::string total_cross_wallet_balance;
  std::string total_cross_un_pnl;
  std::string available_balance;
  std::string max_withdraw_amount;
  zt_core::json::Records<AssetData> assets;  // read asset by asset
  std::optional<std::vector<PositionData>> positions;  // null or absent: none
  bool operator==(const GetBalanceResult&) const = default;
};

// One balance per asset, in order: coin, wallet and available balance; no margin figures. An asset that did not
// read is left out, warned of through `unread`.
[[nodiscard]] std::vector<entities::UnifiedBalance> into_unified(const GetBalanceResult& account,
                                                                 const common::Unconverted& unread);

struct FundingRateData : futures::PremiumIndex {
  bool operator==(const FundingRateData&) const = default;
};

// The funding rate of the map entry named by the record's symbol. Fails with
// "cannot find symbol info for symbol: <symbol>", or for a next funding time beyond the date range.
[[nodiscard]] zt_core::Result<entities::UnifiedFundingRate> into_unified(const FundingRateData& rate,
                                                                         entities::Exchange exchange,
                                                                         const common::SymbolInfoMap& symbols);

// The price and quantity of the written order records: the shortest plain decimal text, as a JSON string.
using futures::write_decimal_text;

}  // namespace zt_exchanges::binance::linear::rest::models

#define ZT_BL_SHARED(fragment) zt_exchanges::binance::futures::json_fields::fragment<R>()
#define ZT_BL_FIELD(R, member, camel) ZT_JSON_FIELD(R, member).alias(camel)

template <>
struct zt_core::json::Describe<zt_exchanges::binance::linear::rest::models::SymbolData> {
  using R = zt_exchanges::binance::linear::rest::models::SymbolData;
  static constexpr std::string_view name = "SymbolData";
  static constexpr std::string_view named_by = "symbol";
  static constexpr std::tuple fields{
      ZT_JSON_FIELD(R, symbol),
      ZT_JSON_FIELD(R, pair),
      ZT_BL_FIELD(R, contract_type, "contractType"),
      ZT_BL_FIELD(R, delivery_date, "deliveryDate"),
      ZT_BL_FIELD(R, onboard_date, "onboardDate"),
      ZT_JSON_FIELD(R, status),
      ZT_BL_FIELD(R, maint_margin_percent, "maintMarginPercent"),
      ZT_BL_FIELD(R, required_margin_percent, "requiredMarginPercent"),
      ZT_BL_FIELD(R, base_asset, "baseAsset"),
      ZT_BL_FIELD(R, quote_asset, "quoteAsset"),
      ZT_BL_FIELD(R, margin_asset, "marginAsset"),
      ZT_BL_FIELD(R, price_precision, "pricePrecision"),
      ZT_BL_FIELD(R, quantity_precision, "quantityPrecision"),
      ZT_BL_FIELD(R, base_asset_precision, "baseAssetPrecision"),
      ZT_BL_FIELD(R, quote_precision, "quotePrecision"),
      ZT_BL_FIELD(R, underlying_type, "underlyingType"),
      ZT_BL_FIELD(R, underlying_sub_type, "underlyingSubType"),
      ZT_BL_FIELD(R, settle_plan, "settlePlan"),
      ZT_BL_FIELD(R, trigger_protect, "triggerProtect"),
      ZT_BL_FIELD(R, liquidation_fee, "liquidationFee"),
      ZT_BL_FIELD(R, market_take_bound, "marketTakeBound"),
      ZT_BL_FIELD(R, max_move_order_limit, "maxMoveOrderLimit").default_if_missing(),
      ZT_JSON_FIELD(R, symbol_filters).alias("filters").read_with(zt_exchanges::binance::futures::read_symbol_filters),
      ZT_BL_FIELD(R, order_types, "orderTypes"),
      ZT_BL_FIELD(R, time_in_force, "timeInForce")};
};

template <>
struct zt_core::json::Describe<zt_exchanges::binance::linear::rest::models::SymbolInfoResult> {
  using R = zt_exchanges::binance::linear::rest::models::SymbolInfoResult;
  static constexpr std::string_view name = "SymbolInfoResult";
  static constexpr std::tuple fields{ZT_JSON_FIELD(R, timezone),
                                     ZT_BL_FIELD(R, server_time, "serverTime"),
                                     ZT_BL_FIELD(R, futures_type, "futuresType").default_if_missing(),
                                     ZT_BL_FIELD(R, rate_limits, "rateLimits"),
                                     ZT_BL_FIELD(R, exchange_filters, "exchangeFilters"),
                                     ZT_JSON_FIELD(R, assets),
                                     ZT_JSON_FIELD(R, symbols)};
};

template <>
struct zt_core::json::Describe<zt_exchanges::binance::linear::rest::models::CreateOrderResult> {
  using R = zt_exchanges::binance::linear::rest::models::CreateOrderResult;
  static constexpr std::string_view name = "CreateOrderResult";
  static constexpr auto fields = std::tuple_cat(
      std::tuple{ZT_BL_FIELD(R, client_order_id, "clientOrderId"), ZT_BL_FIELD(R, cum_qty, "cumQty").default_if_missing(),
                 ZT_BL_FIELD(R, cum_quote, "cumQuote").default_if_missing()},
      ZT_BL_SHARED(order_fill), std::tuple{ZT_BL_FIELD(R, avg_price, "avgPrice").default_if_missing()}, ZT_BL_SHARED(orig_qty), ZT_BL_SHARED(price),
      ZT_BL_SHARED(order_state), ZT_BL_SHARED(order_kind), std::tuple{ZT_BL_FIELD(R, orig_type, "origType").default_if_missing()},
      ZT_BL_SHARED(order_tail));
};

template <>
struct zt_core::json::Describe<zt_exchanges::binance::linear::rest::models::CancelOrderResult> {
  using R = zt_exchanges::binance::linear::rest::models::CancelOrderResult;
  static constexpr std::string_view name = "CancelOrderResult";
  static constexpr auto fields = std::tuple_cat(
      std::tuple{ZT_BL_FIELD(R, client_order_id, "clientOrderId"), ZT_BL_FIELD(R, cum_qty, "cumQty").default_if_missing(),
                 ZT_BL_FIELD(R, cum_quote, "cumQuote").default_if_missing()},
      ZT_BL_SHARED(order_fill), ZT_BL_SHARED(orig_qty), std::tuple{ZT_BL_FIELD(R, orig_type, "origType").default_if_missing()}, ZT_BL_SHARED(price),
      ZT_BL_SHARED(order_state), ZT_BL_SHARED(order_kind), ZT_BL_SHARED(order_tail));
};

template <>
struct zt_core::json::Describe<zt_exchanges::binance::linear::rest::models::ReplaceOrderResult> {
  using R = zt_exchanges::binance::linear::rest::models::ReplaceOrderResult;
  static constexpr std::string_view name = "ReplaceOrderResult";
  // Binance's own modify-reply example carries COIN-M's "cumBase" and "pair" where "cumQuote" would be.
  static constexpr auto fields = std::tuple_cat(
      ZT_BL_SHARED(replace_head), std::tuple{ZT_BL_FIELD(R, cum_quote, "cumQuote").default_if_missing()},
      ZT_BL_SHARED(replace_state),
      std::tuple{ZT_BL_FIELD(R, price_match, "priceMatch").default_if_missing(),
                 ZT_BL_FIELD(R, self_trade_prevention_mode, "selfTradePreventionMode").default_if_missing(),
                 ZT_BL_FIELD(R, update_time, "updateTime").default_if_missing(), ZT_BL_FIELD(R, good_till_date, "goodTillDate").default_if_missing()});
};

template <>
struct zt_core::json::Describe<zt_exchanges::binance::linear::rest::models::GetOrderResult> {
  using R = zt_exchanges::binance::linear::rest::models::GetOrderResult;
  static constexpr std::string_view name = "GetOrderResult";
  static constexpr auto fields = std::tuple_cat(
      std::tuple{ZT_BL_FIELD(R, avg_price, "avgPrice").default_if_missing(), ZT_BL_FIELD(R, client_order_id, "clientOrderId"),
                 ZT_BL_FIELD(R, cum_quote, "cumQuote").default_if_missing()},
      ZT_BL_SHARED(order_fill), ZT_BL_SHARED(orig_qty), std::tuple{ZT_BL_FIELD(R, orig_type, "origType").default_if_missing()}, ZT_BL_SHARED(price),
      ZT_BL_SHARED(order_state), std::tuple{ZT_JSON_FIELD(R, time).default_if_missing()}, ZT_BL_SHARED(order_kind), ZT_BL_SHARED(order_tail));
};

template <>
struct zt_core::json::Describe<zt_exchanges::binance::linear::rest::models::AssetData> {
  using R = zt_exchanges::binance::linear::rest::models::AssetData;
  static constexpr std::string_view name = "AssetData";
  static constexpr std::string_view named_by = "asset";
  static constexpr auto fields = std::tuple_cat(
      ZT_BL_SHARED(asset),
      std::tuple{ZT_BL_FIELD(R, margin_available, "marginAvailable"), ZT_BL_FIELD(R, update_time, "updateTime")});
};

template <>
struct zt_core::json::Describe<zt_exchanges::binance::linear::rest::models::PositionData> {
  using R = zt_exchanges::binance::linear::rest::models::PositionData;
  static constexpr std::string_view name = "PositionData";
  static constexpr auto fields = std::tuple_cat(
      ZT_BL_SHARED(position_head),
      std::tuple{ZT_BL_FIELD(R, max_notional, "maxNotional"), ZT_BL_FIELD(R, bid_notional, "bidNotional"),
                 ZT_BL_FIELD(R, ask_notional, "askNotional")},
      ZT_BL_SHARED(position_tail));
};

template <>
struct zt_core::json::Describe<zt_exchanges::binance::linear::rest::models::GetBalanceResult> {
  using R = zt_exchanges::binance::linear::rest::models::GetBalanceResult;
  static constexpr std::string_view name = "GetBalanceResult";
  static constexpr auto fields = std::tuple_cat(
      ZT_BL_SHARED(account_head),
      std::tuple{ZT_BL_FIELD(R, multi_assets_margin, "multiAssetsMargin"),
                 ZT_BL_FIELD(R, total_initial_margin, "totalInitialMargin"),
                 ZT_BL_FIELD(R, total_maint_margin, "totalMaintMargin"),
                 ZT_BL_FIELD(R, total_wallet_balance, "totalWalletBalance"),
                 ZT_BL_FIELD(R, total_unrealized_profit, "totalUnrealizedProfit"),
                 ZT_BL_FIELD(R, total_margin_balance, "totalMarginBalance"),
                 ZT_BL_FIELD(R, total_position_initial_margin, "totalPositionInitialMargin"),
                 ZT_BL_FIELD(R, total_open_order_initial_margin, "totalOpenOrderInitialMargin"),
                 ZT_BL_FIELD(R, total_cross_wallet_balance, "totalCrossWalletBalance"),
                 ZT_BL_FIELD(R, total_cross_un_pnl, "totalCrossUnPnl"),
                 ZT_BL_FIELD(R, available_balance, "availableBalance"),
                 ZT_BL_FIELD(R, max_withdraw_amount, "maxWithdrawAmount")},
      std::tuple{ZT_JSON_FIELD(R, assets), ZT_JSON_FIELD(R, positions)});
};

template <>
struct zt_core::json::Describe<zt_exchanges::binance::linear::rest::models::FundingRateData> {
  using R = zt_exchanges::binance::linear::rest::models::FundingRateData;
  static constexpr std::string_view name = "FundingRateData";
  static constexpr auto fields = std::tuple_cat(
      std::tuple{ZT_JSON_FIELD(R, symbol)}, ZT_BL_SHARED(premium_index));
};

#undef ZT_BL_SHARED
#undef ZT_BL_FIELD

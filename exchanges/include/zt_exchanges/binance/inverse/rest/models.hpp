// The replies of Binance COIN-M futures REST (dapi) and their conversions to unified records:
// - the exchange information (`SymbolInfoResult` of `SymbolData`), also the cached form of the instrument list:
//   written with snake-case keys, read under either spelling;
// - the order replies: `CreateOrderResult` (place), `CancelOrderResult` (cancel), `ReplaceOrderResult` (modify),
//   `GetOrderResult` (open orders);
// - the account (`GetBalanceResult` with `AssetData` and `PositionData`) and the premium index
//   (`FundingRateData`).
// COIN-M contracts are counted in contracts of `contract_size` USD each; quantities stay as Binance sends them.
//
//   auto info = zt_core::json::from_str<SymbolInfoResult>(body);
//   auto unified = into_unified(*info);   // "BTCUSD_PERP" -> UnifiedSymbolInfo
#pragma once

#include <cstdint>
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

namespace zt_exchanges::binance::inverse::rest::models {

namespace entities = zt_core::domain::exchanges::entities;
using futures::LenientOrderType;
using futures::RateLimits;
using futures::SymbolFilters;

struct SymbolData : futures::SymbolRecord {
  std::string contract_status;
  std::uint64_t contract_size = 0;
  std::uint16_t equal_qty_precision = 0;
  bool operator==(const SymbolData&) const = default;
};

struct SymbolInfoResult {
  std::string timezone;
  std::uint64_t server_time = 0;
  std::vector<RateLimits> rate_limits;
  std::vector<std::string> exchange_filters;
  zt_core::json::Records<SymbolData> symbols;
  bool operator==(const SymbolInfoResult&) const = default;
};

// Every symbol under its own text (a later symbol of the same text wins). Quantity bounds (and the amount
// bounds, which equal them) come from MARKET_LOT_SIZE where listed, else LOT_SIZE; the quantity precision always
// from LOT_SIZE's minQty; the contract size is the quanto multiplier. Fails for the first symbol without LOT_SIZE
// ("Unable to find 'minQty' in SymbolFilters") or PRICE_FILTER ("Unable to find 'minPrice' in SymbolFilters").
[[nodiscard]] zt_core::Result<common::SymbolInfoMap> into_unified(const SymbolInfoResult& info);

struct CreateOrderResult : futures::OrderRecord {
  std::string cum_qty;
  std::string cum_base;
  std::string avg_price;
  std::string pair;
  std::string orig_type;
  bool operator==(const CreateOrderResult&) const = default;
};

struct CancelOrderResult : futures::OrderRecord {
  std::string average_price;
  std::string cum_qty;
  std::string cum_base;
  std::string orig_type;
  std::string pair;
  bool operator==(const CancelOrderResult&) const = default;
};

struct GetOrderResult : futures::OrderRecord {
  double avg_price = 0;
  std::string cum_base;
  std::string orig_type;
  std::string pair;
  std::uint64_t time = 0;
  bool operator==(const GetOrderResult&) const = default;
};

struct ReplaceOrderResult : futures::OrderRecord {
  std::string avg_price;
  std::string cum_qty;
  std::string cum_base;
  std::string orig_type;
  bool operator==(const ReplaceOrderResult&) const = default;
};

// The unified order of an order record, price and quantity as Binance reports them (no contract-size scaling);
// the order type is absent for a type the core does not know; the record is kept as orig. A GetOrderResult
// reports its average price unless that is zero.
template <class Record>
[[nodiscard]] entities::UnifiedOrder<Record> into_unified(Record record) {
  double price = record.price;
  if constexpr (std::is_same_v<Record, GetOrderResult>) price = record.avg_price == 0 ? record.price : record.avg_price;
  return futures::unified_order(std::move(record), entities::Exchange::BinanceInverse, price);
}

// The placement and open-order conversions also require the record's symbol in the client's symbol map:
// "Cannot find symbol info for <symbol> in exchange BinanceInverse".
[[nodiscard]] zt_core::Result<entities::UnifiedOrder<CreateOrderResult>> into_unified(
    CreateOrderResult record, const common::SymbolInfoMap& symbols);
[[nodiscard]] zt_core::Result<entities::UnifiedOrder<GetOrderResult>> into_unified(
    GetOrderResult record, const common::SymbolInfoMap& symbols);

struct AssetData : futures::AccountAsset {
  bool operator==(const AssetData&) const = default;
};

struct PositionData : futures::AccountPosition {
  std::string max_quantity;
  bool operator==(const PositionData&) const = default;
};

struct GetBalanceResult {
  std::uint16_t fee_tier = 0;
  bool can_trade = false;
  bool can_deposit = false;
  bool can_withdraw = false;
  std::uint64_t update_time = 0;
  zt_core::json::Records<AssetData> assets;  // read asset by asset
  std::vector<PositionData> positions;
  bool operator==(const GetBalanceResult&) const = default;
};

// One balance per asset, in order: coin, wallet and available balance; no margin figures. An asset that did not
// read is left out, warned of through `unread`.
[[nodiscard]] std::vector<entities::UnifiedBalance> into_unified(GetBalanceResult account,
                                                                 const common::Unconverted& unread);

struct FundingRateData : futures::PremiumIndex {
  std::string pair;
  bool operator==(const FundingRateData&) const = default;
};

// The funding rate of the map entry named by the record's symbol. Fails with
// "cannot find symbol info for symbol: <symbol>", or for a next funding time beyond the date range.
[[nodiscard]] zt_core::Result<entities::UnifiedFundingRate> into_unified(const FundingRateData& rate,
                                                                         entities::Exchange exchange,
                                                                         const common::SymbolInfoMap& symbols);

// The price and quantity of the written order records: the shortest plain decimal text, as a JSON string.
using futures::write_decimal_text;

}  // namespace zt_exchanges::binance::inverse::rest::models

#define ZT_BI_SHARED(fragment) zt_exchanges::binance::futures::json_fields::fragment<R>()
#define ZT_BI_FIELD(R, member, camel) ZT_JSON_FIELD(R, member).alias(camel)
#define ZT_BI_ORDER_DECIMAL(R, member, camel)                                                     \
  ZT_JSON_FIELD(R, member)                                                                        \
      .alias(camel)                                                                               \
      .read_with(zt_core::utils::deserializer::string_or_float::deserialize)                      \
      .write_with(zt_exchanges::binance::inverse::rest::models::write_decimal_text)

template <>
struct zt_core::json::Describe<zt_exchanges::binance::inverse::rest::models::SymbolData> {
  using R = zt_exchanges::binance::inverse::rest::models::SymbolData;
  static constexpr std::string_view name = "SymbolData";
  static constexpr std::string_view named_by = "symbol";
  static constexpr std::tuple fields{
      ZT_BI_FIELD(R, liquidation_fee, "liquidationFee"),
      ZT_BI_FIELD(R, market_take_bound, "marketTakeBound"),
      ZT_JSON_FIELD(R, symbol),
      ZT_JSON_FIELD(R, pair),
      ZT_BI_FIELD(R, contract_type, "contractType"),
      ZT_BI_FIELD(R, delivery_date, "deliveryDate"),
      ZT_BI_FIELD(R, onboard_date, "onboardDate"),
      ZT_BI_FIELD(R, contract_status, "contractStatus"),
      ZT_BI_FIELD(R, contract_size, "contractSize"),
      ZT_BI_FIELD(R, quote_asset, "quoteAsset"),
      ZT_BI_FIELD(R, base_asset, "baseAsset"),
      ZT_BI_FIELD(R, margin_asset, "marginAsset"),
      ZT_BI_FIELD(R, price_precision, "pricePrecision"),
      ZT_BI_FIELD(R, quantity_precision, "quantityPrecision"),
      ZT_BI_FIELD(R, base_asset_precision, "baseAssetPrecision"),
      ZT_BI_FIELD(R, quote_precision, "quotePrecision"),
      ZT_BI_FIELD(R, equal_qty_precision, "equalQtyPrecision"),
      ZT_BI_FIELD(R, trigger_protect, "triggerProtect"),
      ZT_BI_FIELD(R, maint_margin_percent, "maintMarginPercent"),
      ZT_BI_FIELD(R, required_margin_percent, "requiredMarginPercent"),
      ZT_BI_FIELD(R, underlying_type, "underlyingType"),
      ZT_BI_FIELD(R, underlying_sub_type, "underlyingSubType"),
      ZT_JSON_FIELD(R, symbol_filters).alias("filters").read_with(zt_exchanges::binance::futures::read_symbol_filters),
      // Binance's documented COIN-M example names the list "OrderType".
      ZT_JSON_FIELD(R, order_types).alias("orderTypes", "OrderType")};
};

template <>
struct zt_core::json::Describe<zt_exchanges::binance::inverse::rest::models::SymbolInfoResult> {
  using R = zt_exchanges::binance::inverse::rest::models::SymbolInfoResult;
  static constexpr std::string_view name = "SymbolInfoResult";
  static constexpr std::tuple fields{ZT_JSON_FIELD(R, timezone), ZT_BI_FIELD(R, server_time, "serverTime"),
                                     ZT_BI_FIELD(R, rate_limits, "rateLimits"),
                                     ZT_BI_FIELD(R, exchange_filters, "exchangeFilters"),
                                     ZT_JSON_FIELD(R, symbols)};
};

template <>
struct zt_core::json::Describe<zt_exchanges::binance::inverse::rest::models::CreateOrderResult> {
  using R = zt_exchanges::binance::inverse::rest::models::CreateOrderResult;
  static constexpr std::string_view name = "CreateOrderResult";
  static constexpr auto fields = std::tuple_cat(
      std::tuple{ZT_BI_FIELD(R, client_order_id, "clientOrderId"), ZT_BI_FIELD(R, cum_qty, "cumQty").default_if_missing(),
                 ZT_BI_FIELD(R, cum_base, "cumBase").default_if_missing()},
      ZT_BI_SHARED(order_fill), std::tuple{ZT_BI_FIELD(R, avg_price, "avgPrice").default_if_missing()}, ZT_BI_SHARED(orig_qty), ZT_BI_SHARED(price),
      ZT_BI_SHARED(order_state), std::tuple{ZT_JSON_FIELD(R, pair).default_if_missing()}, ZT_BI_SHARED(order_kind), std::tuple{ZT_BI_FIELD(R, orig_type, "origType").default_if_missing()},
      ZT_BI_SHARED(order_tail));
};

template <>
struct zt_core::json::Describe<zt_exchanges::binance::inverse::rest::models::CancelOrderResult> {
  using R = zt_exchanges::binance::inverse::rest::models::CancelOrderResult;
  static constexpr std::string_view name = "CancelOrderResult";
  static constexpr auto fields = std::tuple_cat(
      std::tuple{ZT_BI_FIELD(R, average_price, "avgPrice").default_if_missing(), ZT_BI_FIELD(R, client_order_id, "clientOrderId"), ZT_BI_FIELD(R, cum_qty, "cumQty").default_if_missing(),
                 ZT_BI_FIELD(R, cum_base, "cumBase").default_if_missing()},
      ZT_BI_SHARED(order_fill), ZT_BI_SHARED(orig_qty), std::tuple{ZT_BI_FIELD(R, orig_type, "origType").default_if_missing()}, ZT_BI_SHARED(price),
      ZT_BI_SHARED(order_state), std::tuple{ZT_JSON_FIELD(R, pair).default_if_missing()}, ZT_BI_SHARED(order_kind), ZT_BI_SHARED(order_tail));
};

template <>
struct zt_core::json::Describe<zt_exchanges::binance::inverse::rest::models::GetOrderResult> {
  using R = zt_exchanges::binance::inverse::rest::models::GetOrderResult;
  static constexpr std::string_view name = "GetOrderResult";
  static constexpr auto fields = std::tuple_cat(
      std::tuple{ZT_BI_ORDER_DECIMAL(R, avg_price, "avgPrice").default_if_missing(), ZT_BI_FIELD(R, client_order_id, "clientOrderId"),
                 ZT_BI_FIELD(R, cum_base, "cumBase").default_if_missing()},
      ZT_BI_SHARED(order_fill), ZT_BI_SHARED(orig_qty), std::tuple{ZT_BI_FIELD(R, orig_type, "origType").default_if_missing()}, ZT_BI_SHARED(price),
      ZT_BI_SHARED(order_state), std::tuple{ZT_JSON_FIELD(R, pair).default_if_missing()}, std::tuple{ZT_JSON_FIELD(R, time).default_if_missing()}, ZT_BI_SHARED(order_kind), ZT_BI_SHARED(order_tail));
};

template <>
struct zt_core::json::Describe<zt_exchanges::binance::inverse::rest::models::ReplaceOrderResult> {
  using R = zt_exchanges::binance::inverse::rest::models::ReplaceOrderResult;
  static constexpr std::string_view name = "ReplaceOrderResult";
  static constexpr auto fields = std::tuple_cat(
      ZT_BI_SHARED(replace_head), std::tuple{ZT_BI_FIELD(R, cum_base, "cumBase").default_if_missing()}, ZT_BI_SHARED(replace_state),
      std::tuple{ZT_BI_FIELD(R, update_time, "updateTime")});
};

template <>
struct zt_core::json::Describe<zt_exchanges::binance::inverse::rest::models::AssetData> {
  using R = zt_exchanges::binance::inverse::rest::models::AssetData;
  static constexpr std::string_view name = "AssetData";
  static constexpr std::string_view named_by = "asset";
  static constexpr auto fields = std::tuple_cat(
      ZT_BI_SHARED(asset));
};

template <>
struct zt_core::json::Describe<zt_exchanges::binance::inverse::rest::models::PositionData> {
  using R = zt_exchanges::binance::inverse::rest::models::PositionData;
  static constexpr std::string_view name = "PositionData";
  static constexpr auto fields = std::tuple_cat(
      ZT_BI_SHARED(position_head), std::tuple{ZT_BI_FIELD(R, max_quantity, "maxQty")},
      ZT_BI_SHARED(position_tail));
};

template <>
struct zt_core::json::Describe<zt_exchanges::binance::inverse::rest::models::GetBalanceResult> {
  using R = zt_exchanges::binance::inverse::rest::models::GetBalanceResult;
  static constexpr std::string_view name = "GetBalanceResult";
  static constexpr auto fields = std::tuple_cat(
      ZT_BI_SHARED(account_head), std::tuple{ZT_JSON_FIELD(R, assets), ZT_JSON_FIELD(R, positions)});
};

template <>
struct zt_core::json::Describe<zt_exchanges::binance::inverse::rest::models::FundingRateData> {
  using R = zt_exchanges::binance::inverse::rest::models::FundingRateData;
  static constexpr std::string_view name = "FundingRateData";
  static constexpr auto fields = std::tuple_cat(
      std::tuple{ZT_JSON_FIELD(R, symbol), ZT_JSON_FIELD(R, pair)}, ZT_BI_SHARED(premium_index));
};

#undef ZT_BI_SHARED
#undef ZT_BI_FIELD
#undef ZT_BI_ORDER_DECIMAL

// The replies of Binance options REST (eapi) and their conversions to unified records:
// - the exchange information (`SymbolInfoResult` of `ContractData`, `AssetsData`, `SymbolData`, `RateLimits`),
//   also the cached form of the instrument list: written with snake-case keys, read under either spelling;
// - the order replies: `CreateOrderResult` (place), `CancelOrderResult` (cancel), `GetOrderResult` (open orders);
// - the positions (`PositionRisk`) and the account (`GetBalanceResult` with `AssetData` and `PositionData`).
// Option symbols are base, expiry date (%y%m%d), strike and C or P joined by "-": "BTC-240329-60000-C".
//
//   auto info = zt_core::json::from_str<SymbolInfoResult>(body);
//   auto unified = into_unified(*info);   // "BTC-240329-60000-C" -> UnifiedSymbolInfo with its option info
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <tuple>
#include <vector>

#include "zt_core/json/records.hpp"
#include "zt_core/domain/exchanges/entities/balance.hpp"
#include "zt_core/domain/exchanges/entities/order.hpp"
#include "zt_core/domain/exchanges/entities/position.hpp"
#include "zt_core/domain/exchanges/entities/unified_order.hpp"
#include "zt_core/error.hpp"
#include "zt_core/json/model.hpp"
#include "zt_exchanges/binance/futures.hpp"
#include "zt_exchanges/binance/models.hpp"
#include "zt_exchanges/common/symbol_info.hpp"
#include "zt_exchanges/common/unconverted.hpp"

namespace zt_exchanges::binance::option::rest::models {

namespace entities = zt_core::domain::exchanges::entities;
using binance::models::EventPositionSide;
using futures::RateLimits;
using futures::SymbolFilters;

struct ContractData {
  std::uint64_t id = 0;
  std::string base_asset;
  std::string quote_asset;
  std::string underlying;
  std::string settle_asset;
  bool operator==(const ContractData&) const = default;
};

struct AssetsData {
  std::uint64_t id = 0;
  std::string name;
  bool operator==(const AssetsData&) const = default;
};

struct SymbolData {
  std::uint64_t contract_id = 0;
  std::uint64_t expiry_date = 0;  // Unix milliseconds
  std::uint64_t id = 0;
  std::string symbol;
  std::string side;  // "CALL" or "PUT", kept as sent
  double strike_price = 0;
  std::string underlying;
  std::uint64_t unit = 0;
  double maker_fee_rate = 0;
  double taker_fee_rate = 0;
  double min_qty = 0;
  std::string quote_asset;
  double max_qty = 0;
  double initial_margin = 0;
  double maintenance_margin = 0;
  double min_initial_margin = 0;
  double min_maintenance_margin = 0;
  std::uint64_t price_scale = 0;
  std::uint64_t quantity_scale = 0;
  std::vector<SymbolFilters> filters;  // kinds Binance adds later are passed over
  bool operator==(const SymbolData&) const = default;
};

struct SymbolInfoResult {
  std::string timezone;
  std::uint64_t server_time = 0;
  std::vector<ContractData> option_contracts;
  std::vector<AssetsData> option_assets;
  zt_core::json::Records<SymbolData> option_symbols;
  std::vector<RateLimits> rate_limits;
  bool operator==(const SymbolInfoResult&) const = default;
};

// Every option symbol under its own text (a later symbol of the same text wins): the pair is the symbol's base
// and the quote asset, quantity bounds and places from LOT_SIZE, price places and tick from PRICE_FILTER, the
// option info from the strike (the symbol's third part), the side and the expiry. Fails for the first symbol
// that is not four "-" parts ("Failed to extract option info from symbol <s>"), lacks LOT_SIZE ("Unable to find
// 'minQty' in SymbolFilters") or PRICE_FILTER ("Unable to find 'minPrice' in SymbolFilters"), has a strike that
// is no number, or an expiry beyond the date range.
[[nodiscard]] zt_core::Result<common::SymbolInfoMap> into_unified(const SymbolInfoResult& info);

struct CreateOrderResult {
  std::uint64_t order_id = 0;
  std::string symbol;
  double price = 0;
  double quantity = 0;
  std::string executed_qty;
  std::string fee;
  entities::OrderSide side = entities::OrderSide::Buy;
  entities::OrderType order_type;
  entities::TimeInForce time_in_force = entities::TimeInForce::GTC;
  bool reduce_only = false;
  bool post_only = false;
  std::uint64_t create_time = 0;
  std::uint64_t update_time = 0;
  std::string status;
  std::string avg_price;
  std::string client_order_id;
  std::uint64_t price_scale = 0;
  std::uint64_t quantity_scale = 0;
  std::string option_side;
  std::string quote_asset;
  bool mmp = false;
  bool operator==(const CreateOrderResult&) const = default;
};

// The cancel reply and an open order: the placement fields and "source".
struct CancelOrderResult {
  std::uint64_t order_id = 0;
  std::string symbol;
  double price = 0;
  double quantity = 0;
  std::string executed_qty;
  std::string fee;
  entities::OrderSide side = entities::OrderSide::Buy;
  entities::OrderType order_type;
  entities::TimeInForce time_in_force = entities::TimeInForce::GTC;
  bool reduce_only = false;
  bool post_only = false;
  std::uint64_t create_time = 0;
  std::uint64_t update_time = 0;
  std::string status;
  std::string avg_price;
  std::string client_order_id;
  std::string source;
  std::uint64_t price_scale = 0;
  std::uint64_t quantity_scale = 0;
  std::string option_side;
  std::string quote_asset;
  bool mmp = false;
  bool operator==(const CancelOrderResult&) const = default;
};

// One element of the open-order list: the same fields as the cancel reply.
struct GetOrderResult {
  std::uint64_t order_id = 0;
  std::string symbol;
  double price = 0;
  double quantity = 0;
  std::string executed_qty;
  std::string fee;
  entities::OrderSide side = entities::OrderSide::Buy;
  entities::OrderType order_type;
  entities::TimeInForce time_in_force = entities::TimeInForce::GTC;
  bool reduce_only = false;
  bool post_only = false;
  std::uint64_t create_time = 0;
  std::uint64_t update_time = 0;
  std::string status;
  std::string avg_price;
  std::string client_order_id;
  std::string source;
  std::uint64_t price_scale = 0;
  std::uint64_t quantity_scale = 0;
  std::string option_side;
  std::string quote_asset;
  bool mmp = false;
  bool operator==(const GetOrderResult&) const = default;
};


// The unified order of an order record: the requested price and quantity, every optional field present, the
// record kept as orig.
template <class Record>
[[nodiscard]] entities::UnifiedOrder<Record> into_unified(Record record) {
  entities::UnifiedOrder<Record> order;
  order.exchange_order_id = entities::ExchangeOrderId{std::to_string(record.order_id)};
  order.client_order_id = entities::ClientOrderId{record.client_order_id};
  order.symbol = record.symbol;
  order.time_in_force = record.time_in_force;
  order.side = record.side;
  order.order_type = record.order_type;
  order.exchange = entities::Exchange::BinanceOption;
  order.price = record.price;
  order.quantity = record.quantity;
  order.is_reduce_only = record.reduce_only;
  order.orig = std::move(record);
  return order;
}

// One entry of GET /eapi/v1/position. Decimals arrive as JSON strings only.
struct PositionRisk {
  double entry_price = 0;
  std::string symbol;
  EventPositionSide position_side = EventPositionSide::Both;
  double quantity = 0;  // signed, in contracts as orders count them
  double reducible_qty = 0;
  double mark_value = 0;
  double ror = 0;
  double unrealized_profit = 0;
  double mark_price = 0;
  double strike_price = 0;
  double position_cost = 0;  // in the quote asset (entry price × contracts)
  std::uint64_t expiry_date = 0;
  std::uint64_t price_scale = 0;
  std::uint64_t quantity_scale = 0;
  std::string option_side;
  std::string quote_asset;
  std::optional<std::uint64_t> time;  // Unix milliseconds; Binance's documented example has none

  // The position of the map entry named by `symbol` (exact match), quantity |quantity| (the contracts an order
  // closing it takes), leverage 1, cross margin. A zero quantity is Closed, LONG and SHORT are hedge legs
  // whatever the sign, BOTH goes by the sign. Fails with "Symbol <s> not found", "Unable to determine position
  // side" (NaN quantity, BOTH) or for a time beyond the date range.
  [[nodiscard]] zt_core::Result<entities::UnifiedPosition> into_unified(entities::Exchange exchange,
                                                              const common::SymbolInfoMap& symbols) const;
  bool operator==(const PositionRisk&) const = default;
};

// The records with a non-zero position cost (a NaN cost stays), as `exchange`, all or nothing.
[[nodiscard]] zt_core::Result<std::vector<entities::UnifiedPosition>> open_positions_into_unified(
    const std::vector<PositionRisk>& records, entities::Exchange exchange, const common::SymbolInfoMap& symbols);

struct AssetData {
  std::string asset;
  double wallet_balance = 0;
  std::string unrealized_profit;
  std::string margin_balance;
  std::string maint_margin;
  std::string initial_margin;
  std::string position_initial_margin;
  std::string open_order_initial_margin;
  std::string cross_wallet_balance;
  std::string cross_un_pnl;
  double available_balance = 0;
  std::string max_withdraw_amount;
  bool margin_available = false;
  std::uint64_t update_time = 0;
  bool operator==(const AssetData&) const = default;
};

struct PositionData {
  std::string symbol;
  std::string initial_margin;
  std::string maint_margin;
  std::string unrealized_profit;
  std::string position_initial_margin;
  std::string open_order_initial_margin;
  std::string leverage;
  bool isolated = false;
  std::string entry_price;
  std::string max_notional;
  std::string bid_notional;
  std::string ask_notional;
  std::string position_side;
  std::string position_amt;
  std::uint64_t update_time = 0;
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
  std::optional<std::vector<PositionData>> positions;  // absent or null: none
  bool operator==(const GetBalanceResult&) const = default;
};

// One balance per asset entry, in order: coin, wallet and available balance; no margin figures. An asset that did
// not read is left out, warned of through `unread`.
[[nodiscard]] std::vector<entities::UnifiedBalance> into_unified(GetBalanceResult account,
                                                                 const common::Unconverted& unread);

// The price and quantity of the written order records: the shortest plain decimal text, as a JSON string.
void write_decimal_text(const double& value, zt_core::json::Writer& w);

}  // namespace zt_exchanges::binance::option::rest::models

#define ZT_BO_FIELD(R, member, camel) ZT_JSON_FIELD(R, member).alias(camel)
#define ZT_BO_LENIENT(R, member, camel)                                                           \
  ZT_JSON_FIELD(R, member)                                                                        \
      .alias(camel)                                                                               \
      .read_with(zt_core::utils::deserializer::string_or_float::deserialize)                      \
      .write_with(zt_exchanges::binance::option::rest::models::write_decimal_text)
#define ZT_BO_TEXT_DECIMAL(R, member, key) \
  zt_core::json::field(key, &R::member).read_with(zt_core::utils::deserializer::de_str<double>)

template <>
struct zt_core::json::Describe<zt_exchanges::binance::option::rest::models::ContractData> {
  using R = zt_exchanges::binance::option::rest::models::ContractData;
  static constexpr std::string_view name = "ContractData";
  static constexpr std::tuple fields{ZT_JSON_FIELD(R, id), ZT_BO_FIELD(R, base_asset, "baseAsset"),
                                     ZT_BO_FIELD(R, quote_asset, "quoteAsset"), ZT_JSON_FIELD(R, underlying),
                                     ZT_BO_FIELD(R, settle_asset, "settleAsset")};
};

template <>
struct zt_core::json::Describe<zt_exchanges::binance::option::rest::models::AssetsData> {
  using R = zt_exchanges::binance::option::rest::models::AssetsData;
  static constexpr std::string_view name = "AssetsData";
  static constexpr std::tuple fields{ZT_JSON_FIELD(R, id), ZT_JSON_FIELD(R, name)};
};

template <>
struct zt_core::json::Describe<zt_exchanges::binance::option::rest::models::SymbolData> {
  using R = zt_exchanges::binance::option::rest::models::SymbolData;
  static constexpr std::string_view name = "SymbolData";
  static constexpr std::string_view named_by = "symbol";
  static constexpr std::tuple fields{
      ZT_BO_FIELD(R, contract_id, "contractId"),
      ZT_BO_FIELD(R, expiry_date, "expiryDate"),
      ZT_JSON_FIELD(R, id),
      ZT_JSON_FIELD(R, symbol),
      ZT_JSON_FIELD(R, side),
      ZT_BO_LENIENT(R, strike_price, "strikePrice"),
      ZT_JSON_FIELD(R, underlying),
      ZT_JSON_FIELD(R, unit),
      ZT_BO_LENIENT(R, maker_fee_rate, "makerFeeRate"),
      ZT_BO_LENIENT(R, taker_fee_rate, "takerFeeRate"),
      ZT_BO_LENIENT(R, min_qty, "minQty"),
      ZT_BO_FIELD(R, quote_asset, "quoteAsset"),
      ZT_BO_LENIENT(R, max_qty, "maxQty"),
      ZT_BO_LENIENT(R, initial_margin, "initialMargin"),
      ZT_BO_LENIENT(R, maintenance_margin, "maintenanceMargin"),
      ZT_BO_LENIENT(R, min_initial_margin, "minInitialMargin"),
      ZT_BO_LENIENT(R, min_maintenance_margin, "minMaintenanceMargin"),
      ZT_BO_FIELD(R, price_scale, "priceScale"),
      ZT_BO_FIELD(R, quantity_scale, "quantityScale"),
      ZT_JSON_FIELD(R, filters).read_with(zt_exchanges::binance::futures::read_symbol_filters)};
};

template <>
struct zt_core::json::Describe<zt_exchanges::binance::option::rest::models::SymbolInfoResult> {
  using R = zt_exchanges::binance::option::rest::models::SymbolInfoResult;
  static constexpr std::string_view name = "SymbolInfoResult";
  static constexpr std::tuple fields{ZT_JSON_FIELD(R, timezone), ZT_BO_FIELD(R, server_time, "serverTime"),
                                     ZT_BO_FIELD(R, option_contracts, "optionContracts"),
                                     ZT_BO_FIELD(R, option_assets, "optionAssets"),
                                     ZT_BO_FIELD(R, option_symbols, "optionSymbols"),
                                     ZT_BO_FIELD(R, rate_limits, "rateLimits")};
};

// Past the order's identity, price, size, side and type, what the engine does not read may be absent.
#define ZT_BO_SPARE(R, member, camel) ZT_BO_FIELD(R, member, camel).default_if_missing()
#define ZT_BO_ORDER_HEAD(R)                                                                                      \
  ZT_BO_FIELD(R, order_id, "orderId"), ZT_JSON_FIELD(R, symbol), ZT_BO_LENIENT(R, price, "price"),               \
      ZT_BO_LENIENT(R, quantity, "quantity"), ZT_BO_SPARE(R, executed_qty, "executedQty"),                       \
      ZT_JSON_FIELD(R, fee).default_if_missing(), ZT_JSON_FIELD(R, side), ZT_BO_FIELD(R, order_type, "type"),    \
      ZT_BO_SPARE(R, time_in_force, "timeInForce"), ZT_BO_SPARE(R, reduce_only, "reduceOnly"),                   \
      ZT_BO_SPARE(R, post_only, "postOnly"), ZT_BO_SPARE(R, create_time, "createTime"),                          \
      ZT_BO_SPARE(R, update_time, "updateTime"), ZT_JSON_FIELD(R, status).default_if_missing(),                  \
      ZT_BO_SPARE(R, avg_price, "avgPrice"), ZT_BO_SPARE(R, client_order_id, "clientOrderId")
#define ZT_BO_ORDER_TAIL(R)                                                                                      \
  ZT_BO_SPARE(R, price_scale, "priceScale"), ZT_BO_SPARE(R, quantity_scale, "quantityScale"),                    \
      ZT_BO_SPARE(R, option_side, "optionSide"), ZT_BO_SPARE(R, quote_asset, "quoteAsset"),                      \
      ZT_JSON_FIELD(R, mmp).default_if_missing()

template <>
struct zt_core::json::Describe<zt_exchanges::binance::option::rest::models::CreateOrderResult> {
  using R = zt_exchanges::binance::option::rest::models::CreateOrderResult;
  static constexpr std::string_view name = "CreateOrderResult";
  static constexpr std::tuple fields{ZT_BO_ORDER_HEAD(R), ZT_BO_ORDER_TAIL(R)};
};

template <>
struct zt_core::json::Describe<zt_exchanges::binance::option::rest::models::CancelOrderResult> {
  using R = zt_exchanges::binance::option::rest::models::CancelOrderResult;
  static constexpr std::string_view name = "CancelOrderResult";
  static constexpr std::tuple fields{ZT_BO_ORDER_HEAD(R), ZT_JSON_FIELD(R, source), ZT_BO_ORDER_TAIL(R)};
};

template <>
struct zt_core::json::Describe<zt_exchanges::binance::option::rest::models::GetOrderResult> {
  using R = zt_exchanges::binance::option::rest::models::GetOrderResult;
  static constexpr std::string_view name = "GetOrderResult";
  static constexpr std::tuple fields{ZT_BO_ORDER_HEAD(R), ZT_JSON_FIELD(R, source), ZT_BO_ORDER_TAIL(R)};
};

template <>
struct zt_core::json::Describe<zt_exchanges::binance::option::rest::models::PositionRisk> {
  using R = zt_exchanges::binance::option::rest::models::PositionRisk;
  static constexpr std::string_view name = "PositionRisk";
  static constexpr std::string_view named_by = "symbol";
  static constexpr std::tuple fields{ZT_BO_TEXT_DECIMAL(R, entry_price, "entryPrice"),
                                     zt_core::json::field("symbol", &R::symbol),
                                     zt_core::json::field("positionSide", &R::position_side).alias("side"),
                                     ZT_BO_TEXT_DECIMAL(R, quantity, "quantity"),
                                     ZT_BO_TEXT_DECIMAL(R, reducible_qty, "reducibleQty"),
                                     ZT_BO_TEXT_DECIMAL(R, mark_value, "markValue"),
                                     ZT_BO_TEXT_DECIMAL(R, ror, "ror"),
                                     ZT_BO_TEXT_DECIMAL(R, unrealized_profit, "unrealizedProfit")
                                         .alias("unrealizedPNL"),
                                     ZT_BO_TEXT_DECIMAL(R, mark_price, "markPrice"),
                                     ZT_BO_TEXT_DECIMAL(R, strike_price, "strikePrice"),
                                     ZT_BO_TEXT_DECIMAL(R, position_cost, "positionCost"),
                                     zt_core::json::field("expiryDate", &R::expiry_date),
                                     zt_core::json::field("priceScale", &R::price_scale),
                                     zt_core::json::field("quantityScale", &R::quantity_scale),
                                     zt_core::json::field("optionSide", &R::option_side),
                                     zt_core::json::field("quoteAsset", &R::quote_asset),
                                     zt_core::json::field("time", &R::time)};
};

template <>
struct zt_core::json::Describe<zt_exchanges::binance::option::rest::models::AssetData> {
  using R = zt_exchanges::binance::option::rest::models::AssetData;
  static constexpr std::string_view name = "AssetData";
  static constexpr std::string_view named_by = "asset";
  static constexpr std::tuple fields{
      ZT_JSON_FIELD(R, asset),
      ZT_BO_FIELD(R, wallet_balance, "walletBalance")
          .read_with(zt_core::utils::deserializer::string_or_float::deserialize),
      ZT_BO_FIELD(R, unrealized_profit, "unrealizedProfit"),
      ZT_BO_FIELD(R, margin_balance, "marginBalance"),
      ZT_BO_FIELD(R, maint_margin, "maintMargin"),
      ZT_BO_FIELD(R, initial_margin, "initialMargin"),
      ZT_BO_FIELD(R, position_initial_margin, "positionInitialMargin"),
      ZT_BO_FIELD(R, open_order_initial_margin, "openOrderInitialMargin"),
      ZT_BO_FIELD(R, cross_wallet_balance, "crossWalletBalance"),
      ZT_BO_FIELD(R, cross_un_pnl, "crossUnPnl"),
      ZT_BO_FIELD(R, available_balance, "availableBalance")
          .read_with(zt_core::utils::deserializer::string_or_float::deserialize),
      ZT_BO_FIELD(R, max_withdraw_amount, "maxWithdrawAmount"),
      ZT_BO_FIELD(R, margin_available, "marginAvailable"),
      ZT_BO_FIELD(R, update_time, "updateTime")};
};

template <>
struct zt_core::json::Describe<zt_exchanges::binance::option::rest::models::PositionData> {
  using R = zt_exchanges::binance::option::rest::models::PositionData;
  static constexpr std::string_view name = "PositionData";
  static constexpr std::tuple fields{ZT_JSON_FIELD(R, symbol),
                                     ZT_BO_FIELD(R, initial_margin, "initialMargin"),
                                     ZT_BO_FIELD(R, maint_margin, "maintMargin"),
                                     ZT_BO_FIELD(R, unrealized_profit, "unrealizedProfit"),
                                     ZT_BO_FIELD(R, position_initial_margin, "positionInitialMargin"),
                                     ZT_BO_FIELD(R, open_order_initial_margin, "openOrderInitialMargin"),
                                     ZT_JSON_FIELD(R, leverage),
                                     ZT_JSON_FIELD(R, isolated),
                                     ZT_BO_FIELD(R, entry_price, "entryPrice"),
                                     ZT_BO_FIELD(R, max_notional, "maxNotional"),
                                     ZT_BO_FIELD(R, bid_notional, "bidNotional"),
                                     ZT_BO_FIELD(R, ask_notional, "askNotional"),
                                     ZT_BO_FIELD(R, position_side, "positionSide"),
                                     ZT_BO_FIELD(R, position_amt, "positionAmt"),
                                     ZT_BO_FIELD(R, update_time, "updateTime")};
};

template <>
struct zt_core::json::Describe<zt_exchanges::binance::option::rest::models::GetBalanceResult> {
  using R = zt_exchanges::binance::option::rest::models::GetBalanceResult;
  static constexpr std::string_view name = "GetBalanceResult";
  static constexpr std::tuple fields{
      ZT_BO_FIELD(R, fee_tier, "feeTier"),
      ZT_BO_FIELD(R, can_trade, "canTrade"),
      ZT_BO_FIELD(R, can_deposit, "canDeposit"),
      ZT_BO_FIELD(R, can_withdraw, "canWithdraw"),
      ZT_BO_FIELD(R, update_time, "updateTime"),
      ZT_BO_FIELD(R, multi_assets_margin, "multiAssetsMargin"),
      ZT_BO_FIELD(R, total_initial_margin, "totalInitialMargin"),
      ZT_BO_FIELD(R, total_maint_margin, "totalMaintMargin"),
      ZT_BO_FIELD(R, total_wallet_balance, "totalWalletBalance"),
      ZT_BO_FIELD(R, total_unrealized_profit, "totalUnrealizedProfit"),
      ZT_BO_FIELD(R, total_margin_balance, "totalMarginBalance"),
      ZT_BO_FIELD(R, total_position_initial_margin, "totalPositionInitialMargin"),
      ZT_BO_FIELD(R, total_open_order_initial_margin, "totalOpenOrderInitialMargin"),
      ZT_BO_FIELD(R, total_cross_wallet_balance, "totalCrossWalletBalance"),
      ZT_BO_FIELD(R, total_cross_un_pnl, "totalCrossUnPnl"),
      ZT_BO_FIELD(R, available_balance, "availableBalance"),
      ZT_BO_FIELD(R, max_withdraw_amount, "maxWithdrawAmount"),
      ZT_JSON_FIELD(R, assets),
      ZT_JSON_FIELD(R, positions)};
};

#undef ZT_BO_FIELD
#undef ZT_BO_LENIENT
#undef ZT_BO_TEXT_DECIMAL
#undef ZT_BO_ORDER_HEAD
#undef ZT_BO_ORDER_TAIL
#undef ZT_BO_SPARE

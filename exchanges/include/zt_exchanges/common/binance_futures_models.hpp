// The replies of the Binance request scheme's "/fapi" futures routes as the venues that copy them answer (BitMart
// futures): the order acknowledgements, the open-order record and the account reply, with their conversions. A
// field of more than one word reads under its camel-case key and its own snake-case name (the unified `orig` uses
// the latter); both in one object are a duplicate. Conversions are pure and stamp the market the caller names.
//
//   auto order = zt_core::json::from_str<fapi::CreateOrderResult>(body);
//   auto unified = fapi::into_unified(std::move(*order), Exchange::BitmartLinear);
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <tuple>
#include <vector>

#include "zt_core/domain/exchanges/entities/balance.hpp"
#include "zt_core/domain/exchanges/entities/order.hpp"
#include "zt_core/domain/exchanges/entities/unified_order.hpp"
#include "zt_core/json/model.hpp"

namespace zt_exchanges::common::binance_family::fapi {

namespace entities = zt_core::domain::exchanges::entities;

// The acknowledgement of POST /fapi/v1/order.
struct CreateOrderResult {
  std::string client_order_id;
  std::string cum_qty;
  std::string cum_quote;
  std::string executed_qty;
  std::uint64_t order_id = 0;
  std::string avg_price;
  double orig_qty = 0;
  double price = 0;
  bool reduce_only = false;
  entities::OrderSide side = entities::OrderSide::Buy;
  std::string position_side;
  std::string status;
  std::string stop_price;
  bool close_position = false;
  std::string symbol;
  entities::TimeInForce time_in_force = entities::TimeInForce::GTC;
  entities::OrderType order_type;
  std::string orig_type;
  std::uint64_t update_time = 0;
  std::string working_type;
  bool price_protect = false;
  bool operator==(const CreateOrderResult&) const = default;
};

// The acknowledgement of DELETE /fapi/v1/order: the placement's fields without avg_price.
struct CancelOrderResult {
  std::string client_order_id;
  std::string cum_qty;
  std::string cum_quote;
  std::string executed_qty;
  std::uint64_t order_id = 0;
  double orig_qty = 0;
  std::string orig_type;
  double price = 0;
  bool reduce_only = false;
  entities::OrderSide side = entities::OrderSide::Buy;
  std::string position_side;
  std::string status;
  std::string stop_price;
  bool close_position = false;
  std::string symbol;
  entities::TimeInForce time_in_force = entities::TimeInForce::GTC;
  entities::OrderType order_type;
  std::uint64_t update_time = 0;
  std::string working_type;
  bool price_protect = false;
  bool operator==(const CancelOrderResult&) const = default;
};

// One element of GET /fapi/v1/openOrders.
struct GetOrderResult {
  std::string avg_price;
  std::string client_order_id;
  std::string cum_quote;
  std::string executed_qty;
  std::uint64_t order_id = 0;
  double orig_qty = 0;
  std::string orig_type;
  double price = 0;
  bool reduce_only = false;
  entities::OrderSide side = entities::OrderSide::Buy;
  std::string position_side;
  std::string status;  // kept as the venue's word
  std::string stop_price;
  bool close_position = false;
  std::string symbol;
  std::uint64_t time = 0;
  entities::TimeInForce time_in_force = entities::TimeInForce::GTC;
  entities::OrderType order_type;
  std::uint64_t update_time = 0;
  std::string working_type;
  bool price_protect = false;
  bool operator==(const GetOrderResult&) const = default;
};

// GET /fapi/v2/account: an asset of the account and a position of it.
struct AssetData {
  std::string asset;
  double wallet_balance = 0;  // a number or its text
  std::string unrealized_profit;
  std::string margin_balance;
  std::string maint_margin;
  std::string initial_margin;
  std::string position_initial_margin;
  std::string open_order_initial_margin;
  std::string cross_wallet_balance;
  std::string cross_un_pnl;
  double available_balance = 0;  // a number or its text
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
  std::vector<AssetData> assets;
  std::optional<std::vector<PositionData>> positions;  // absent or null: none
  bool operator==(const GetBalanceResult&) const = default;
};

// The unified order of an acknowledgement or an open order: every field present, the record kept as orig.
[[nodiscard]] entities::UnifiedOrder<CreateOrderResult> into_unified(CreateOrderResult record,
                                                                     entities::Exchange exchange);
[[nodiscard]] entities::UnifiedOrder<CancelOrderResult> into_unified(CancelOrderResult record,
                                                                     entities::Exchange exchange);
[[nodiscard]] entities::UnifiedOrder<GetOrderResult> into_unified(GetOrderResult record, entities::Exchange exchange);

// One balance per asset, in order, zero balances included; no margin figures.
[[nodiscard]] std::vector<entities::UnifiedBalance> into_unified(const GetBalanceResult& reply,
                                                                 entities::Exchange exchange);

}  // namespace zt_exchanges::common::binance_family::fapi

namespace zt_exchanges::common::binance_family::fapi::detail {
// A price or quantity: read from a number or its text, written as the shortest plain decimal text.
void write_decimal_text(const double& value, zt_core::json::Writer& w);
}  // namespace zt_exchanges::common::binance_family::fapi::detail

#define ZT_FAPI_FIELD(member, camel) ZT_JSON_FIELD(R, member).alias(camel)
#define ZT_FAPI_DECIMAL(member, camel)                                            \
  ZT_JSON_FIELD(R, member)                                                        \
      .alias(camel)                                                               \
      .read_with(zt_core::utils::deserializer::string_or_float::deserialize)      \
      .write_with(zt_exchanges::common::binance_family::fapi::detail::write_decimal_text)
#define ZT_FAPI_PRICE                                                             \
  ZT_JSON_FIELD(R, price)                                                         \
      .read_with(zt_core::utils::deserializer::string_or_float::deserialize)      \
      .write_with(zt_exchanges::common::binance_family::fapi::detail::write_decimal_text)

template <>
struct zt_core::json::Describe<zt_exchanges::common::binance_family::fapi::CreateOrderResult> {
  using R = zt_exchanges::common::binance_family::fapi::CreateOrderResult;
  static constexpr std::string_view name = "CreateOrderResult";
  static constexpr std::tuple fields{
      ZT_FAPI_FIELD(client_order_id, "clientOrderId"), ZT_FAPI_FIELD(cum_qty, "cumQty"),
      ZT_FAPI_FIELD(cum_quote, "cumQuote"),            ZT_FAPI_FIELD(executed_qty, "executedQty"),
      ZT_FAPI_FIELD(order_id, "orderId"),              ZT_FAPI_FIELD(avg_price, "avgPrice"),
      ZT_FAPI_DECIMAL(orig_qty, "origQty"),            ZT_FAPI_PRICE,
      ZT_FAPI_FIELD(reduce_only, "reduceOnly"),        ZT_JSON_FIELD(R, side),
      ZT_FAPI_FIELD(position_side, "positionSide"),    ZT_JSON_FIELD(R, status),
      ZT_FAPI_FIELD(stop_price, "stopPrice"),          ZT_FAPI_FIELD(close_position, "closePosition"),
      ZT_JSON_FIELD(R, symbol),                        ZT_FAPI_FIELD(time_in_force, "timeInForce"),
      ZT_FAPI_FIELD(order_type, "type"),               ZT_FAPI_FIELD(orig_type, "origType"),
      ZT_FAPI_FIELD(update_time, "updateTime"),        ZT_FAPI_FIELD(working_type, "workingType"),
      ZT_FAPI_FIELD(price_protect, "priceProtect")};
};

template <>
struct zt_core::json::Describe<zt_exchanges::common::binance_family::fapi::CancelOrderResult> {
  using R = zt_exchanges::common::binance_family::fapi::CancelOrderResult;
  static constexpr std::string_view name = "CancelOrderResult";
  static constexpr std::tuple fields{
      ZT_FAPI_FIELD(client_order_id, "clientOrderId"), ZT_FAPI_FIELD(cum_qty, "cumQty"),
      ZT_FAPI_FIELD(cum_quote, "cumQuote"),            ZT_FAPI_FIELD(executed_qty, "executedQty"),
      ZT_FAPI_FIELD(order_id, "orderId"),              ZT_FAPI_DECIMAL(orig_qty, "origQty"),
      ZT_FAPI_FIELD(orig_type, "origType"),            ZT_FAPI_PRICE,
      ZT_FAPI_FIELD(reduce_only, "reduceOnly"),        ZT_JSON_FIELD(R, side),
      ZT_FAPI_FIELD(position_side, "positionSide"),    ZT_JSON_FIELD(R, status),
      ZT_FAPI_FIELD(stop_price, "stopPrice"),          ZT_FAPI_FIELD(close_position, "closePosition"),
      ZT_JSON_FIELD(R, symbol),                        ZT_FAPI_FIELD(time_in_force, "timeInForce"),
      ZT_FAPI_FIELD(order_type, "type"),               ZT_FAPI_FIELD(update_time, "updateTime"),
      ZT_FAPI_FIELD(working_type, "workingType"),      ZT_FAPI_FIELD(price_protect, "priceProtect")};
};

template <>
struct zt_core::json::Describe<zt_exchanges::common::binance_family::fapi::GetOrderResult> {
  using R = zt_exchanges::common::binance_family::fapi::GetOrderResult;
  static constexpr std::string_view name = "GetOrderResult";
  static constexpr std::tuple fields{
      ZT_FAPI_FIELD(avg_price, "avgPrice"),         ZT_FAPI_FIELD(client_order_id, "clientOrderId"),
      ZT_FAPI_FIELD(cum_quote, "cumQuote"),         ZT_FAPI_FIELD(executed_qty, "executedQty"),
      ZT_FAPI_FIELD(order_id, "orderId"),           ZT_FAPI_DECIMAL(orig_qty, "origQty"),
      ZT_FAPI_FIELD(orig_type, "origType"),         ZT_FAPI_PRICE,
      ZT_FAPI_FIELD(reduce_only, "reduceOnly"),     ZT_JSON_FIELD(R, side),
      ZT_FAPI_FIELD(position_side, "positionSide"), ZT_JSON_FIELD(R, status),
      ZT_FAPI_FIELD(stop_price, "stopPrice"),       ZT_FAPI_FIELD(close_position, "closePosition"),
      ZT_JSON_FIELD(R, symbol),                     ZT_JSON_FIELD(R, time),
      ZT_FAPI_FIELD(time_in_force, "timeInForce"),  ZT_FAPI_FIELD(order_type, "type"),
      ZT_FAPI_FIELD(update_time, "updateTime"),     ZT_FAPI_FIELD(working_type, "workingType"),
      ZT_FAPI_FIELD(price_protect, "priceProtect")};
};

template <>
struct zt_core::json::Describe<zt_exchanges::common::binance_family::fapi::AssetData> {
  using R = zt_exchanges::common::binance_family::fapi::AssetData;
  static constexpr std::string_view name = "AssetData";
  static constexpr std::tuple fields{
      ZT_JSON_FIELD(R, asset),
      ZT_FAPI_FIELD(wallet_balance, "walletBalance")
          .read_with(zt_core::utils::deserializer::string_or_float::deserialize),
      ZT_FAPI_FIELD(unrealized_profit, "unrealizedProfit"),
      ZT_FAPI_FIELD(margin_balance, "marginBalance"),
      ZT_FAPI_FIELD(maint_margin, "maintMargin"),
      ZT_FAPI_FIELD(initial_margin, "initialMargin"),
      ZT_FAPI_FIELD(position_initial_margin, "positionInitialMargin"),
      ZT_FAPI_FIELD(open_order_initial_margin, "openOrderInitialMargin"),
      ZT_FAPI_FIELD(cross_wallet_balance, "crossWalletBalance"),
      ZT_FAPI_FIELD(cross_un_pnl, "crossUnPnl"),
      ZT_FAPI_FIELD(available_balance, "availableBalance")
          .read_with(zt_core::utils::deserializer::string_or_float::deserialize),
      ZT_FAPI_FIELD(max_withdraw_amount, "maxWithdrawAmount"),
      ZT_FAPI_FIELD(margin_available, "marginAvailable"),
      ZT_FAPI_FIELD(update_time, "updateTime")};
};

template <>
struct zt_core::json::Describe<zt_exchanges::common::binance_family::fapi::PositionData> {
  using R = zt_exchanges::common::binance_family::fapi::PositionData;
  static constexpr std::string_view name = "PositionData";
  static constexpr std::tuple fields{ZT_JSON_FIELD(R, symbol),
                                     ZT_FAPI_FIELD(initial_margin, "initialMargin"),
                                     ZT_FAPI_FIELD(maint_margin, "maintMargin"),
                                     ZT_FAPI_FIELD(unrealized_profit, "unrealizedProfit"),
                                     ZT_FAPI_FIELD(position_initial_margin, "positionInitialMargin"),
                                     ZT_FAPI_FIELD(open_order_initial_margin, "openOrderInitialMargin"),
                                     ZT_JSON_FIELD(R, leverage),
                                     ZT_JSON_FIELD(R, isolated),
                                     ZT_FAPI_FIELD(entry_price, "entryPrice"),
                                     ZT_FAPI_FIELD(max_notional, "maxNotional"),
                                     ZT_FAPI_FIELD(bid_notional, "bidNotional"),
                                     ZT_FAPI_FIELD(ask_notional, "askNotional"),
                                     ZT_FAPI_FIELD(position_side, "positionSide"),
                                     ZT_FAPI_FIELD(position_amt, "positionAmt"),
                                     ZT_FAPI_FIELD(update_time, "updateTime")};
};

template <>
struct zt_core::json::Describe<zt_exchanges::common::binance_family::fapi::GetBalanceResult> {
  using R = zt_exchanges::common::binance_family::fapi::GetBalanceResult;
  static constexpr std::string_view name = "GetBalanceResult";
  static constexpr std::tuple fields{ZT_FAPI_FIELD(fee_tier, "feeTier"),
                                     ZT_FAPI_FIELD(can_trade, "canTrade"),
                                     ZT_FAPI_FIELD(can_deposit, "canDeposit"),
                                     ZT_FAPI_FIELD(can_withdraw, "canWithdraw"),
                                     ZT_FAPI_FIELD(update_time, "updateTime"),
                                     ZT_FAPI_FIELD(multi_assets_margin, "multiAssetsMargin"),
                                     ZT_FAPI_FIELD(total_initial_margin, "totalInitialMargin"),
                                     ZT_FAPI_FIELD(total_maint_margin, "totalMaintMargin"),
                                     ZT_FAPI_FIELD(total_wallet_balance, "totalWalletBalance"),
                                     ZT_FAPI_FIELD(total_unrealized_profit, "totalUnrealizedProfit"),
                                     ZT_FAPI_FIELD(total_margin_balance, "totalMarginBalance"),
                                     ZT_FAPI_FIELD(total_position_initial_margin, "totalPositionInitialMargin"),
                                     ZT_FAPI_FIELD(total_open_order_initial_margin, "totalOpenOrderInitialMargin"),
                                     ZT_FAPI_FIELD(total_cross_wallet_balance, "totalCrossWalletBalance"),
                                     ZT_FAPI_FIELD(total_cross_un_pnl, "totalCrossUnPnl"),
                                     ZT_FAPI_FIELD(available_balance, "availableBalance"),
                                     ZT_FAPI_FIELD(max_withdraw_amount, "maxWithdrawAmount"),
                                     ZT_JSON_FIELD(R, assets),
                                     ZT_JSON_FIELD(R, positions).default_if_missing()};
};

#undef ZT_FAPI_FIELD
#undef ZT_FAPI_DECIMAL
#undef ZT_FAPI_PRICE

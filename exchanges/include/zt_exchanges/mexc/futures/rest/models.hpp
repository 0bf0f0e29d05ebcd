// The replies of MEXC's futures REST API, one set for the USDT-margined (linear) and the coin-margined (inverse)
// market: the contract list of GET /api/v1/contract/detail in its {code, success, data} envelope, the order
// acknowledgements, the open-order record and the account reply of the Binance-scheme "/fapi" routes, with
// their conversions. A field of more than one word reads under MEXC's camel-case key and its own snake-case
// name (the cached text and the unified `orig` use the latter); both in one object are a duplicate.
// Conversions are pure and stamp the market the caller names.
//
//   auto list = zt_core::json::from_str<Response<SymbolInfoResult>>(body);
//   auto unified = linear_symbol_info(*list);    // keyed by the contract's own symbol, "BTC_USDT"
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <tuple>
#include <vector>

#include "zt_core/domain/exchanges/entities/balance.hpp"
#include "zt_core/domain/exchanges/entities/order.hpp"
#include "zt_core/domain/exchanges/entities/order_book.hpp"
#include "zt_core/domain/exchanges/entities/unified_order.hpp"
#include "zt_core/json/model.hpp"
#include "zt_exchanges/common/symbol_info.hpp"

namespace zt_exchanges::mexc::futures::rest::models {

namespace entities = zt_core::domain::exchanges::entities;

// One contract of the list. Only symbol, the two coins, contract_size, price_unit, min_vol and max_vol are read
// by the connector; the rest is carried to the cache as sent.
struct SymbolInfoResult {
  std::string symbol;  // "BTC_USDT"
  std::string display_name;
  std::string display_name_en;
  std::uint8_t position_open_type = 0;
  std::string base_asset;   // "baseCoin"
  std::string quote_asset;  // "quoteCoin"
  std::string base_coin_name;
  std::string quote_coin_name;
  std::uint64_t future_type = 0;
  std::string settle_coin;
  double contract_size = 0;
  std::uint16_t min_leverage = 0;
  std::uint16_t max_leverage = 0;
  std::uint16_t price_scale = 0;
  std::uint16_t vol_scale = 0;
  std::uint16_t amount_scale = 0;
  double price_unit = 0;
  std::uint16_t vol_unit = 0;
  double min_vol = 0;
  double max_vol = 0;
  double bidlimit_price_rate = 0;
  double asklimit_price_rate = 0;
  double taker_fee_rate = 0;
  double maker_fee_rate = 0;
  double maintenance_margin_rate = 0;
  double initial_margin_rate = 0;
  double riskbasevol = 0;
  double riskincrvol = 0;
  double riskincrmmr = 0;
  double riskincrimr = 0;
  double risklevellimit = 0;
  double pricecoefficientvariation = 0;
  std::vector<std::string> index_origin;
  std::uint8_t state = 0;
  bool isnew = false;
  bool ishot = false;
  bool ishidden = false;
  std::vector<std::string> conceptplate;
  std::string risklimittype;
  std::vector<double> maxnumorders;
  double marketordermaxlevel = 0;
  double marketorderpricelimitrate1 = 0;
  double marketorderpricelimitrate2 = 0;
  double triggerprotect = 0;
  double appraisal = 0;
  double showappraisalcountdown = 0;
  bool api_allowed = false;
  double automatic_delivery = 0;
  std::vector<std::string> depth_step_list;
  double limit_max_vol = 0;
  std::optional<double> threshold;  // lenient: a number or its text; absent, null, "" and "UNKNOWN" are none
  std::string base_coin_icon_url;
  bool operator==(const SymbolInfoResult&) const = default;
};

// MEXC's envelope of its own routes.
template <class T>
struct Response {
  std::int32_t code = 0;
  bool success = false;
  std::vector<T> data;
  bool operator==(const Response&) const = default;
};
using ContractList = Response<SymbolInfoResult>;

// Fails for an envelope MEXC marks as failed ("success" false or "code" not 0): such a list is an error report,
// never a list of no contracts. "MEXC refused the contract list: code 1002, success false".
[[nodiscard]] zt_core::Result<void> check_envelope(const ContractList& list);

// The unified instruments by the contracts' own symbols (a later record of a symbol wins). Linear: the quantity
// is bounded below by one contract and not above, the contract counts go to the amounts; inverse: the
// contract counts bound the quantity, and the contract size is the quanto multiplier. A contract size or price
// unit with no decimal form (infinite, NaN) fails the map, naming the contract.
[[nodiscard]] zt_core::Result<common::SymbolInfoMap> linear_symbol_info(const ContractList& list);
[[nodiscard]] zt_core::Result<common::SymbolInfoMap> inverse_symbol_info(const ContractList& list);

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
  std::string status;  // kept as MEXC's word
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

}  // namespace zt_exchanges::mexc::futures::rest::models

#define ZT_MEXC_FIELD(member, camel) ZT_JSON_FIELD(R, member).alias(camel)

template <>
struct zt_core::json::Describe<zt_exchanges::mexc::futures::rest::models::SymbolInfoResult> {
  using R = zt_exchanges::mexc::futures::rest::models::SymbolInfoResult;
  static constexpr std::string_view name = "SymbolInfoResult";
  static constexpr std::tuple fields{
      ZT_JSON_FIELD(R, symbol),
      ZT_MEXC_FIELD(display_name, "displayName"),
      ZT_MEXC_FIELD(display_name_en, "displayNameEn"),
      ZT_MEXC_FIELD(position_open_type, "positionOpenType"),
      ZT_MEXC_FIELD(base_asset, "baseCoin"),
      ZT_MEXC_FIELD(quote_asset, "quoteCoin"),
      ZT_MEXC_FIELD(base_coin_name, "baseCoinName"),
      ZT_MEXC_FIELD(quote_coin_name, "quoteCoinName"),
      ZT_MEXC_FIELD(future_type, "futureType"),
      ZT_MEXC_FIELD(settle_coin, "settleCoin"),
      ZT_MEXC_FIELD(contract_size, "contractSize"),
      ZT_MEXC_FIELD(min_leverage, "minLeverage"),
      ZT_MEXC_FIELD(max_leverage, "maxLeverage"),
      ZT_MEXC_FIELD(price_scale, "priceScale"),
      ZT_MEXC_FIELD(vol_scale, "volScale"),
      ZT_MEXC_FIELD(amount_scale, "amountScale"),
      ZT_MEXC_FIELD(price_unit, "priceUnit"),
      ZT_MEXC_FIELD(vol_unit, "volUnit"),
      ZT_MEXC_FIELD(min_vol, "minVol"),
      ZT_MEXC_FIELD(max_vol, "maxVol"),
      ZT_MEXC_FIELD(bidlimit_price_rate, "bidLimitPriceRate"),
      ZT_MEXC_FIELD(asklimit_price_rate, "askLimitPriceRate"),
      ZT_MEXC_FIELD(taker_fee_rate, "takerFeeRate"),
      ZT_MEXC_FIELD(maker_fee_rate, "makerFeeRate"),
      ZT_MEXC_FIELD(maintenance_margin_rate, "maintenanceMarginRate"),
      ZT_MEXC_FIELD(initial_margin_rate, "initialMarginRate"),
      ZT_MEXC_FIELD(riskbasevol, "riskBaseVol"),
      ZT_MEXC_FIELD(riskincrvol, "riskIncrVol"),
      ZT_MEXC_FIELD(riskincrmmr, "riskIncrMmr"),
      ZT_MEXC_FIELD(riskincrimr, "riskIncrImr"),
      ZT_MEXC_FIELD(risklevellimit, "riskLevelLimit"),
      ZT_MEXC_FIELD(pricecoefficientvariation, "priceCoefficientVariation"),
      ZT_MEXC_FIELD(index_origin, "indexOrigin"),
      ZT_JSON_FIELD(R, state),
      ZT_MEXC_FIELD(isnew, "isNew"),
      ZT_MEXC_FIELD(ishot, "isHot"),
      ZT_MEXC_FIELD(ishidden, "isHidden"),
      ZT_MEXC_FIELD(conceptplate, "conceptPlate"),
      ZT_MEXC_FIELD(risklimittype, "riskLimitType"),
      ZT_MEXC_FIELD(maxnumorders, "maxNumOrders"),
      ZT_MEXC_FIELD(marketordermaxlevel, "marketOrderMaxLevel"),
      ZT_MEXC_FIELD(marketorderpricelimitrate1, "marketOrderPriceLimitRate1"),
      ZT_MEXC_FIELD(marketorderpricelimitrate2, "marketOrderPriceLimitRate2"),
      ZT_MEXC_FIELD(triggerprotect, "triggerProtect"),
      ZT_JSON_FIELD(R, appraisal),
      ZT_MEXC_FIELD(showappraisalcountdown, "showAppraisalCountdown"),
      ZT_MEXC_FIELD(api_allowed, "apiAllowed"),
      ZT_MEXC_FIELD(automatic_delivery, "automaticDelivery"),
      ZT_MEXC_FIELD(depth_step_list, "depthStepList"),
      ZT_MEXC_FIELD(limit_max_vol, "limitMaxVol"),
      ZT_JSON_FIELD(R, threshold)
          .read_with(zt_core::utils::deserializer::string_or_float_opt::deserialize)
          .write_with(zt_core::utils::deserializer::string_or_float_opt::serialize)
          .default_if_missing(),
      ZT_MEXC_FIELD(base_coin_icon_url, "baseCoinIconUrl")};
};

template <class T>
struct zt_core::json::Describe<zt_exchanges::mexc::futures::rest::models::Response<T>> {
  using R = zt_exchanges::mexc::futures::rest::models::Response<T>;
  static constexpr std::string_view name = "Response";
  static constexpr std::tuple fields{ZT_JSON_FIELD(R, code), ZT_JSON_FIELD(R, success), ZT_JSON_FIELD(R, data)};
};

namespace zt_exchanges::mexc::futures::rest::models::detail {
// A price or quantity: read from a number or its text, written as the shortest plain decimal text.
void write_decimal_text(const double& value, zt_core::json::Writer& w);
}  // namespace zt_exchanges::mexc::futures::rest::models::detail

#define ZT_MEXC_DECIMAL(member, camel)                                            \
  ZT_JSON_FIELD(R, member)                                                        \
      .alias(camel)                                                               \
      .read_with(zt_core::utils::deserializer::string_or_float::deserialize)      \
      .write_with(zt_exchanges::mexc::futures::rest::models::detail::write_decimal_text)
#define ZT_MEXC_PRICE                                                             \
  ZT_JSON_FIELD(R, price)                                                         \
      .read_with(zt_core::utils::deserializer::string_or_float::deserialize)      \
      .write_with(zt_exchanges::mexc::futures::rest::models::detail::write_decimal_text)

template <>
struct zt_core::json::Describe<zt_exchanges::mexc::futures::rest::models::CreateOrderResult> {
  using R = zt_exchanges::mexc::futures::rest::models::CreateOrderResult;
  static constexpr std::string_view name = "CreateOrderResult";
  static constexpr std::tuple fields{
      ZT_MEXC_FIELD(client_order_id, "clientOrderId"), ZT_MEXC_FIELD(cum_qty, "cumQty"),
      ZT_MEXC_FIELD(cum_quote, "cumQuote"),            ZT_MEXC_FIELD(executed_qty, "executedQty"),
      ZT_MEXC_FIELD(order_id, "orderId"),              ZT_MEXC_FIELD(avg_price, "avgPrice"),
      ZT_MEXC_DECIMAL(orig_qty, "origQty"),            ZT_MEXC_PRICE,
      ZT_MEXC_FIELD(reduce_only, "reduceOnly"),        ZT_JSON_FIELD(R, side),
      ZT_MEXC_FIELD(position_side, "positionSide"),    ZT_JSON_FIELD(R, status),
      ZT_MEXC_FIELD(stop_price, "stopPrice"),          ZT_MEXC_FIELD(close_position, "closePosition"),
      ZT_JSON_FIELD(R, symbol),                        ZT_MEXC_FIELD(time_in_force, "timeInForce"),
      ZT_MEXC_FIELD(order_type, "type"),               ZT_MEXC_FIELD(orig_type, "origType"),
      ZT_MEXC_FIELD(update_time, "updateTime"),        ZT_MEXC_FIELD(working_type, "workingType"),
      ZT_MEXC_FIELD(price_protect, "priceProtect")};
};

template <>
struct zt_core::json::Describe<zt_exchanges::mexc::futures::rest::models::CancelOrderResult> {
  using R = zt_exchanges::mexc::futures::rest::models::CancelOrderResult;
  static constexpr std::string_view name = "CancelOrderResult";
  static constexpr std::tuple fields{
      ZT_MEXC_FIELD(client_order_id, "clientOrderId"), ZT_MEXC_FIELD(cum_qty, "cumQty"),
      ZT_MEXC_FIELD(cum_quote, "cumQuote"),            ZT_MEXC_FIELD(executed_qty, "executedQty"),
      ZT_MEXC_FIELD(order_id, "orderId"),              ZT_MEXC_DECIMAL(orig_qty, "origQty"),
      ZT_MEXC_FIELD(orig_type, "origType"),            ZT_MEXC_PRICE,
      ZT_MEXC_FIELD(reduce_only, "reduceOnly"),        ZT_JSON_FIELD(R, side),
      ZT_MEXC_FIELD(position_side, "positionSide"),    ZT_JSON_FIELD(R, status),
      ZT_MEXC_FIELD(stop_price, "stopPrice"),          ZT_MEXC_FIELD(close_position, "closePosition"),
      ZT_JSON_FIELD(R, symbol),                        ZT_MEXC_FIELD(time_in_force, "timeInForce"),
      ZT_MEXC_FIELD(order_type, "type"),               ZT_MEXC_FIELD(update_time, "updateTime"),
      ZT_MEXC_FIELD(working_type, "workingType"),      ZT_MEXC_FIELD(price_protect, "priceProtect")};
};

template <>
struct zt_core::json::Describe<zt_exchanges::mexc::futures::rest::models::GetOrderResult> {
  using R = zt_exchanges::mexc::futures::rest::models::GetOrderResult;
  static constexpr std::string_view name = "GetOrderResult";
  static constexpr std::tuple fields{
      ZT_MEXC_FIELD(avg_price, "avgPrice"),         ZT_MEXC_FIELD(client_order_id, "clientOrderId"),
      ZT_MEXC_FIELD(cum_quote, "cumQuote"),         ZT_MEXC_FIELD(executed_qty, "executedQty"),
      ZT_MEXC_FIELD(order_id, "orderId"),           ZT_MEXC_DECIMAL(orig_qty, "origQty"),
      ZT_MEXC_FIELD(orig_type, "origType"),         ZT_MEXC_PRICE,
      ZT_MEXC_FIELD(reduce_only, "reduceOnly"),     ZT_JSON_FIELD(R, side),
      ZT_MEXC_FIELD(position_side, "positionSide"), ZT_JSON_FIELD(R, status),
      ZT_MEXC_FIELD(stop_price, "stopPrice"),       ZT_MEXC_FIELD(close_position, "closePosition"),
      ZT_JSON_FIELD(R, symbol),                     ZT_JSON_FIELD(R, time),
      ZT_MEXC_FIELD(time_in_force, "timeInForce"),  ZT_MEXC_FIELD(order_type, "type"),
      ZT_MEXC_FIELD(update_time, "updateTime"),     ZT_MEXC_FIELD(working_type, "workingType"),
      ZT_MEXC_FIELD(price_protect, "priceProtect")};
};

template <>
struct zt_core::json::Describe<zt_exchanges::mexc::futures::rest::models::AssetData> {
  using R = zt_exchanges::mexc::futures::rest::models::AssetData;
  static constexpr std::string_view name = "AssetData";
  static constexpr std::tuple fields{
      ZT_JSON_FIELD(R, asset),
      ZT_MEXC_FIELD(wallet_balance, "walletBalance")
          .read_with(zt_core::utils::deserializer::string_or_float::deserialize),
      ZT_MEXC_FIELD(unrealized_profit, "unrealizedProfit"),
      ZT_MEXC_FIELD(margin_balance, "marginBalance"),
      ZT_MEXC_FIELD(maint_margin, "maintMargin"),
      ZT_MEXC_FIELD(initial_margin, "initialMargin"),
      ZT_MEXC_FIELD(position_initial_margin, "positionInitialMargin"),
      ZT_MEXC_FIELD(open_order_initial_margin, "openOrderInitialMargin"),
      ZT_MEXC_FIELD(cross_wallet_balance, "crossWalletBalance"),
      ZT_MEXC_FIELD(cross_un_pnl, "crossUnPnl"),
      ZT_MEXC_FIELD(available_balance, "availableBalance")
          .read_with(zt_core::utils::deserializer::string_or_float::deserialize),
      ZT_MEXC_FIELD(max_withdraw_amount, "maxWithdrawAmount"),
      ZT_MEXC_FIELD(margin_available, "marginAvailable"),
      ZT_MEXC_FIELD(update_time, "updateTime")};
};

template <>
struct zt_core::json::Describe<zt_exchanges::mexc::futures::rest::models::PositionData> {
  using R = zt_exchanges::mexc::futures::rest::models::PositionData;
  static constexpr std::string_view name = "PositionData";
  static constexpr std::tuple fields{ZT_JSON_FIELD(R, symbol),
                                     ZT_MEXC_FIELD(initial_margin, "initialMargin"),
                                     ZT_MEXC_FIELD(maint_margin, "maintMargin"),
                                     ZT_MEXC_FIELD(unrealized_profit, "unrealizedProfit"),
                                     ZT_MEXC_FIELD(position_initial_margin, "positionInitialMargin"),
                                     ZT_MEXC_FIELD(open_order_initial_margin, "openOrderInitialMargin"),
                                     ZT_JSON_FIELD(R, leverage),
                                     ZT_JSON_FIELD(R, isolated),
                                     ZT_MEXC_FIELD(entry_price, "entryPrice"),
                                     ZT_MEXC_FIELD(max_notional, "maxNotional"),
                                     ZT_MEXC_FIELD(bid_notional, "bidNotional"),
                                     ZT_MEXC_FIELD(ask_notional, "askNotional"),
                                     ZT_MEXC_FIELD(position_side, "positionSide"),
                                     ZT_MEXC_FIELD(position_amt, "positionAmt"),
                                     ZT_MEXC_FIELD(update_time, "updateTime")};
};

template <>
struct zt_core::json::Describe<zt_exchanges::mexc::futures::rest::models::GetBalanceResult> {
  using R = zt_exchanges::mexc::futures::rest::models::GetBalanceResult;
  static constexpr std::string_view name = "GetBalanceResult";
  static constexpr std::tuple fields{ZT_MEXC_FIELD(fee_tier, "feeTier"),
                                     ZT_MEXC_FIELD(can_trade, "canTrade"),
                                     ZT_MEXC_FIELD(can_deposit, "canDeposit"),
                                     ZT_MEXC_FIELD(can_withdraw, "canWithdraw"),
                                     ZT_MEXC_FIELD(update_time, "updateTime"),
                                     ZT_MEXC_FIELD(multi_assets_margin, "multiAssetsMargin"),
                                     ZT_MEXC_FIELD(total_initial_margin, "totalInitialMargin"),
                                     ZT_MEXC_FIELD(total_maint_margin, "totalMaintMargin"),
                                     ZT_MEXC_FIELD(total_wallet_balance, "totalWalletBalance"),
                                     ZT_MEXC_FIELD(total_unrealized_profit, "totalUnrealizedProfit"),
                                     ZT_MEXC_FIELD(total_margin_balance, "totalMarginBalance"),
                                     ZT_MEXC_FIELD(total_position_initial_margin, "totalPositionInitialMargin"),
                                     ZT_MEXC_FIELD(total_open_order_initial_margin, "totalOpenOrderInitialMargin"),
                                     ZT_MEXC_FIELD(total_cross_wallet_balance, "totalCrossWalletBalance"),
                                     ZT_MEXC_FIELD(total_cross_un_pnl, "totalCrossUnPnl"),
                                     ZT_MEXC_FIELD(available_balance, "availableBalance"),
                                     ZT_MEXC_FIELD(max_withdraw_amount, "maxWithdrawAmount"),
                                     ZT_JSON_FIELD(R, assets),
                                     ZT_JSON_FIELD(R, positions).default_if_missing()};
};

#undef ZT_MEXC_FIELD
#undef ZT_MEXC_DECIMAL
#undef ZT_MEXC_PRICE

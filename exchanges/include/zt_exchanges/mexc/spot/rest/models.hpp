// The replies of MEXC's spot REST API as the spot connector reads them, all MEXC's own. The instrument list:
// `SymbolInfoResult` (GET /api/v3/exchangeInfo) with its `SymbolData`, whose limits are plain numbers; its
// written form, under the snake-case names, is the list kept in the shared cache and reads back with the same
// table. The order replies (POST and DELETE /api/v3/order, GET /api/v3/openOrders) and the account's balances
// (GET /api/v3/account), with their unified records naming MEXC spot. MEXC's order replies are shorter than
// Binance's and its order ids are texts ("06a480e69e604477bfb48dddd5f0b750") on some routes and numbers on
// others: only what every reply of a route carries is required, and an id reads from either form.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <tuple>
#include <vector>

#include "zt_core/json/records.hpp"
#include "zt_core/domain/exchanges/entities/balance.hpp"
#include "zt_core/domain/exchanges/entities/order_request.hpp"
#include "zt_core/domain/exchanges/entities/unified_order.hpp"
#include "zt_core/error.hpp"
#include "zt_core/json/model.hpp"
#include "zt_core/json/value.hpp"
#include "zt_exchanges/common/json_text.hpp"
#include "zt_exchanges/common/symbol_info.hpp"
#include "zt_exchanges/common/unconverted.hpp"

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
  std::vector<zt_core::json::Value> symbol_filters;  // kept as sent ({"filterType": "PERCENT_PRICE_BY_SIDE", …})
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
  zt_core::json::Records<SymbolData> symbols;
  bool operator==(const SymbolInfoResult&) const = default;
};

// An instrument's quantity lot: one unit in the last of its base_asset_precision decimal places (MEXC's
// "baseSizePrecision" is the smallest quantity, not the lot: MXUSDT trades 0.01 MX lots from 0.1 MX).
[[nodiscard]] double quantity_step(const SymbolData& instrument);

// Every instrument under its symbol text ("BTCUSDT"), whatever its status; a later symbol of the same text wins.
// Price precision and tick size come from quote_asset_precision, quantity precision from base_asset_precision,
// the minimum quantity from base_size_precision, the amount bounds from the market-order notional bounds; no
// quantity maximum. Never fails.
[[nodiscard]] zt_core::Result<common::SymbolInfoMap> into_unified(const SymbolInfoResult& result);

// ---- orders --------------------------------------------------------------------------------------------------

// POST /api/v3/order: the placed order's id and the figures it was placed with.
struct CreateOrderResult {
  std::string symbol;
  std::string order_id;
  std::optional<std::int64_t> order_list_id;
  std::optional<std::string> client_order_id;
  double price = 0;
  double orig_quantity = 0;
  std::string order_type;  // "LIMIT", "MARKET", "LIMIT_MAKER", …, as MEXC sent it
  entities::OrderSide side = entities::OrderSide::Buy;
  std::optional<std::string> stp_mode;
  std::optional<std::uint64_t> transact_time;
  bool operator==(const CreateOrderResult&) const = default;
};

// DELETE /api/v3/order: the cancelled order, named by the client id it was placed with where it had one.
struct CancelOrderResult {
  std::string symbol;
  std::optional<std::string> orig_client_order_id;
  std::string order_id;
  std::optional<std::string> client_order_id;
  double price = 0;
  double orig_quantity = 0;
  std::optional<std::string> executed_quantity;
  std::optional<std::string> cummulative_quote_quantity;
  std::string status;
  std::string order_type;
  entities::OrderSide side = entities::OrderSide::Buy;
  bool operator==(const CancelOrderResult&) const = default;
};

// One element of GET /api/v3/openOrders.
struct GetOrderResult {
  std::string symbol;
  std::string order_id;
  std::optional<std::int64_t> order_list_id;
  std::optional<std::string> client_order_id;
  double price = 0;
  double orig_quantity = 0;
  std::optional<std::string> executed_quantity;
  std::optional<std::string> cummulative_quote_quantity;
  std::string status;
  std::optional<entities::TimeInForce> time_in_force;
  std::string order_type;
  entities::OrderSide side = entities::OrderSide::Buy;
  std::optional<std::string> stop_price;
  std::optional<std::string> iceberg_quantity;
  std::optional<std::uint64_t> time;
  std::optional<std::uint64_t> update_time;
  std::optional<bool> is_working;
  std::optional<std::string> stp_mode;
  std::optional<std::string> orig_quote_order_quantity;
  bool operator==(const GetOrderResult&) const = default;
};

// The unified orders keep the whole record. A placement whose reply names no client order id (MEXC's documented
// one does not) takes the request's; a cancellation is named by "origClientOrderId".
[[nodiscard]] entities::UnifiedOrder<CreateOrderResult> into_unified(CreateOrderResult record,
                                                                     const entities::OrderRequest& request);
[[nodiscard]] entities::UnifiedOrder<CancelOrderResult> into_unified(CancelOrderResult record);
[[nodiscard]] entities::UnifiedOrder<GetOrderResult> into_unified(GetOrderResult record);

// ---- balances ------------------------------------------------------------------------------------------------

// One coin of the account.
struct AccountBalance {
  std::string asset;
  double free = 0;
  double locked = 0;
  bool operator==(const AccountBalance&) const = default;
};

// GET /api/v3/account: only its balances are read, coin by coin: one that does not read never hides the others.
struct AccountResult {
  zt_core::json::Records<AccountBalance> balances;
  bool operator==(const AccountResult&) const = default;
};

// One balance per coin in reply order: wallet = free + locked, available = free, no margin figures; a coin that did
// not read is left out, warned of through `unread`.
[[nodiscard]] std::vector<entities::UnifiedBalance> into_unified(AccountResult account,
                                                                 const common::Unconverted& unread);

}  // namespace zt_exchanges::mexc::spot::rest::models

#define ZT_MSM zt_exchanges::mexc::spot::rest::models

template <>
struct zt_core::json::Describe<ZT_MSM::SymbolData> {
  using R = ZT_MSM::SymbolData;
  using N = zt_exchanges::common::TextNumber;
  static constexpr std::string_view name = "SymbolData";
  static constexpr std::string_view named_by = "symbol";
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

template <>
struct zt_core::json::Describe<ZT_MSM::CreateOrderResult> {
  using R = ZT_MSM::CreateOrderResult;
  using N = zt_exchanges::common::TextNumber;
  static constexpr std::string_view name = "CreateOrderResult";
  static constexpr std::tuple fields{
      ZT_JSON_FIELD(R, symbol),
      ZT_JSON_FIELD(R, order_id).alias("orderId").read_with(zt_exchanges::common::id_text),
      ZT_JSON_FIELD(R, order_list_id).alias("orderListId"),
      ZT_JSON_FIELD(R, client_order_id).alias("clientOrderId"),
      N::f64(ZT_JSON_FIELD(R, price)),
      N::f64(ZT_JSON_FIELD(R, orig_quantity).alias("origQty")),
      ZT_JSON_FIELD(R, order_type).alias("type"),
      ZT_JSON_FIELD(R, side),
      ZT_JSON_FIELD(R, stp_mode).alias("stpMode"),
      ZT_JSON_FIELD(R, transact_time).alias("transactTime")};
};
template <>
struct zt_core::json::Describe<ZT_MSM::CancelOrderResult> {
  using R = ZT_MSM::CancelOrderResult;
  using N = zt_exchanges::common::TextNumber;
  static constexpr std::string_view name = "CancelOrderResult";
  static constexpr std::tuple fields{
      ZT_JSON_FIELD(R, symbol),
      ZT_JSON_FIELD(R, orig_client_order_id).alias("origClientOrderId"),
      ZT_JSON_FIELD(R, order_id).alias("orderId").read_with(zt_exchanges::common::id_text),
      ZT_JSON_FIELD(R, client_order_id).alias("clientOrderId"),
      N::f64(ZT_JSON_FIELD(R, price)),
      N::f64(ZT_JSON_FIELD(R, orig_quantity).alias("origQty")),
      ZT_JSON_FIELD(R, executed_quantity).alias("executedQty"),
      ZT_JSON_FIELD(R, cummulative_quote_quantity).alias("cummulativeQuoteQty"),
      ZT_JSON_FIELD(R, status),
      ZT_JSON_FIELD(R, order_type).alias("type"),
      ZT_JSON_FIELD(R, side)};
};
template <>
struct zt_core::json::Describe<ZT_MSM::GetOrderResult> {
  using R = ZT_MSM::GetOrderResult;
  using N = zt_exchanges::common::TextNumber;
  static constexpr std::string_view name = "GetOrderResult";
  static constexpr std::tuple fields{
      ZT_JSON_FIELD(R, symbol),
      ZT_JSON_FIELD(R, order_id).alias("orderId").read_with(zt_exchanges::common::id_text),
      ZT_JSON_FIELD(R, order_list_id).alias("orderListId"),
      ZT_JSON_FIELD(R, client_order_id).alias("clientOrderId"),
      N::f64(ZT_JSON_FIELD(R, price)),
      N::f64(ZT_JSON_FIELD(R, orig_quantity).alias("origQty")),
      ZT_JSON_FIELD(R, executed_quantity).alias("executedQty"),
      ZT_JSON_FIELD(R, cummulative_quote_quantity).alias("cummulativeQuoteQty"),
      ZT_JSON_FIELD(R, status),
      ZT_JSON_FIELD(R, time_in_force).alias("timeInForce"),
      ZT_JSON_FIELD(R, order_type).alias("type"),
      ZT_JSON_FIELD(R, side),
      ZT_JSON_FIELD(R, stop_price).alias("stopPrice"),
      ZT_JSON_FIELD(R, iceberg_quantity).alias("icebergQty"),
      ZT_JSON_FIELD(R, time),
      ZT_JSON_FIELD(R, update_time).alias("updateTime"),
      ZT_JSON_FIELD(R, is_working).alias("isWorking"),
      ZT_JSON_FIELD(R, stp_mode).alias("stpMode"),
      ZT_JSON_FIELD(R, orig_quote_order_quantity).alias("origQuoteOrderQty")};
};
template <>
struct zt_core::json::Describe<ZT_MSM::AccountBalance> {
  using R = ZT_MSM::AccountBalance;
  using N = zt_exchanges::common::TextNumber;
  static constexpr std::string_view name = "AccountBalance";
  static constexpr std::string_view named_by = "asset";
  static constexpr std::tuple fields{ZT_JSON_FIELD(R, asset), N::f64(ZT_JSON_FIELD(R, free)),
                                     N::f64(ZT_JSON_FIELD(R, locked))};
};
template <>
struct zt_core::json::Describe<ZT_MSM::AccountResult> {
  using R = ZT_MSM::AccountResult;
  static constexpr std::string_view name = "AccountResult";
  static constexpr std::tuple fields{ZT_JSON_FIELD(R, balances)};
};

#undef ZT_MSM

// The replies of Bybit's copy-trading API (v3, "/contract/v3/…/copytrading/…") and their conversions into
// unified records. Every record is read strictly: each listed key must be present, also where its value may be
// blank (only the envelope's "retExtInfo" and "time" may be left out); unknown keys are skipped. These are not
// the v5 records of zt_exchanges::bybit::models, whose names they share.
//
//   auto reply = json::from_str<Response<GetOrderResult>>(body);
//   auto orders = into_unified(reply->result);   // every open order, reported as BybitLinear
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <tuple>
#include <vector>

#include "zt_core/domain/exchanges/entities/balance.hpp"
#include "zt_core/domain/exchanges/entities/currency_pair.hpp"
#include "zt_core/domain/exchanges/entities/exchange.hpp"
#include "zt_core/domain/exchanges/entities/order.hpp"
#include "zt_core/domain/exchanges/entities/order_request.hpp"
#include "zt_core/domain/exchanges/entities/position.hpp"
#include "zt_core/domain/exchanges/entities/unified_order.hpp"
#include "zt_core/error.hpp"
#include "zt_core/json/records.hpp"
#include "zt_core/json/model.hpp"
#include "zt_core/json/value.hpp"
#include "zt_exchanges/common/json_text.hpp"
#include "zt_exchanges/common/listed.hpp"
#include "zt_exchanges/common/symbol_info.hpp"

namespace zt_exchanges::bybit::copy_trade::rest::models {

using zt_core::domain::exchanges::entities::CurrencyPair;
using zt_core::domain::exchanges::entities::Exchange;
using zt_core::domain::exchanges::entities::OrderRequest;
using zt_core::domain::exchanges::entities::TimeInForce;
using zt_core::domain::exchanges::entities::UnifiedBalance;
using zt_core::domain::exchanges::entities::UnifiedOrder;
using zt_core::domain::exchanges::entities::UnifiedPosition;

// The envelope of every reply. Only `result` is used once the error handler has accepted the reply.
template <class T>
struct Response {
  std::int32_t ret_code = 0;
  std::string ret_msg;
  T result{};
  std::optional<std::map<std::string, zt_core::json::Value>> ret_ext_info;  // absent or null: none
  std::optional<std::uint64_t> time;                                        // absent or null: none
  bool operator==(const Response&) const = default;
};

// POST …/order/create, …/order/cancel and …/order/close: the two ids of the order.
struct CreateOrderResult {
  std::string order_id;
  std::string order_link_id;
  bool operator==(const CreateOrderResult&) const = default;
};
struct CancelOrderResult {
  std::string order_id;
  std::string order_link_id;
  bool operator==(const CancelOrderResult&) const = default;
};
struct CloseOrderResult {
  std::string order_id;
  std::string order_link_id;
  bool operator==(const CloseOrderResult&) const = default;
};

// One open order of GET …/order/list.
struct GetOrderData {
  std::string order_id;
  std::string order_link_id;
  std::string symbol;
  double price = 0;
  double qty = 0;
  std::string side;  // "Buy" or "Sell" in any letter case; checked by the conversion
  bool is_isolated = false;
  std::optional<std::string> leverage;
  std::optional<double> leaves_qty;
  std::optional<double> leaves_value;
  std::optional<double> cum_exec_value;
  std::optional<double> cum_exec_fee;
  TimeInForce time_in_force = TimeInForce::GTC;
  std::string copy_trade_order_status;  // "OpenOrderFilled": an opening order whose position is open
  std::optional<double> take_profit;
  std::optional<double> stop_loss;
  std::string tp_trigger_by;
  std::string sl_trigger_by;
  std::uint64_t created_time = 0;  // as sent
  std::uint64_t updated_time = 0;  // as sent
  bool operator==(const GetOrderData&) const = default;
};

namespace detail {
struct OpenOrderKeys {
  static constexpr std::string_view kLogTarget = "zt_exchanges::bybit::copy_trade::rest::client";
  static constexpr std::string_view kIdKey = "orderId";
  static constexpr std::string_view kClientIdKey = "orderLinkId";
  static constexpr std::string_view kSymbolKey = "symbol";
};
}  // namespace detail

// The open orders, read order by order: `list.left_out` names each that did not read.
struct GetOrderResult {
  common::ListedReply<GetOrderData, detail::OpenOrderKeys> list;
  bool operator==(const GetOrderResult&) const = default;
};

// GET …/symbol/list: the copy-trading instruments. Also the JSON text of the instrument cache, written with
// every number as a decimal string so that it reads back to the same values.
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
  bool operator==(const GetLinearLotSizeFilter&) const = default;
};

struct GetLinearLeverageFilter {
  double min_leverage = 0;
  double max_leverage = 0;
  bool operator==(const GetLinearLeverageFilter&) const = default;
};

struct GetFuturesSymbolData {
  std::string symbol;
  std::string base_currency;
  std::string quote_currency;
  double price_scale = 0;
  std::string taker_fee;  // the exchange's decimal text
  std::string maker_fee;
  GetLinearLeverageFilter leverage_filter;
  GetLinearPriceFilter price_filter;
  GetLinearLotSizeFilter lot_size_filter;
  std::string funding_interval;
  bool operator==(const GetFuturesSymbolData&) const = default;
};

struct GetFuturesSymbolResult {
  zt_core::json::Records<GetFuturesSymbolData> list;
  bool operator==(const GetFuturesSymbolResult&) const = default;
};

// One position of GET …/position/list.
struct PositionInfo {
  std::uint64_t position_index = 0;  // 0 one-way, 1 and 2 hedge
  double position_value = 0;
  std::string symbol;
  std::string side;  // "Buy", "Sell" or "None"
  double size = 0;
  double mark_price = 0;
  double entry_price = 0;
  std::optional<double> leverage;
  bool is_isolated = false;
  std::optional<double> position_margin;
  std::optional<double> occ_closing_fee;
  double occ_funding_fee = 0;
  double free_qty = 0;
  double cum_realised_pnl = 0;
  std::uint64_t created_time = 0;
  std::uint64_t updated_time = 0;  // Unix milliseconds
  std::optional<double> liquidation_price;
  std::optional<double> bankruptcy_price;
  bool operator==(const PositionInfo&) const = default;
};

struct GetPositionResult {
  zt_core::json::Records<PositionInfo> list;  // read record by record
  bool operator==(const GetPositionResult&) const = default;
};

// GET …/wallet/balance: the copy-trading wallet of one coin.
struct GetBalanceResult {
  double available_balance = 0;
  std::optional<double> used_margin;
  std::optional<double> order_margin;
  std::optional<double> position_margin;
  std::optional<double> wallet_balance;
  std::optional<double> realised_pnl;
  std::optional<double> unrealised_pnl;
  std::optional<double> cum_realised_pnl;
  std::optional<double> equity;
  std::string coin;
  bool operator==(const GetBalanceResult&) const = default;
};

// ---- conversions ------------------------------------------------------------------------------------------

// A placed order: the reply's ids, the rest from the request (symbol as "BTC/USDT").
[[nodiscard]] UnifiedOrder<CreateOrderResult> into_unified(const Response<CreateOrderResult>& reply,
                                                           const OrderRequest& request, Exchange exchange);
// A closed order: the reply's ids and the closed pair as "BTC/USDT".
[[nodiscard]] UnifiedOrder<CloseOrderResult> into_unified(const Response<CloseOrderResult>& reply,
                                                          const CurrencyPair& pair, Exchange exchange);
// A cancelled order: the reply's ids only.
[[nodiscard]] UnifiedOrder<CancelOrderResult> cancel_into_unified(const Response<CancelOrderResult>& reply,
                                                                  Exchange exchange);
// One unified order per open order, in reply order, each keeping the whole list and reporting BybitLinear; a side
// other than buy or sell (any case) fails the whole list with "Unknown order side: " and the side quoted.
[[nodiscard]] zt_core::Result<std::vector<UnifiedOrder<GetOrderResult>>> into_unified(const GetOrderResult& result);
// Every instrument by its symbol, reported as BybitLinear; a later instrument of the same symbol wins. An
// instrument whose tick size or minimum quantity has no decimal form fails the whole map.
[[nodiscard]] zt_core::Result<common::SymbolInfoMap> into_unified(const GetFuturesSymbolResult& result);
// A position of a known instrument; fails with "invalid position index: <n>" for a side and index Bybit does not
// combine, and with "cannot find symbol info for symbol: <symbol>" for an unknown symbol.
[[nodiscard]] zt_core::Result<UnifiedPosition> into_unified(const PositionInfo& position, Exchange exchange,
                                                            const common::SymbolInfoMap& symbols);
// The wallet as one balance; an absent wallet balance counts as 0.
[[nodiscard]] UnifiedBalance into_unified(const GetBalanceResult& result, Exchange exchange);

}  // namespace zt_exchanges::bybit::copy_trade::rest::models

namespace zt_exchanges::bybit::copy_trade::rest::models::detail {
namespace de = zt_core::utils::deserializer;
inline constexpr auto kFloat = de::string_or_float::deserialize;
inline constexpr auto kFloatOpt = de::string_or_float_opt::deserialize;
inline constexpr auto kU64 = de::string_or_u64::deserialize;
inline constexpr auto kStrFloat = de::de_str<double>;
inline constexpr auto kStrU64 = de::de_str<std::uint64_t>;
inline constexpr auto kBlankFloat = de::de_str_accept_blank<double>;
inline constexpr auto kBlankText = de::de_str_accept_blank<std::string>;

template <class R>
struct OrderIdsFields {
  static constexpr std::tuple fields{ZT_JSON_FIELD(R, order_id, "orderId"),
                                     ZT_JSON_FIELD(R, order_link_id, "orderLinkId")};
};
}  // namespace zt_exchanges::bybit::copy_trade::rest::models::detail

template <class T>
struct zt_core::json::Describe<zt_exchanges::bybit::copy_trade::rest::models::Response<T>> {
  using R = zt_exchanges::bybit::copy_trade::rest::models::Response<T>;
  static constexpr std::string_view name = "Response";
  static constexpr std::tuple fields{
      ZT_JSON_FIELD(R, ret_code, "retCode"),
      ZT_JSON_FIELD(R, ret_msg, "retMsg"),
      ZT_JSON_FIELD(R, result),
      ZT_JSON_FIELD(R, ret_ext_info, "retExtInfo"),
      ZT_JSON_FIELD(R, time)};
};

template <>
struct zt_core::json::Describe<zt_exchanges::bybit::copy_trade::rest::models::CreateOrderResult>
    : zt_exchanges::bybit::copy_trade::rest::models::detail::OrderIdsFields<
          zt_exchanges::bybit::copy_trade::rest::models::CreateOrderResult> {
  static constexpr std::string_view name = "CreateOrderResult";
};

template <>
struct zt_core::json::Describe<zt_exchanges::bybit::copy_trade::rest::models::CancelOrderResult>
    : zt_exchanges::bybit::copy_trade::rest::models::detail::OrderIdsFields<
          zt_exchanges::bybit::copy_trade::rest::models::CancelOrderResult> {
  static constexpr std::string_view name = "CancelOrderResult";
};

template <>
struct zt_core::json::Describe<zt_exchanges::bybit::copy_trade::rest::models::CloseOrderResult>
    : zt_exchanges::bybit::copy_trade::rest::models::detail::OrderIdsFields<
          zt_exchanges::bybit::copy_trade::rest::models::CloseOrderResult> {
  static constexpr std::string_view name = "CloseOrderResult";
};

template <>
struct zt_core::json::Describe<zt_exchanges::bybit::copy_trade::rest::models::GetOrderData> {
  using R = zt_exchanges::bybit::copy_trade::rest::models::GetOrderData;
  static constexpr std::string_view name = "GetOrderData";
  static constexpr auto kF = zt_exchanges::bybit::copy_trade::rest::models::detail::kFloat;
  static constexpr auto kB = zt_exchanges::bybit::copy_trade::rest::models::detail::kBlankFloat;
  static constexpr auto kU = zt_exchanges::bybit::copy_trade::rest::models::detail::kU64;
  static constexpr std::tuple fields{
      ZT_JSON_FIELD(R, order_id, "orderId"),
      ZT_JSON_FIELD(R, order_link_id, "orderLinkId"),
      ZT_JSON_FIELD(R, symbol),
      ZT_JSON_FIELD(R, price).read_with(kF),
      ZT_JSON_FIELD(R, qty).read_with(kF),
      ZT_JSON_FIELD(R, side),
      ZT_JSON_FIELD(R, is_isolated, "isIsolated"),
      ZT_JSON_FIELD(R, leverage).read_with(zt_exchanges::bybit::copy_trade::rest::models::detail::kBlankText),
      ZT_JSON_FIELD(R, leaves_qty, "leavesQty").read_with(kB),
      ZT_JSON_FIELD(R, leaves_value, "leavesValue").read_with(kB),
      ZT_JSON_FIELD(R, cum_exec_value, "cumExecValue").read_with(kB),
      ZT_JSON_FIELD(R, cum_exec_fee, "cumExecFee").read_with(kB),
      ZT_JSON_FIELD(R, time_in_force, "timeInForce"),
      ZT_JSON_FIELD(R, copy_trade_order_status, "copyTradeOrderStatus"),
      ZT_JSON_FIELD(R, take_profit, "takeProfit").read_with(kB),
      ZT_JSON_FIELD(R, stop_loss, "stopLoss").read_with(kB),
      ZT_JSON_FIELD(R, tp_trigger_by, "tpTriggerBy"),
      ZT_JSON_FIELD(R, sl_trigger_by, "slTriggerBy"),
      ZT_JSON_FIELD(R, created_time, "createdTime").read_with(kU),
      ZT_JSON_FIELD(R, updated_time, "updatedTime").read_with(kU)};
};

// An open order that does not read is left out with a warning naming it; the others are kept.
template <>
struct zt_core::json::Describe<zt_exchanges::bybit::copy_trade::rest::models::GetOrderResult> {
  using R = zt_exchanges::bybit::copy_trade::rest::models::GetOrderResult;
  static constexpr std::string_view name = "GetOrderResult";
  static constexpr std::tuple fields{ZT_JSON_FIELD(R, list)};
};

template <>
struct zt_core::json::Describe<zt_exchanges::bybit::copy_trade::rest::models::GetLinearPriceFilter> {
  using R = zt_exchanges::bybit::copy_trade::rest::models::GetLinearPriceFilter;
  using N = zt_exchanges::common::TextNumber;
  static constexpr std::string_view name = "GetLinearPriceFilter";
  static constexpr std::tuple fields{N::f64(ZT_JSON_FIELD(R, min_price, "minPrice")),
                                     N::f64(ZT_JSON_FIELD(R, max_price, "maxPrice")),
                                     N::f64(ZT_JSON_FIELD(R, tick_size, "tickSize"))};
};

template <>
struct zt_core::json::Describe<zt_exchanges::bybit::copy_trade::rest::models::GetLinearLotSizeFilter> {
  using R = zt_exchanges::bybit::copy_trade::rest::models::GetLinearLotSizeFilter;
  using N = zt_exchanges::common::TextNumber;
  static constexpr std::string_view name = "GetLinearLotSizeFilter";
  static constexpr std::tuple fields{N::f64(ZT_JSON_FIELD(R, max_order_qty, "maxOrderQty")),
                                     N::f64(ZT_JSON_FIELD(R, min_order_qty, "minOrderQty")),
                                     N::f64(ZT_JSON_FIELD(R, qty_step, "qtyStep"))};
};

template <>
struct zt_core::json::Describe<zt_exchanges::bybit::copy_trade::rest::models::GetLinearLeverageFilter> {
  using R = zt_exchanges::bybit::copy_trade::rest::models::GetLinearLeverageFilter;
  using N = zt_exchanges::common::TextNumber;
  static constexpr std::string_view name = "GetLinearLeverageFilter";
  static constexpr std::tuple fields{N::f64(ZT_JSON_FIELD(R, min_leverage, "minLeverage")),
                                     N::f64(ZT_JSON_FIELD(R, max_leverage, "maxLeverage"))};
};

template <>
struct zt_core::json::Describe<zt_exchanges::bybit::copy_trade::rest::models::GetFuturesSymbolData> {
  using R = zt_exchanges::bybit::copy_trade::rest::models::GetFuturesSymbolData;
  using N = zt_exchanges::common::TextNumber;
  static constexpr std::string_view name = "GetFuturesSymbolData";
  static constexpr std::string_view named_by = "symbol";
  static constexpr std::tuple fields{ZT_JSON_FIELD(R, symbol),
                                     ZT_JSON_FIELD(R, base_currency, "baseCurrency"),
                                     ZT_JSON_FIELD(R, quote_currency, "quoteCurrency"),
                                     N::f64(ZT_JSON_FIELD(R, price_scale, "priceScale")),
                                     ZT_JSON_FIELD(R, taker_fee, "takerFee"),
                                     ZT_JSON_FIELD(R, maker_fee, "makerFee"),
                                     ZT_JSON_FIELD(R, leverage_filter, "leverageFilter"),
                                     ZT_JSON_FIELD(R, price_filter, "priceFilter"),
                                     ZT_JSON_FIELD(R, lot_size_filter, "lotSizeFilter"),
                                     ZT_JSON_FIELD(R, funding_interval, "fundingInterval")};
};

template <>
struct zt_core::json::Describe<zt_exchanges::bybit::copy_trade::rest::models::GetFuturesSymbolResult> {
  using R = zt_exchanges::bybit::copy_trade::rest::models::GetFuturesSymbolResult;
  static constexpr std::string_view name = "GetFuturesSymbolResult";
  static constexpr std::tuple fields{ZT_JSON_FIELD(R, list)};
};

template <>
struct zt_core::json::Describe<zt_exchanges::bybit::copy_trade::rest::models::PositionInfo> {
  using R = zt_exchanges::bybit::copy_trade::rest::models::PositionInfo;
  static constexpr std::string_view name = "PositionInfo";
  static constexpr std::string_view named_by = "symbol";
  static constexpr auto kF = zt_exchanges::bybit::copy_trade::rest::models::detail::kStrFloat;
  static constexpr auto kB = zt_exchanges::bybit::copy_trade::rest::models::detail::kBlankFloat;
  static constexpr std::tuple fields{
      ZT_JSON_FIELD(R, position_index, "positionIndex")
          .alias("positionIdx")
          .read_with(zt_exchanges::bybit::copy_trade::rest::models::detail::kU64),
      ZT_JSON_FIELD(R, position_value, "positionValue").read_with(kF),
      ZT_JSON_FIELD(R, symbol),
      ZT_JSON_FIELD(R, side),
      ZT_JSON_FIELD(R, size).read_with(kF),
      ZT_JSON_FIELD(R, mark_price, "markPrice").read_with(kF),
      ZT_JSON_FIELD(R, entry_price, "entryPrice").read_with(kF),
      ZT_JSON_FIELD(R, leverage).read_with(kB),
      ZT_JSON_FIELD(R, is_isolated, "isIsolated"),
      ZT_JSON_FIELD(R, position_margin, "positionMargin").read_with(kB),
      ZT_JSON_FIELD(R, occ_closing_fee, "occClosingFee").read_with(kB),
      ZT_JSON_FIELD(R, occ_funding_fee, "occFundingFee").read_with(kF),
      ZT_JSON_FIELD(R, free_qty, "freeQty").read_with(kF),
      ZT_JSON_FIELD(R, cum_realised_pnl, "cumRealisedPnl").read_with(kF),
      ZT_JSON_FIELD(R, created_time, "createdTime")
          .read_with(zt_exchanges::bybit::copy_trade::rest::models::detail::kStrU64),
      ZT_JSON_FIELD(R, updated_time, "updatedTime")
          .read_with(zt_exchanges::bybit::copy_trade::rest::models::detail::kStrU64),
      ZT_JSON_FIELD(R, liquidation_price, "liquidationPrice").alias("liqPrice").read_with(kB),
      ZT_JSON_FIELD(R, bankruptcy_price, "bankruptcyPrice").alias("bustPrice").read_with(kB)};
};

template <>
struct zt_core::json::Describe<zt_exchanges::bybit::copy_trade::rest::models::GetPositionResult> {
  using R = zt_exchanges::bybit::copy_trade::rest::models::GetPositionResult;
  static constexpr std::string_view name = "GetPositionResult";
  static constexpr std::tuple fields{ZT_JSON_FIELD(R, list)};
};

template <>
struct zt_core::json::Describe<zt_exchanges::bybit::copy_trade::rest::models::GetBalanceResult> {
  using R = zt_exchanges::bybit::copy_trade::rest::models::GetBalanceResult;
  static constexpr std::string_view name = "GetBalanceResult";
  static constexpr auto kO = zt_exchanges::bybit::copy_trade::rest::models::detail::kFloatOpt;
  static constexpr std::tuple fields{
      ZT_JSON_FIELD(R, available_balance, "availableBalance")
          .read_with(zt_exchanges::bybit::copy_trade::rest::models::detail::kFloat),
      ZT_JSON_FIELD(R, used_margin, "usedMargin").read_with(kO),
      ZT_JSON_FIELD(R, order_margin, "orderMargin").read_with(kO),
      ZT_JSON_FIELD(R, position_margin, "positionMargin").read_with(kO),
      ZT_JSON_FIELD(R, wallet_balance, "walletBalance").read_with(kO),
      ZT_JSON_FIELD(R, realised_pnl, "realisedPnl").read_with(kO),
      ZT_JSON_FIELD(R, unrealised_pnl, "unrealisedPnl").read_with(kO),
      ZT_JSON_FIELD(R, cum_realised_pnl, "cumRealisedPnl").read_with(kO),
      ZT_JSON_FIELD(R, equity).read_with(kO),
      ZT_JSON_FIELD(R, coin)};
};

// Bybit's order replies: one order placed, amended or cancelled, the order query (GET /v5/order/realtime) and
// the three batch operations, with their conversions into unified orders. Order states stay Bybit's texts;
// nothing is mapped to a unified status. The connectors hand a result back as json::to_value(result).
//
//   auto order = into_unified(reply, request, Exchange::BybitLinear);        // UnifiedOrder<CreateOrderResult>
//   auto orders = into_unified<std::vector<UnifiedOrder<GetOrderResult>>>(reply.result);
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <tuple>
#include <vector>

#include "zt_core/domain/exchanges/entities/currency_pair.hpp"
#include "zt_core/domain/exchanges/entities/exchange.hpp"
#include "zt_core/domain/exchanges/entities/order.hpp"
#include "zt_core/domain/exchanges/entities/order_request.hpp"
#include "zt_core/domain/exchanges/entities/unified_order.hpp"
#include "zt_core/error.hpp"
#include "zt_core/json/model.hpp"
#include "zt_exchanges/bybit/models/response.hpp"
#include "zt_exchanges/common/batch.hpp"
#include "zt_exchanges/common/listed.hpp"

namespace zt_exchanges::bybit::models {

using zt_core::domain::exchanges::entities::CurrencyPair;
using zt_core::domain::exchanges::entities::Exchange;
using zt_core::domain::exchanges::entities::ExtraParams;
using zt_core::domain::exchanges::entities::OrderRequest;
using zt_core::domain::exchanges::entities::OrderSide;
using zt_core::domain::exchanges::entities::OrderType;
using zt_core::domain::exchanges::entities::ReplaceOrderRequest;
using zt_core::domain::exchanges::entities::TimeInForce;
using zt_core::domain::exchanges::entities::UnifiedOrder;

// POST /v5/order/create
struct CreateOrderResult {
  std::string order_id;
  std::string order_link_id;
  bool operator==(const CreateOrderResult&) const = default;
};

// POST /v5/order/amend
struct ReplaceOrderResult {
  std::string order_id;
  std::string order_link_id;
  bool operator==(const ReplaceOrderResult&) const = default;
};

// POST /v5/order/cancel
struct CancelOrderResult {
  std::string order_id;
  std::string order_link_id;
  bool operator==(const CancelOrderResult&) const = default;
};

// One order of GET /v5/order/realtime.
struct GetOrderData {
  std::string order_id;
  std::string order_link_id;
  std::string block_trade_id;
  std::string symbol;
  double price = 0;
  double qty = 0;
  OrderSide side = OrderSide::Buy;
  std::string is_leverage;
  std::uint64_t position_idx = 0;
  std::string order_status;
  std::string cancel_type;
  std::string reject_reason;
  std::optional<double> avg_price;
  std::optional<double> leaves_qty;
  std::optional<double> leaves_value;
  std::optional<double> cum_exec_qty;
  std::optional<double> cum_exec_value;
  std::optional<double> cum_exec_fee;
  TimeInForce time_in_force = TimeInForce::GTC;
  OrderType order_type;
  std::string stop_order_type;
  std::optional<double> order_iv;
  std::optional<double> trigger_price;
  std::optional<double> take_profit;
  std::optional<double> stop_loss;
  std::string tp_trigger_by;
  std::string sl_trigger_by;
  std::uint64_t trigger_direction = 0;
  std::string trigger_by;
  std::optional<double> last_price_on_created;
  bool reduce_only = false;
  bool close_on_trigger = false;
  std::uint64_t created_time = 0;  // Unix milliseconds
  std::uint64_t updated_time = 0;  // Unix milliseconds
  bool operator==(const GetOrderData&) const = default;
};

struct GetOrderResult {
  std::string next_page_cursor;
  std::string category;  // "spot", "linear", "inverse" or "option": decides the unified exchange
  std::vector<GetOrderData> list;
  bool operator==(const GetOrderResult&) const = default;
};

// One page of GET /v5/order/realtime read as an open-order list: an order that does not read (an "orderType",
// "side" or "timeInForce" outside Bybit's documented lists, say) is left out with a warning naming it under
// kOpenOrdersLogTarget, and the others are kept. A lookup of one order reads GetOrderResult, which fails instead.
inline constexpr std::string_view kOpenOrdersLogTarget = "zt_exchanges::bybit::open_orders";
namespace detail {
struct OpenOrderKeys {
  static constexpr std::string_view kLogTarget = kOpenOrdersLogTarget;
  static constexpr std::string_view kIdKey = "orderId";
  static constexpr std::string_view kClientIdKey = "orderLinkId";
  static constexpr std::string_view kSymbolKey = "symbol";
};
}  // namespace detail
// `list.elements` counts the orders Bybit listed, those left out too, so that a page is judged full by what was sent.
struct OpenOrdersPage {
  std::string next_page_cursor;
  std::string category;
  common::ListedReply<GetOrderData, detail::OpenOrderKeys> list;
  bool operator==(const OpenOrdersPage&) const = default;
};

// An entry of POST /v5/order/create-batch.
struct CreateBatchOrderResult {
  std::string order_id;
  std::string order_link_id;
  std::string category;
  std::string symbol;
  std::string create_at;  // Unix milliseconds as text
  bool operator==(const CreateBatchOrderResult&) const = default;
};

// An entry of POST /v5/order/cancel-batch.
struct CancelBatchOrderResult {
  std::string order_id;
  std::string order_link_id;
  std::string category;
  std::string symbol;
  bool operator==(const CancelBatchOrderResult&) const = default;
};

// An entry of POST /v5/order/amend-batch.
struct ReplaceBatchOrderResult {
  std::string order_id;
  std::string order_link_id;
  std::string category;
  std::string symbol;
  bool operator==(const ReplaceBatchOrderResult&) const = default;
};

struct CreateBatchOrderInfo {
  std::vector<CreateBatchOrderResult> list;
  bool operator==(const CreateBatchOrderInfo&) const = default;
};

struct CancelBatchOrderInfo {
  std::vector<CancelBatchOrderResult> list;
  bool operator==(const CancelBatchOrderInfo&) const = default;
};

struct ReplaceBatchOrderInfo {
  std::vector<ReplaceBatchOrderResult> list;
  bool operator==(const ReplaceBatchOrderInfo&) const = default;
};

// ---- conversions ------------------------------------------------------------------------------------------

// The extra parameters that name a Bybit option: delivery (Unix milliseconds as text), strike and type.
inline constexpr std::string_view kOptionDeliveryDate = "option_delivery_date";
inline constexpr std::string_view kOptionPrice = "option_price";
inline constexpr std::string_view kOptionType = "option_type";

// The option symbol of a request: base-DAYMONYY-strike-letter ("BTC-5JAN24-40000-C"), the day never padded.
// "c"/"call" give C and "p"/"put" P in any case; any other type is refused, as is a delivery that is not a
// whole number of milliseconds. A missing parameter leaves its part empty. The option connector builds its
// request symbol with this, so a request whose reply could not be converted is never sent.
[[nodiscard]] zt_core::Result<std::string> option_symbol(const CurrencyPair& pair,
                                                         const std::optional<ExtraParams>& extra_params);

// The reply to a placed order, completed from the request. The symbol is base/quote, or on BybitOption the
// option symbol, which fails as option_symbol does.
[[nodiscard]] zt_core::Result<UnifiedOrder<CreateOrderResult>> into_unified(const Response<CreateOrderResult>& reply,
                                                                            const OrderRequest& request,
                                                                            Exchange exchange);
[[nodiscard]] zt_core::Result<UnifiedOrder<ReplaceOrderResult>> into_unified(
    const Response<ReplaceOrderResult>& reply, const ReplaceOrderRequest& request, Exchange exchange);
// Identifiers and exchange only.
[[nodiscard]] UnifiedOrder<CancelOrderResult> cancel_into_unified(const Response<CancelOrderResult>& reply,
                                                                  Exchange exchange);

// The order query, by target: UnifiedOrder<GetOrderResult> converts the first order only ("Exchange returned
// an empty result" without one); std::vector<UnifiedOrder<GetOrderResult>> converts every order, each keeping
// the whole result. The exchange comes from "category" alone; another category fails with "Unknown category: "
// and the category quoted.
template <class Target>
[[nodiscard]] zt_core::Result<Target> into_unified(const GetOrderResult& result) = delete;
template <>
[[nodiscard]] zt_core::Result<UnifiedOrder<GetOrderResult>> into_unified(const GetOrderResult& result);
template <>
[[nodiscard]] zt_core::Result<std::vector<UnifiedOrder<GetOrderResult>>> into_unified(const GetOrderResult& result);

// A batch reply settled against the entries sent (`sent`, their ids), each "list" entry with its verdict in
// "retExtInfo" at the same place: code 0 done, another code failed with its text, none told not known.
[[nodiscard]] common::BatchOutcome<UnifiedOrder<CreateBatchOrderResult>> into_unified(
    const std::vector<common::EntryIds>& sent, const Response<CreateBatchOrderInfo>& reply, Exchange exchange);
[[nodiscard]] common::BatchOutcome<UnifiedOrder<CancelBatchOrderResult>> cancel_into_unified(
    const std::vector<common::EntryIds>& sent, const Response<CancelBatchOrderInfo>& reply, Exchange exchange);
[[nodiscard]] common::BatchOutcome<UnifiedOrder<ReplaceBatchOrderResult>> replace_into_unified(
    const std::vector<common::EntryIds>& sent, const Response<ReplaceBatchOrderInfo>& reply, Exchange exchange);

}  // namespace zt_exchanges::bybit::models

namespace zt_exchanges::bybit::models::detail {
// The two identifiers every single-order reply carries.
template <class R>
struct OrderIdsFields {
  static constexpr std::tuple fields{
      ZT_JSON_FIELD(R, order_id, "orderId"),
      ZT_JSON_FIELD(R, order_link_id, "orderLinkId")};
};
// The four members of every batch entry.
template <class R>
struct BatchEntryFields {
  static constexpr std::tuple fields{
      ZT_JSON_FIELD(R, order_id, "orderId"),
      ZT_JSON_FIELD(R, order_link_id, "orderLinkId"),
      ZT_JSON_FIELD(R, category),
      ZT_JSON_FIELD(R, symbol)};
};
// Bybit's v5 "timeInForce" (v5 "Enums Definitions", timeInForce): GTC, IOC, FOK, PostOnly, and RPI, a retail price
// improvement order, which Bybit files as post-only (it only ever rests as a maker order, matched last at its
// price): it reads as PostOnly, the unified value of an order that never takes.
[[nodiscard]] zt_core::json::Result<TimeInForce> read_time_in_force(zt_core::json::Node node);
}  // namespace zt_exchanges::bybit::models::detail

template <>
struct zt_core::json::Describe<zt_exchanges::bybit::models::CreateOrderResult>
    : zt_exchanges::bybit::models::detail::OrderIdsFields<zt_exchanges::bybit::models::CreateOrderResult> {
  static constexpr std::string_view name = "CreateOrderResult";
};

template <>
struct zt_core::json::Describe<zt_exchanges::bybit::models::ReplaceOrderResult>
    : zt_exchanges::bybit::models::detail::OrderIdsFields<zt_exchanges::bybit::models::ReplaceOrderResult> {
  static constexpr std::string_view name = "ReplaceOrderResult";
};

template <>
struct zt_core::json::Describe<zt_exchanges::bybit::models::CancelOrderResult>
    : zt_exchanges::bybit::models::detail::OrderIdsFields<zt_exchanges::bybit::models::CancelOrderResult> {
  static constexpr std::string_view name = "CancelOrderResult";
};

template <>
struct zt_core::json::Describe<zt_exchanges::bybit::models::GetOrderData> {
  using R = zt_exchanges::bybit::models::GetOrderData;
  static constexpr auto kNumber = zt_core::utils::deserializer::string_or_float::deserialize;
  static constexpr auto kBlank = zt_core::utils::deserializer::de_str_accept_blank<double>;
  static constexpr auto kU64 = zt_core::utils::deserializer::string_or_u64::deserialize;
  static constexpr std::string_view name = "GetOrderData";
  static constexpr std::tuple fields{
      ZT_JSON_FIELD(R, order_id, "orderId"),
      ZT_JSON_FIELD(R, order_link_id, "orderLinkId"),
      ZT_JSON_FIELD(R, block_trade_id, "blockTradeId"),
      ZT_JSON_FIELD(R, symbol),
      ZT_JSON_FIELD(R, price).read_with(kNumber),
      ZT_JSON_FIELD(R, qty).read_with(kNumber),
      ZT_JSON_FIELD(R, side),
      ZT_JSON_FIELD(R, is_leverage, "isLeverage"),
      ZT_JSON_FIELD(R, position_idx, "positionIdx"),
      ZT_JSON_FIELD(R, order_status, "orderStatus"),
      ZT_JSON_FIELD(R, cancel_type, "cancelType"),
      ZT_JSON_FIELD(R, reject_reason, "rejectReason"),
      ZT_JSON_FIELD(R, avg_price, "avgPrice").read_with(kBlank),
      ZT_JSON_FIELD(R, leaves_qty, "leavesQty").read_with(kBlank),
      ZT_JSON_FIELD(R, leaves_value, "leavesValue").read_with(kBlank),
      ZT_JSON_FIELD(R, cum_exec_qty, "cumExecQty").read_with(kBlank),
      ZT_JSON_FIELD(R, cum_exec_value, "cumExecValue").read_with(kBlank),
      ZT_JSON_FIELD(R, cum_exec_fee, "cumExecFee").read_with(kBlank),
      ZT_JSON_FIELD(R, time_in_force, "timeInForce").read_with(zt_exchanges::bybit::models::detail::read_time_in_force),
      ZT_JSON_FIELD(R, order_type, "orderType"),
      ZT_JSON_FIELD(R, stop_order_type, "stopOrderType"),
      ZT_JSON_FIELD(R, order_iv, "orderIv").read_with(zt_core::utils::deserializer::string_or_float_opt::deserialize),
      ZT_JSON_FIELD(R, trigger_price, "triggerPrice").read_with(kBlank),
      ZT_JSON_FIELD(R, take_profit, "takeProfit").read_with(kBlank),
      ZT_JSON_FIELD(R, stop_loss, "stopLoss").read_with(kBlank),
      ZT_JSON_FIELD(R, tp_trigger_by, "tpTriggerBy"),
      ZT_JSON_FIELD(R, sl_trigger_by, "slTriggerBy"),
      ZT_JSON_FIELD(R, trigger_direction, "triggerDirection").read_with(kU64),
      ZT_JSON_FIELD(R, trigger_by, "triggerBy"),
      ZT_JSON_FIELD(R, last_price_on_created, "lastPriceOnCreated").read_with(kBlank),
      ZT_JSON_FIELD(R, reduce_only, "reduceOnly"),
      ZT_JSON_FIELD(R, close_on_trigger, "closeOnTrigger"),
      ZT_JSON_FIELD(R, created_time, "createdTime").read_with(kU64),
      ZT_JSON_FIELD(R, updated_time, "updatedTime").read_with(kU64)};
};

template <>
struct zt_core::json::Describe<zt_exchanges::bybit::models::GetOrderResult> {
  using R = zt_exchanges::bybit::models::GetOrderResult;
  static constexpr std::string_view name = "GetOrderResult";
  static constexpr std::tuple fields{
      ZT_JSON_FIELD(R, next_page_cursor, "nextPageCursor"),
      ZT_JSON_FIELD(R, category),
      ZT_JSON_FIELD(R, list)};
};

template <>
struct zt_core::json::Describe<zt_exchanges::bybit::models::OpenOrdersPage> {
  using R = zt_exchanges::bybit::models::OpenOrdersPage;
  static constexpr std::string_view name = "OpenOrdersPage";
  static constexpr std::tuple fields{
      ZT_JSON_FIELD(R, next_page_cursor, "nextPageCursor"),
      ZT_JSON_FIELD(R, category),
      ZT_JSON_FIELD(R, list)};
};

template <>
struct zt_core::json::Describe<zt_exchanges::bybit::models::CreateBatchOrderResult> {
  using R = zt_exchanges::bybit::models::CreateBatchOrderResult;
  static constexpr std::string_view name = "CreateBatchOrderResult";
  static constexpr std::tuple fields{
      ZT_JSON_FIELD(R, order_id, "orderId"),
      ZT_JSON_FIELD(R, order_link_id, "orderLinkId"),
      ZT_JSON_FIELD(R, category),
      ZT_JSON_FIELD(R, symbol),
      ZT_JSON_FIELD(R, create_at, "createAt")};
};

template <>
struct zt_core::json::Describe<zt_exchanges::bybit::models::CancelBatchOrderResult>
    : zt_exchanges::bybit::models::detail::BatchEntryFields<zt_exchanges::bybit::models::CancelBatchOrderResult> {
  static constexpr std::string_view name = "CancelBatchOrderResult";
};

template <>
struct zt_core::json::Describe<zt_exchanges::bybit::models::ReplaceBatchOrderResult>
    : zt_exchanges::bybit::models::detail::BatchEntryFields<zt_exchanges::bybit::models::ReplaceBatchOrderResult> {
  static constexpr std::string_view name = "ReplaceBatchOrderResult";
};

template <>
struct zt_core::json::Describe<zt_exchanges::bybit::models::CreateBatchOrderInfo> {
  using R = zt_exchanges::bybit::models::CreateBatchOrderInfo;
  static constexpr std::string_view name = "CreateBatchOrderInfo";
  static constexpr std::tuple fields{ZT_JSON_FIELD(R, list)};
};

template <>
struct zt_core::json::Describe<zt_exchanges::bybit::models::CancelBatchOrderInfo> {
  using R = zt_exchanges::bybit::models::CancelBatchOrderInfo;
  static constexpr std::string_view name = "CancelBatchOrderInfo";
  static constexpr std::tuple fields{ZT_JSON_FIELD(R, list)};
};

template <>
struct zt_core::json::Describe<zt_exchanges::bybit::models::ReplaceBatchOrderInfo> {
  using R = zt_exchanges::bybit::models::ReplaceBatchOrderInfo;
  static constexpr std::string_view name = "ReplaceBatchOrderInfo";
  static constexpr std::tuple fields{ZT_JSON_FIELD(R, list)};
};

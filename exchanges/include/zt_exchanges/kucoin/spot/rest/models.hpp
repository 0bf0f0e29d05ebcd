// The records of the KuCoin spot REST replies (symbols, orders, batch orders, accounts, order book) and their
// conversions into unified records. Every record names its fields in snake case and also accepts KuCoin's
// camel-case key; other keys are skipped, a field given twice or a required field missing fails the whole reply.
//
//   auto reply = json::from_str<Response<std::vector<SymbolInfoResult>>>(body);
//   auto unified = symbol_into_unified(reply->result.front(), Exchange::KucoinSpot);
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include "zt_core/domain/exchanges/entities/balance.hpp"
#include "zt_core/domain/exchanges/entities/currency_pair.hpp"
#include "zt_core/domain/exchanges/entities/exchange.hpp"
#include "zt_core/domain/exchanges/entities/market.hpp"
#include "zt_core/domain/exchanges/entities/order.hpp"
#include "zt_core/domain/exchanges/entities/order_book.hpp"
#include "zt_core/domain/exchanges/entities/order_request.hpp"
#include "zt_core/domain/exchanges/entities/unified_order.hpp"
#include "zt_core/error.hpp"
#include "zt_core/json/model.hpp"
#include "zt_core/json/records.hpp"
#include "zt_exchanges/common/batch.hpp"
#include "zt_exchanges/kucoin/models/response.hpp"

namespace zt_exchanges::kucoin::spot::rest::models {

namespace entities = zt_core::domain::exchanges::entities;
using kucoin::models::Resp;
using kucoin::models::Response;

// One symbol of GET /api/v2/symbols.
struct SymbolInfoResult {
  std::string symbol;
  std::string name;
  std::string base_currency;
  std::string quote_currency;
  std::string market;
  double base_min_size = 0;
  double quote_min_size = 0;
  double base_max_size = 0;
  double quote_max_size = 0;
  double base_increment = 0;
  double quote_increment = 0;
  double price_increment = 0;
  std::string fee_currency;
  bool enable_trading = false;
  bool is_margin_enabled = false;
  std::string price_limit_rate;
  std::optional<std::string> min_funds;
  bool operator==(const SymbolInfoResult&) const = default;
};

// The unified record of `symbol` for `exchange` (spot or spot margin), keyed "BASE-QUOTE" by its currencies.
// Fails for an increment whose decimal places cannot be counted (an infinite one).
[[nodiscard]] zt_core::Result<std::pair<std::string, entities::UnifiedSymbolInfo>> symbol_into_unified(
    const SymbolInfoResult& symbol, entities::Exchange exchange);

// POST /api/v1/orders and POST /api/v1/margin/order. Written with "borrow_size" as plain decimal text or null.
struct CreateOrderResult {
  std::string order_id;
  std::optional<double> borrow_size;
  std::optional<std::string> loan_apply_id;
  bool operator==(const CreateOrderResult&) const = default;
};

// The placed order: ids from the reply and the clientOid that was sent, the rest from the request.
[[nodiscard]] entities::UnifiedOrder<CreateOrderResult> into_unified(CreateOrderResult reply,
                                                                     const entities::OrderRequest& request,
                                                                     std::string client_oid, entities::Exchange exchange);

// DELETE /api/v1/orders/{id} ("cancelledOrderIds"). A client-id cancellation answered as {"cancelledOrderId",
// "clientOid"} is kept in the same record, with its client id.
struct CancelOrderResult {
  std::vector<std::string> order_id;
  std::optional<std::string> client_order_id;
  bool operator==(const CancelOrderResult&) const = default;
};

// DELETE /api/v1/order/client-order/{id} in its single-order form.
struct ClientCancelOrderResult {
  std::string order_id;
  std::string client_order_id;
  bool operator==(const ClientCancelOrderResult&) const = default;
};

// The first cancelled id as the unified order; a reply that names no cancelled order fails.
[[nodiscard]] zt_core::Result<entities::UnifiedOrder<CancelOrderResult>> cancel_into_unified(
    CancelOrderResult reply, entities::Exchange exchange);

// One order of GET /api/v1/orders.
struct GetOrderResult {
  std::string id;
  std::string symbol;
  std::string op_type;
  entities::OrderType order_type;
  entities::OrderSide side = entities::OrderSide::Buy;
  double price = 0;
  double size = 0;
  std::string funds;
  std::string deal_funds;
  std::string deal_size;
  std::string fee;
  std::string fee_currency;
  std::string stp;
  std::string stop;
  bool stop_triggered = false;
  std::string stop_price;
  entities::TimeInForce time_in_force = entities::TimeInForce::GTC;
  bool post_only = false;
  bool hidden = false;
  bool iceberg = false;
  std::string visible_size;
  std::uint64_t cancel_after = 0;
  std::string channel;
  std::optional<std::string> client_order_id;
  std::optional<std::string> remark;
  std::optional<std::string> tags;
  bool is_active = false;
  bool cancel_exist = false;
  std::uint64_t created_at = 0;  // KuCoin's creation time, Unix milliseconds
  std::string trade_type;
  bool operator==(const GetOrderResult&) const = default;
};

// One page of GET /api/v1/orders.
struct GetOrderResultData {
  std::uint64_t current_page = 0;
  std::uint64_t page_size = 0;
  std::uint64_t total_num = 0;
  std::uint64_t total_page = 0;
  common::ListedReply<GetOrderResult, zt_exchanges::kucoin::models::detail::OpenOrderKeys> items;
  bool operator==(const GetOrderResultData&) const = default;
};

[[nodiscard]] std::vector<entities::UnifiedOrder<GetOrderResult>> into_unified(GetOrderResultData page,
                                                                               entities::Exchange exchange);

// One order of POST /api/v1/orders/multi: accepted ("status" "success") or refused with "failMsg".
struct CreateBatchOrderResult {
  std::string symbol;
  entities::OrderType order_type;
  entities::OrderSide side = entities::OrderSide::Buy;
  double price = 0;
  double size = 0;
  std::string funds;
  std::string stp;
  std::string stop;
  std::string stop_price;
  entities::TimeInForce time_in_force = entities::TimeInForce::GTC;
  std::string cancel_after;
  std::string post_only;
  std::string hidden;
  std::string iceberge;
  std::string iceberg;
  std::string visible_size;
  std::string channel;
  std::string id;
  std::string status;
  std::string fail_msg;
  std::string client_order_id;
  bool operator==(const CreateBatchOrderResult&) const = default;
};

// The "data" of POST /api/v1/orders/multi: the list of entries, which KuCoin's "Place Bulk Orders" nests as
// {"data": [...]} and the route's older answer gives bare.
struct CreateBatchOrderReply {
  std::vector<CreateBatchOrderResult> list;
  bool operator==(const CreateBatchOrderReply&) const = default;
};

// The entries answered settled against the entries sent (`sent`, their ids): each by its "id" or "clientOid",
// accepted ("status" "success") or refused with its "failMsg" (or status), so a refused one is never reported as
// placed and one left out of the answer is not known.
[[nodiscard]] common::BatchOutcome<entities::UnifiedOrder<CreateBatchOrderResult>> into_outcome(
    const std::vector<common::EntryIds>& sent, std::vector<CreateBatchOrderResult> entries,
    entities::Exchange exchange);

// One account of GET /api/v1/accounts.
struct GetBalanceResult {
  std::string id;
  std::string currency;
  std::string account_type;
  double balance = 0;
  double available = 0;
  double holds = 0;
  bool operator==(const GetBalanceResult&) const = default;
};

[[nodiscard]] std::vector<entities::UnifiedBalance> into_unified(std::vector<GetBalanceResult> accounts,
                                                                 entities::Exchange exchange);
[[nodiscard]] entities::UnifiedBalance into_unified(const GetBalanceResult& account, entities::Exchange exchange);

// One price level of GET /api/v3/market/orderbook/level2: [price, size] as texts.
struct Level {
  double price = 0;
  double size = 0;
  bool operator==(const Level&) const = default;
};

struct OrderBookSnapshot {
  std::uint64_t sequence = 0;
  std::uint64_t time = 0;  // KuCoin's book time, Unix milliseconds; the unified book carries the local time
  std::vector<Level> bids;
  std::vector<Level> asks;
  bool operator==(const OrderBookSnapshot&) const = default;
};

// The book of `pair` as received now; fails only for a clock before 1970.
[[nodiscard]] zt_core::Result<entities::UnifiedOrderBook> into_unified(OrderBookSnapshot book,
                                                                       entities::Exchange exchange,
                                                                       entities::CurrencyPair pair);

void write_plain_decimal_or_null(const std::optional<double>& value, zt_core::json::Writer& w);

}  // namespace zt_exchanges::kucoin::spot::rest::models

namespace zt_exchanges::kucoin::spot::rest::models::detail {
namespace json = zt_core::json;
namespace de = zt_core::utils::deserializer;
template <class C>
constexpr auto f64(std::string_view name, double C::*member) {
  return json::field(name, member).read_with(de::string_or_float::deserialize);
}
// A batch entry's text member as KuCoin writes it: a text, null for one unset (read as ""), a boolean
// ("postOnly": false, read as "false") or a number ("cancelAfter": 0, read as "0") (API "Place Bulk Orders").
[[nodiscard]] json::Result<std::string> lenient_text(json::Node node);
template <class C>
constexpr auto text(std::string_view name, std::string C::*member) {
  return json::field(name, member).read_with(lenient_text);
}
}  // namespace zt_exchanges::kucoin::spot::rest::models::detail

template <>
struct zt_core::json::Describe<zt_exchanges::kucoin::spot::rest::models::SymbolInfoResult> {
  using R = zt_exchanges::kucoin::spot::rest::models::SymbolInfoResult;
  static constexpr std::string_view name = "SymbolInfoResult";
  static constexpr std::string_view named_by = "symbol";
  static constexpr std::tuple fields{
      field("symbol", &R::symbol),
      field("name", &R::name),
      field("base_currency", &R::base_currency).alias("baseCurrency"),
      field("quote_currency", &R::quote_currency).alias("quoteCurrency"),
      field("market", &R::market),
      zt_exchanges::kucoin::spot::rest::models::detail::f64("base_min_size", &R::base_min_size).alias("baseMinSize"),
      zt_exchanges::kucoin::spot::rest::models::detail::f64("quote_min_size", &R::quote_min_size).alias("quoteMinSize"),
      zt_exchanges::kucoin::spot::rest::models::detail::f64("base_max_size", &R::base_max_size).alias("baseMaxSize"),
      zt_exchanges::kucoin::spot::rest::models::detail::f64("quote_max_size", &R::quote_max_size).alias("quoteMaxSize"),
      zt_exchanges::kucoin::spot::rest::models::detail::f64("base_increment", &R::base_increment)
          .alias("baseIncrement"),
      zt_exchanges::kucoin::spot::rest::models::detail::f64("quote_increment", &R::quote_increment)
          .alias("quoteIncrement"),
      zt_exchanges::kucoin::spot::rest::models::detail::f64("price_increment", &R::price_increment)
          .alias("priceIncrement"),
      field("fee_currency", &R::fee_currency).alias("feeCurrency"),
      field("enable_trading", &R::enable_trading).alias("enableTrading"),
      field("is_margin_enabled", &R::is_margin_enabled).alias("isMarginEnabled"),
      field("price_limit_rate", &R::price_limit_rate).alias("priceLimitRate"),
      field("min_funds", &R::min_funds).alias("minFunds")};
};

template <>
struct zt_core::json::Describe<zt_exchanges::kucoin::spot::rest::models::CreateOrderResult> {
  using R = zt_exchanges::kucoin::spot::rest::models::CreateOrderResult;
  static constexpr std::string_view name = "CreateOrderResult";
  static constexpr std::tuple fields{
      field("order_id", &R::order_id).alias("orderId"),
      field("borrow_size", &R::borrow_size)
          .alias("borrowSize")
          .read_with(zt_core::utils::deserializer::string_or_float_opt::deserialize)
          .write_with(zt_exchanges::kucoin::spot::rest::models::write_plain_decimal_or_null)
          .default_if_missing(),
      field("loan_apply_id", &R::loan_apply_id).alias("loanApplyId")};
};

template <>
struct zt_core::json::Describe<zt_exchanges::kucoin::spot::rest::models::CancelOrderResult> {
  using R = zt_exchanges::kucoin::spot::rest::models::CancelOrderResult;
  static constexpr std::string_view name = "CancelOrderResult";
  static constexpr std::tuple fields{field("order_id", &R::order_id).alias("cancelledOrderIds"),
                                     field("client_order_id", &R::client_order_id).skip_if_none()};
};

template <>
struct zt_core::json::Describe<zt_exchanges::kucoin::spot::rest::models::ClientCancelOrderResult> {
  using R = zt_exchanges::kucoin::spot::rest::models::ClientCancelOrderResult;
  static constexpr std::string_view name = "ClientOrderIdCancelOrderResult";
  static constexpr std::tuple fields{field("order_id", &R::order_id).alias("cancelledOrderId"),
                                     field("client_order_id", &R::client_order_id).alias("clientOid")};
};

template <>
struct zt_core::json::Describe<zt_exchanges::kucoin::spot::rest::models::GetOrderResult> {
  using R = zt_exchanges::kucoin::spot::rest::models::GetOrderResult;
  static constexpr std::string_view name = "GetOrderResult";
  static constexpr std::tuple fields{
      field("id", &R::id),
      field("symbol", &R::symbol),
      field("op_type", &R::op_type).alias("opType"),
      field("order_type", &R::order_type).alias("type"),
      field("side", &R::side),
      zt_exchanges::kucoin::spot::rest::models::detail::f64("price", &R::price),
      zt_exchanges::kucoin::spot::rest::models::detail::f64("size", &R::size),
      field("funds", &R::funds),
      field("deal_funds", &R::deal_funds).alias("dealFunds"),
      field("deal_size", &R::deal_size).alias("dealSize"),
      field("fee", &R::fee),
      field("fee_currency", &R::fee_currency).alias("feeCurrency"),
      field("stp", &R::stp),
      field("stop", &R::stop),
      field("stop_triggered", &R::stop_triggered).alias("stopTriggered"),
      field("stop_price", &R::stop_price).alias("stopPrice"),
      field("time_in_force", &R::time_in_force).alias("timeInForce"),
      field("post_only", &R::post_only).alias("postOnly"),
      field("hidden", &R::hidden),
      field("iceberg", &R::iceberg),
      field("visible_size", &R::visible_size).alias("visibleSize"),
      field("cancel_after", &R::cancel_after).alias("cancelAfter"),
      field("channel", &R::channel),
      field("client_order_id", &R::client_order_id).alias("clientOid"),
      field("remark", &R::remark),
      field("tags", &R::tags),
      field("is_active", &R::is_active).alias("isActive"),
      field("cancel_exist", &R::cancel_exist).alias("cancelExist"),
      field("created_at", &R::created_at).alias("createdAt"),
      field("trade_type", &R::trade_type).alias("tradeType")};
};

template <>
struct zt_core::json::Describe<zt_exchanges::kucoin::spot::rest::models::GetOrderResultData> {
  using R = zt_exchanges::kucoin::spot::rest::models::GetOrderResultData;
  static constexpr std::string_view name = "GetOrderResultData";
  static constexpr auto fields = zt_exchanges::kucoin::models::detail::open_order_page_fields<R>();
};

template <>
struct zt_core::json::Describe<zt_exchanges::kucoin::spot::rest::models::CreateBatchOrderResult> {
  using R = zt_exchanges::kucoin::spot::rest::models::CreateBatchOrderResult;
  static constexpr std::string_view name = "CreateBatchOrderResult";
  static constexpr std::tuple fields{
      field("symbol", &R::symbol),
      field("order_type", &R::order_type).alias("type"),
      field("side", &R::side),
      zt_exchanges::kucoin::spot::rest::models::detail::f64("price", &R::price),
      zt_exchanges::kucoin::spot::rest::models::detail::f64("size", &R::size),
      zt_exchanges::kucoin::spot::rest::models::detail::text("funds", &R::funds),
      zt_exchanges::kucoin::spot::rest::models::detail::text("stp", &R::stp),
      zt_exchanges::kucoin::spot::rest::models::detail::text("stop", &R::stop),
      zt_exchanges::kucoin::spot::rest::models::detail::text("stop_price", &R::stop_price).alias("stopPrice"),
      field("time_in_force", &R::time_in_force).alias("timeInForce"),
      zt_exchanges::kucoin::spot::rest::models::detail::text("cancel_after", &R::cancel_after).alias("cancelAfter"),
      zt_exchanges::kucoin::spot::rest::models::detail::text("post_only", &R::post_only).alias("postOnly"),
      zt_exchanges::kucoin::spot::rest::models::detail::text("hidden", &R::hidden),
      zt_exchanges::kucoin::spot::rest::models::detail::text("iceberge", &R::iceberge),
      zt_exchanges::kucoin::spot::rest::models::detail::text("iceberg", &R::iceberg),
      zt_exchanges::kucoin::spot::rest::models::detail::text("visible_size", &R::visible_size).alias("visibleSize"),
      zt_exchanges::kucoin::spot::rest::models::detail::text("channel", &R::channel),
      field("id", &R::id),
      field("status", &R::status),
      zt_exchanges::kucoin::spot::rest::models::detail::text("fail_msg", &R::fail_msg).alias("failMsg"),
      field("client_order_id", &R::client_order_id).alias("clientOid")};
};

template <>
struct zt_core::json::Codec<zt_exchanges::kucoin::spot::rest::models::CreateBatchOrderReply> {
  static Result<zt_exchanges::kucoin::spot::rest::models::CreateBatchOrderReply> read(Node node);
  static void debug(const zt_exchanges::kucoin::spot::rest::models::CreateBatchOrderReply& value, std::string& out);
};

template <>
struct zt_core::json::Describe<zt_exchanges::kucoin::spot::rest::models::GetBalanceResult> {
  using R = zt_exchanges::kucoin::spot::rest::models::GetBalanceResult;
  static constexpr std::string_view name = "GetBalanceResult";
  static constexpr std::string_view named_by = "currency";
  static constexpr std::tuple fields{field("id", &R::id),
                                     field("currency", &R::currency),
                                     field("account_type", &R::account_type).alias("type"),
                                     zt_exchanges::kucoin::spot::rest::models::detail::f64("balance", &R::balance),
                                     zt_exchanges::kucoin::spot::rest::models::detail::f64("available", &R::available),
                                     zt_exchanges::kucoin::spot::rest::models::detail::f64("holds", &R::holds)};
};

template <>
struct zt_core::json::Describe<zt_exchanges::kucoin::spot::rest::models::Level> {
  using R = zt_exchanges::kucoin::spot::rest::models::Level;
  static constexpr std::string_view name = "Level";
  static constexpr std::tuple fields{
      field("price", &R::price).read_with(zt_core::utils::deserializer::de_str<double>),
      field("size", &R::size).read_with(zt_core::utils::deserializer::de_str<double>)};
};

template <>
struct zt_core::json::Describe<zt_exchanges::kucoin::spot::rest::models::OrderBookSnapshot> {
  using R = zt_exchanges::kucoin::spot::rest::models::OrderBookSnapshot;
  static constexpr std::string_view name = "OrderBookSnapshot";
  static constexpr std::tuple fields{
      field("sequence", &R::sequence).read_with(zt_core::utils::deserializer::string_or_u64::deserialize),
      field("time", &R::time), field("bids", &R::bids), field("asks", &R::asks)};
};

// The replies of Gate.io spot (API v4, /spot and /margin/cross) and their conversions to unified records, shared
// by the spot and the spot-margin markets (both trade the cross-margin account through the same resources):
// - the currency pair (`SymbolInfoResult`) of the pair list;
// - the order record, under the three names of the replies that carry it: `CreateOrderResult` (place, amend,
//   batch place), `CancelOrderResult` (cancel) and `GetOrderResult` (open orders);
// - one entry of a batch cancel (`CancelBatchOrderResult`) and of the cancel-all (`CancelAllEntry`), the
//   cross-margin account (`BalanceResultResponse`) and the order book (`OrderBookSnapshot`).
// The bodies are the bare records, without envelope. Every conversion names the market it stamps.
//
//   auto pairs = zt_core::json::from_str<std::vector<SymbolInfoResult>>(body);
//   auto order = into_unified(*record, Exchange::GateIoSpot, symbols);
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <utility>
#include <vector>

#include "zt_core/domain/exchanges/entities/balance.hpp"
#include "zt_core/domain/exchanges/entities/market.hpp"
#include "zt_core/domain/exchanges/entities/order.hpp"
#include "zt_core/domain/exchanges/entities/order_book.hpp"
#include "zt_core/domain/exchanges/entities/unified_order.hpp"
#include "zt_core/error.hpp"
#include "zt_core/json/model.hpp"
#include "zt_core/json/records.hpp"
#include "zt_exchanges/common/json_text.hpp"
#include "zt_exchanges/common/symbol_info.hpp"
#include "zt_exchanges/gateio/fields.hpp"

namespace zt_exchanges::gateio::spot::rest::models {

namespace entities = zt_core::domain::exchanges::entities;

// One currency pair as Gate.io lists it. The fee, the status and the start times are kept, never read: no pair
// is filtered by its status.
struct SymbolInfoResult {
  std::string id;  // BASE_QUOTE, "BTC_USDT"
  std::string base;
  std::string quote;
  std::string fee;
  std::optional<double> min_base_amount;   // smallest quantity, in base
  std::optional<double> min_quote_amount;  // smallest order value, in quote
  std::optional<double> max_base_amount;   // greatest quantity, in base; none when absent or null
  std::uint32_t amount_precision = 0;      // decimal places of quantities
  std::uint32_t precision = 0;             // decimal places of prices
  std::string trade_status;
  std::uint64_t sell_start = 0;
  std::uint64_t buy_start = 0;
  std::optional<double> max_quote_amount;  // greatest order value, in quote; none when absent or null
  bool operator==(const SymbolInfoResult&) const = default;
};

// The unified rules of one pair on `market`: the tick 10^-precision, the minimum quantity and order value (0 when
// absent), the greatest quantity "max_base_amount" and value "max_quote_amount" (none when absent).
// Never fails.
[[nodiscard]] entities::UnifiedSymbolInfo into_unified(const SymbolInfoResult& pair, entities::Exchange market);
// The pair's entry of the unified map: its unified record under base "_" quote (the base alone for an empty
// quote).
[[nodiscard]] zt_core::Result<std::pair<std::string, entities::UnifiedSymbolInfo>> unified_entry(
    const SymbolInfoResult& pair, entities::Exchange market);

// The three replies that carry one spot order; the same 26 fields under three names.
enum class OrderReply : std::uint8_t { Create, Cancel, Get };

template <OrderReply>
struct OrderRecord {
  std::string id;
  std::string text;  // the client order id, as placed
  std::string create_time;
  std::string update_time;
  std::uint64_t create_time_ms = 0;
  std::uint64_t update_time_ms = 0;
  std::string currency_pair;
  std::string status;
  entities::OrderType order_type;  // also read as "type"
  std::string account;
  entities::OrderSide side = entities::OrderSide::Buy;
  std::string iceberg;
  double amount = 0.0;  // base units; quote units for a market buy
  double price = 0.0;
  entities::TimeInForce time_in_force = entities::TimeInForce::GTC;
  std::string left;
  std::optional<double> filled_amount;  // base units filled; absent from older replies
  std::string filled_total;
  std::optional<std::string> avg_deal_price;
  std::string fee;
  std::string fee_currency;
  std::string point_fee;
  std::string gt_fee;
  bool gt_discount = false;
  std::string rebated_fee;
  std::string rebated_fee_currency;
  bool operator==(const OrderRecord&) const = default;
};

using CreateOrderResult = OrderRecord<OrderReply::Create>;
using CancelOrderResult = OrderRecord<OrderReply::Cancel>;
using GetOrderResult = OrderRecord<OrderReply::Get>;

// The unified order of `record` on `market`: the pair's symbol from `symbols`; the type from the time in force
// (GTC and post-only rest: Limit; the others take: Market). Gate.io counts a market buy in quote: its quantity
// is |amount| / price where the reply names a price, else the filled base amount (a market buy's reply carries
// price 0), else 0, never a figure that is not finite. A pair `symbols` lacks fails with "Cannot find symbol
// info for <pair> in exchange <market's text>".
template <OrderReply K>
[[nodiscard]] zt_core::Result<entities::UnifiedOrder<OrderRecord<K>>> into_unified(const OrderRecord<K>& record,
                                                                                 entities::Exchange market,
                                                                                 const common::SymbolInfoMap& symbols);

// One entry of the batch cancel reply: whether Gate.io cancelled the order, and its label and text if not.
struct CancelBatchOrderResult {
  std::string id;
  bool succeeded = false;
  std::string currency_pair;
  std::string text;     // the order's custom text, its client order id as placed; empty when absent or null
  std::string label;    // empty when absent or null
  std::string message;  // empty when absent or null
  std::string account;  // empty when absent or null
  bool operator==(const CancelBatchOrderResult&) const = default;
};

// The exchange id is the entry's "id", the client id its "text" without the "t-" placed in front; symbol from
// `symbols`; no side, type, price or quantity.
[[nodiscard]] zt_core::Result<entities::UnifiedOrder<CancelBatchOrderResult>> into_unified(
    const CancelBatchOrderResult& entry, entities::Exchange market, const common::SymbolInfoMap& symbols);

// One entry of the cancel-all's answer (DELETE /spot/orders, OrderCancel: the order as Gate.io left it, with
// "succeeded", and "label" and "message" where it did not cancel it). Only the members the client reads;
// "succeeded" is none when absent or null.
struct CancelAllEntry {
  std::string id;
  std::string currency_pair;
  std::optional<bool> succeeded;
  std::string label;    // empty when absent or null
  std::string message;  // empty when absent or null
  bool operator==(const CancelAllEntry&) const = default;
};

struct BalanceInfoResult {
  double available = 0.0;
  double freeze = 0.0;
  double borrowed = 0.0;
  double equity = 0.0;
  bool operator==(const BalanceInfoResult&) const = default;
};

// The cross-margin account (GET /api/v4/margin/cross/accounts).
struct BalanceResultResponse {
  bool account_is_locked = false;                     // also "locked"
  std::map<std::string, BalanceInfoResult> balances;  // by currency, a later duplicate wins
  double total_value = 0.0;                           // also "total"
  double borrowed_value = 0.0;                        // also "borrowed"
  double interest_value = 0.0;                        // also "interest"
  double risk_rate = 0.0;                             // also "risk"
  double total_initial_margin = 0.0;
  double total_margin_balance = 0.0;
  double total_maintenance_margin = 0.0;
  double total_initial_margin_rate = 0.0;
  double total_maintenance_margin_rate = 0.0;
  double total_available_margin = 0.0;
  bool operator==(const BalanceResultResponse&) const = default;
};

// One balance per currency, zero ones included: wallet = available + freeze, and the account-wide margins on
// each (margin balance = total_available_margin).
[[nodiscard]] std::vector<entities::UnifiedBalance> into_unified(BalanceResultResponse account,
                                                                 entities::Exchange market);

// One price level, [price, size] as texts.
struct Level {
  double price = 0.0;
  double size = 0.0;
  bool operator==(const Level&) const = default;
};

// GET /api/v4/spot/order_book with "with_id": the book's update id, its times and the levels.
struct OrderBookSnapshot {
  std::uint64_t id = 0;
  std::uint64_t current = 0;
  std::uint64_t update = 0;
  std::vector<Level> asks;
  std::vector<Level> bids;
  bool operator==(const OrderBookSnapshot&) const = default;
};

// The book of `pair` in the reply's level order, stamped with the local time; fails only for a clock before
// 1970.
[[nodiscard]] zt_core::Result<entities::UnifiedOrderBook> into_unified(const OrderBookSnapshot& book,
                                                                       entities::Exchange market,
                                                                       entities::CurrencyPair pair);

namespace detail {
inline constexpr std::string_view kOrderRecordNames[] = {"CreateOrderResult", "CancelOrderResult",
                                                         "GetOrderResult"};
}  // namespace detail

}  // namespace zt_exchanges::gateio::spot::rest::models


template <>
struct zt_core::json::Describe<zt_exchanges::gateio::spot::rest::models::SymbolInfoResult> {
  using R = zt_exchanges::gateio::spot::rest::models::SymbolInfoResult;
  static constexpr std::string_view name = "SymbolInfoResult";
  static constexpr std::string_view named_by = "id";
  static constexpr std::tuple fields{
      ZT_JSON_FIELD(R, id),
      ZT_JSON_FIELD(R, base),
      ZT_JSON_FIELD(R, quote),
      ZT_JSON_FIELD(R, fee),
      ZT_JSON_FIELD(R, min_base_amount)
          .read_with(zt_core::utils::deserializer::string_or_float_opt::deserialize)
          .default_if_missing(),
      ZT_JSON_FIELD(R, min_quote_amount)
          .read_with(zt_core::utils::deserializer::string_or_float_opt::deserialize)
          .default_if_missing(),
      ZT_JSON_FIELD(R, max_base_amount)
          .read_with(zt_core::utils::deserializer::string_or_float_opt::deserialize)
          .default_if_missing(),
      ZT_JSON_FIELD(R, amount_precision),
      ZT_JSON_FIELD(R, precision),
      ZT_JSON_FIELD(R, trade_status),
      ZT_JSON_FIELD(R, sell_start),
      ZT_JSON_FIELD(R, buy_start),
      ZT_JSON_FIELD(R, max_quote_amount)
          .read_with(zt_core::utils::deserializer::string_or_float_opt::deserialize)
          .default_if_missing()};
};

template <zt_exchanges::gateio::spot::rest::models::OrderReply K>
struct zt_core::json::Describe<zt_exchanges::gateio::spot::rest::models::OrderRecord<K>> {
  using R = zt_exchanges::gateio::spot::rest::models::OrderRecord<K>;
  static constexpr std::string_view name =
      zt_exchanges::gateio::spot::rest::models::detail::kOrderRecordNames[static_cast<std::size_t>(K)];
  static constexpr std::tuple fields{
      ZT_JSON_FIELD(R, id).read_with(zt_exchanges::common::id_text),
      ZT_JSON_FIELD(R, text),
      ZT_GATEIO_SPARE(R, create_time),
      ZT_GATEIO_SPARE(R, update_time),
      ZT_GATEIO_SPARE(R, create_time_ms),
      ZT_GATEIO_SPARE(R, update_time_ms),
      ZT_JSON_FIELD(R, currency_pair),
      ZT_GATEIO_SPARE(R, status),
      ZT_JSON_FIELD(R, order_type).alias("type"),
      ZT_GATEIO_SPARE(R, account),
      ZT_JSON_FIELD(R, side),
      ZT_GATEIO_SPARE(R, iceberg),
      ZT_GATEIO_NUMBER(R, amount).write_with(zt_exchanges::common::write_decimal_text),
      ZT_GATEIO_NUMBER(R, price).write_with(zt_exchanges::common::write_decimal_text),
      ZT_JSON_FIELD(R, time_in_force),
      ZT_GATEIO_SPARE(R, left),
      ZT_JSON_FIELD(R, filled_amount)
          .read_with(zt_core::utils::deserializer::string_or_float_opt::deserialize)
          .write_with(zt_core::utils::deserializer::string_or_float_opt::serialize)
          .default_if_missing()
          .skip_if_none(),
      ZT_GATEIO_SPARE(R, filled_total),
      ZT_GATEIO_SPARE(R, avg_deal_price),
      ZT_GATEIO_SPARE(R, fee),
      ZT_GATEIO_SPARE(R, fee_currency),
      ZT_GATEIO_SPARE(R, point_fee),
      ZT_GATEIO_SPARE(R, gt_fee),
      ZT_GATEIO_SPARE(R, gt_discount),
      ZT_GATEIO_SPARE(R, rebated_fee),
      ZT_GATEIO_SPARE(R, rebated_fee_currency)};
};

template <>
struct zt_core::json::Describe<zt_exchanges::gateio::spot::rest::models::CancelBatchOrderResult> {
  using R = zt_exchanges::gateio::spot::rest::models::CancelBatchOrderResult;
  static constexpr std::string_view name = "CancelBatchOrderResult";
  static constexpr std::tuple fields{ZT_JSON_FIELD(R, id),
                                     ZT_JSON_FIELD(R, succeeded),
                                     ZT_JSON_FIELD(R, currency_pair),
                                     ZT_GATEIO_TEXT(R, text),
                                     ZT_GATEIO_TEXT(R, label),
                                     ZT_GATEIO_TEXT(R, message),
                                     ZT_GATEIO_TEXT(R, account)};
};

template <>
struct zt_core::json::Describe<zt_exchanges::gateio::spot::rest::models::CancelAllEntry> {
  using R = zt_exchanges::gateio::spot::rest::models::CancelAllEntry;
  static constexpr std::string_view name = "CancelAllEntry";
  static constexpr std::tuple fields{ZT_JSON_FIELD(R, id), ZT_GATEIO_TEXT(R, currency_pair),
                                     ZT_JSON_FIELD(R, succeeded).default_if_missing(), ZT_GATEIO_TEXT(R, label),
                                     ZT_GATEIO_TEXT(R, message)};
};

template <>
struct zt_core::json::Describe<zt_exchanges::gateio::spot::rest::models::BalanceInfoResult> {
  using R = zt_exchanges::gateio::spot::rest::models::BalanceInfoResult;
  static constexpr std::string_view name = "BalanceInfoResult";
  static constexpr std::tuple fields{ZT_GATEIO_NUMBER(R, available), ZT_GATEIO_NUMBER(R, freeze),
                                     ZT_GATEIO_SPARE(R, borrowed), ZT_GATEIO_SPARE(R, equity)};
};

template <>
struct zt_core::json::Describe<zt_exchanges::gateio::spot::rest::models::BalanceResultResponse> {
  using R = zt_exchanges::gateio::spot::rest::models::BalanceResultResponse;
  static constexpr std::string_view name = "BalanceResultResponse";
  static constexpr std::tuple fields{ZT_GATEIO_SPARE(R, account_is_locked).alias("locked"),
                                     ZT_JSON_FIELD(R, balances),
                                     ZT_GATEIO_SPARE(R, total_value).alias("total"),
                                     ZT_GATEIO_SPARE(R, borrowed_value).alias("borrowed"),
                                     ZT_GATEIO_SPARE(R, interest_value).alias("interest"),
                                     ZT_GATEIO_SPARE(R, risk_rate).alias("risk"),
                                     ZT_GATEIO_NUMBER(R, total_initial_margin),
                                     ZT_GATEIO_SPARE(R, total_margin_balance),
                                     ZT_GATEIO_NUMBER(R, total_maintenance_margin),
                                     ZT_GATEIO_SPARE(R, total_initial_margin_rate),
                                     ZT_GATEIO_SPARE(R, total_maintenance_margin_rate),
                                     ZT_GATEIO_NUMBER(R, total_available_margin)};
};

template <>
struct zt_core::json::Describe<zt_exchanges::gateio::spot::rest::models::Level> {
  using R = zt_exchanges::gateio::spot::rest::models::Level;
  static constexpr std::string_view name = "Level";
  static constexpr std::tuple fields{ZT_JSON_FIELD(R, price).read_with(zt_core::utils::deserializer::de_str<double>),
                                     ZT_JSON_FIELD(R, size).read_with(zt_core::utils::deserializer::de_str<double>)};
};

template <>
struct zt_core::json::Describe<zt_exchanges::gateio::spot::rest::models::OrderBookSnapshot> {
  using R = zt_exchanges::gateio::spot::rest::models::OrderBookSnapshot;
  static constexpr std::string_view name = "OrderBookSnapshot";
  static constexpr std::tuple fields{ZT_JSON_FIELD(R, id), ZT_JSON_FIELD(R, current), ZT_JSON_FIELD(R, update),
                                     ZT_JSON_FIELD(R, asks), ZT_JSON_FIELD(R, bids)};
};


// The records of Paradigm's future-spread dashboard: the strategy catalogue of GET /v1/fs/strategies (kept in the
// instrument cache as written by these tables), the acknowledgements of placing, replacing and cancelling an
// order, the order list of GET /v1/fs/orders and a strategy's order book, with their conversions to unified
// records. Records read strictly: a missing, repeated or mistyped field fails the whole reply; prices and amounts
// of orders and books come only as decimal text inside JSON strings.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <tuple>
#include <vector>

#include "zt_core/json/records.hpp"
#include "zt_core/domain/exchanges/entities/exchange.hpp"
#include "zt_core/domain/exchanges/entities/market.hpp"
#include "zt_core/domain/exchanges/entities/order.hpp"
#include "zt_core/domain/exchanges/entities/order_book.hpp"
#include "zt_core/domain/exchanges/entities/order_request.hpp"
#include "zt_core/domain/exchanges/entities/unified_order.hpp"
#include "zt_core/json/model.hpp"
#include "zt_core/utils/deserializer.hpp"
#include "zt_exchanges/common/json_text.hpp"
#include "zt_exchanges/common/listed.hpp"
#include "zt_exchanges/common/symbol_info.hpp"

namespace zt_exchanges::paradigm::models {

namespace entities = zt_core::domain::exchanges::entities;

// ---- strategy catalogue ------------------------------------------------------------------------------------

// One leg of a strategy. Its minimums are texts, kept as Paradigm sent them.
struct Leg {
  std::string instrument_id;
  std::string instrument_name;
  std::string venue_instrument_name;
  std::string kind;
  std::string base_currency;
  std::string clearing_currency;
  std::string quote_currency;
  std::string settlement_currency;
  std::string min_tick_size;
  std::string min_order_size_decimal;
  std::string min_block_size_decimal;
  std::string margin_type;
  std::string state;
  std::int64_t expires_at = 0;
  std::uint64_t created_at = 0;
  std::string ratio;
  std::string side;
  std::uint64_t contract_size = 0;
  std::string product_code;
  bool operator==(const Leg&) const = default;
};

// One strategy: what orders trade, named by callers through `name` and by orders through `id`.
struct StrategiesResult {
  std::string id;
  std::string venue;
  std::string name;
  std::string state;
  std::string kind;
  std::string base_currency;
  std::string clearing_currency;
  std::string quote_currency;
  std::string settlement_currency;
  double min_tick_size = 0;
  double min_order_size_decimal = 0;
  double min_block_size_decimal = 0;
  std::uint64_t created_at = 0;
  std::int64_t expires_at = 0;
  std::uint64_t last_updated = 0;
  std::string margin_type;
  std::vector<Leg> legs;
  bool operator==(const StrategiesResult&) const = default;
};

// One page of the catalogue and, once every page is joined, the whole catalogue (cursors of the last page).
struct Strategies {
  std::optional<std::string> prev;
  std::optional<std::string> next;
  zt_core::json::Records<StrategiesResult> results;  // a strategy that does not read is left out
  bool operator==(const Strategies&) const = default;
};

// The strategy's trading rules: the pair of its first leg, the precisions of its tick and order minimum, its
// block minimum as minimum quantity. A strategy without legs, or whose tick or order minimum is not finite,
// has none: nullopt.
[[nodiscard]] std::optional<entities::UnifiedSymbolInfo> into_unified(const StrategiesResult& strategy,
                                                                      entities::Exchange exchange);
// Every strategy that has rules, by name (a later strategy of a name replaces an earlier one); those without
// are left out, with a warning naming them.
[[nodiscard]] common::SymbolInfoMap into_unified(const Strategies& catalogue, entities::Exchange exchange);
// The first strategy whose name is exactly `name`, or nullptr.
[[nodiscard]] const StrategiesResult* find_strategy(const Strategies& catalogue, std::string_view name);

// ---- order acknowledgements --------------------------------------------------------------------------------

struct CreateOrderResult {
  std::string id;
  std::string strategy_id;
  entities::OrderSide side = entities::OrderSide::Buy;
  double price = 0;
  double amount_decimal = 0;
  entities::TimeInForce time_in_force = entities::TimeInForce::GTC;
  std::uint64_t created_at = 0;
  entities::OrderType order_type;
  std::optional<std::string> label;
  std::string account_name;
  entities::OrderStatus state = entities::OrderStatus::Created;
  bool post_only = false;
  bool operator==(const CreateOrderResult&) const = default;
};

// As CreateOrderResult, with the type and the state kept as the texts Paradigm sent.
struct ReplaceOrderResult {
  std::string id;
  std::string strategy_id;
  entities::OrderSide side = entities::OrderSide::Buy;
  double price = 0;
  double amount_decimal = 0;
  entities::TimeInForce time_in_force = entities::TimeInForce::GTC;
  std::uint64_t created_at = 0;
  std::string order_type;
  std::string state;
  std::optional<std::string> label;
  std::string account_name;
  bool post_only = false;
  bool operator==(const ReplaceOrderResult&) const = default;
};

// Built by the cancel operation from the id it cancelled; Paradigm's reply to a cancel is not read.
struct CancelOrderResult {
  std::string order_id;
  std::string order_link_id;
  bool operator==(const CancelOrderResult&) const = default;
};

// Only the id comes from the reply; the rest is the request's.
[[nodiscard]] entities::UnifiedOrder<CreateOrderResult> into_unified(const CreateOrderResult& record,
                                                                     const entities::OrderRequest& request,
                                                                     entities::Exchange exchange);
// The id and the label (as client order id) from the reply; side, price, quantity and reduce-only from the request.
[[nodiscard]] entities::UnifiedOrder<ReplaceOrderResult> into_unified(const ReplaceOrderResult& record,
                                                                      const entities::ReplaceOrderRequest& request,
                                                                      entities::Exchange exchange);
[[nodiscard]] entities::UnifiedOrder<CancelOrderResult> cancel_into_unified(const CancelOrderResult& record,
                                                                            entities::Exchange exchange);

// ---- order list ------------------------------------------------------------------------------------------

struct OrderEvent {
  std::uint64_t datetime = 0;
  entities::OrderStatus state = entities::OrderStatus::Created;
  std::optional<std::string> reason;
  std::string description;
  bool operator==(const OrderEvent&) const = default;
};

struct OrderResult {
  std::string id;
  std::string strategy_id;
  entities::OrderStatus state = entities::OrderStatus::Created;
  entities::OrderSide side = entities::OrderSide::Buy;
  entities::OrderType order_type;
  entities::TimeInForce time_in_force = entities::TimeInForce::GTC;
  std::uint64_t created_at = 0;
  std::string venue;
  double amount_decimal = 0;
  double price = 0;
  std::optional<std::string> label;
  double pending_fill_amount_decimal = 0;
  double filled_amount_decimal = 0;
  double canceled_amount_decimal = 0;
  std::string account_name;
  bool post_only = false;
  std::vector<OrderEvent> events;
  bool operator==(const OrderResult&) const = default;
};

// The status of a listed order, read from its amounts as well as its state. Paradigm's "OPEN" order "still has
// available amount"; its "CLOSED" order "will be either canceled, pending clearing & settlement on the underlying
// venue or has already reached finality at clearing", told apart by the amounts. So a closed order with nothing
// cancelled is Filled (its fills pending clearing or cleared), one with nothing filled or pending fill is
// Cancelled, and one with both is PartiallyFilledCancelled; an open order with a filled amount is PartiallyFilled.
// Any other status stays as read.
[[nodiscard]] entities::OrderStatus settled_state(const OrderResult& order);

namespace detail {
// What names an order left out of the order list.
struct OrderKeys {
  static constexpr std::string_view kLogTarget = "zt_exchanges::paradigm::models";
  static constexpr std::string_view kIdKey = "id";
  static constexpr std::string_view kClientIdKey = "label";
  static constexpr std::string_view kSymbolKey = "strategy_id";
};
}  // namespace detail

// One page of the order list; once every page is joined, the whole list. Each order's state is settled_state; each
// order that did not read is named in `results.left_out`.
struct GetOrderResult {
  std::optional<std::string> prev;
  std::optional<std::string> next;
  common::ListedReply<OrderResult, detail::OrderKeys> results;
};

// One unified order per order, in list order: the label as client order id, the amount as quantity.
[[nodiscard]] std::vector<entities::UnifiedOrder<OrderResult>> into_unified(const GetOrderResult& page,
                                                                            entities::Exchange exchange);

// ---- order book --------------------------------------------------------------------------------------------

struct Level {
  entities::LevelAction action = entities::LevelAction::Update;
  double amount_decimal = 0;
  double price = 0;
  bool operator==(const Level&) const = default;
};

struct OrderBookSnapshot {
  std::uint64_t id = 0;
  std::uint64_t seq_id = 0;
  std::vector<Level> bids;
  std::vector<Level> asks;
};

// The book as Paradigm gave it, levels in its order, under the pair NOT/REQUIRED (a strategy has no pair of its
// own), with `id` as update id and the time of the conversion.
[[nodiscard]] entities::UnifiedOrderBook into_unified(const OrderBookSnapshot& snapshot, entities::Exchange exchange);

}  // namespace zt_exchanges::paradigm::models

namespace zt_exchanges::paradigm::models::detail {
// The numbers of orders and books: read only as decimal text in a JSON string, written as JSON numbers (null
// when not finite).
inline constexpr auto kDecimalText = &zt_core::utils::deserializer::de_str<double>;
// The "results" of an order page, each order with its settled_state: the core status reader alone would call every
// "CLOSED" order Filled, cancelled ones too. Read order by order: one that does not read is left out with a warning
// naming its id, its strategy and its field.
[[nodiscard]] zt_core::json::Result<common::ListedReply<OrderResult, OrderKeys>> read_orders(zt_core::json::Node node);
}  // namespace zt_exchanges::paradigm::models::detail

template <>
struct zt_core::json::Describe<zt_exchanges::paradigm::models::Leg> {
  using R = zt_exchanges::paradigm::models::Leg;
  static constexpr std::string_view name = "Leg";
  static constexpr std::tuple fields{
      ZT_JSON_FIELD(R, instrument_id, "instrumentId").alias("instrument_id"),
      ZT_JSON_FIELD(R, instrument_name, "instrumentName").alias("instrument_name"),
      ZT_JSON_FIELD(R, venue_instrument_name, "venueInstrumentName").alias("venue_instrument_name"),
      ZT_JSON_FIELD(R, kind),
      ZT_JSON_FIELD(R, base_currency, "baseCurrency").alias("base_currency"),
      ZT_JSON_FIELD(R, clearing_currency, "clearingCurrency").alias("clearing_currency"),
      ZT_JSON_FIELD(R, quote_currency, "quoteCurrency").alias("quote_currency"),
      ZT_JSON_FIELD(R, settlement_currency, "settlementCurrency").alias("settlement_currency"),
      ZT_JSON_FIELD(R, min_tick_size, "minTickSize").alias("min_tick_size"),
      ZT_JSON_FIELD(R, min_order_size_decimal, "minOrderSizeDecimal").alias("min_order_size_decimal"),
      ZT_JSON_FIELD(R, min_block_size_decimal, "minBlockSizeDecimal").alias("min_block_size_decimal"),
      ZT_JSON_FIELD(R, margin_type, "marginType").alias("margin_type"),
      ZT_JSON_FIELD(R, state),
      ZT_JSON_FIELD(R, expires_at, "expiresAt").alias("expires_at"),
      ZT_JSON_FIELD(R, created_at, "createdAt").alias("created_at"),
      ZT_JSON_FIELD(R, ratio),
      ZT_JSON_FIELD(R, side),
      ZT_JSON_FIELD(R, contract_size, "contractSize").alias("contract_size"),
      ZT_JSON_FIELD(R, product_code, "productCode").alias("product_code")};
};

template <>
struct zt_core::json::Describe<zt_exchanges::paradigm::models::StrategiesResult> {
  using R = zt_exchanges::paradigm::models::StrategiesResult;
  using N = zt_exchanges::common::TextNumber;
  static constexpr std::string_view name = "StrategiesResult";
  static constexpr std::string_view named_by = "name";
  static constexpr std::tuple fields{
      ZT_JSON_FIELD(R, id),
      ZT_JSON_FIELD(R, venue),
      ZT_JSON_FIELD(R, name),
      ZT_JSON_FIELD(R, state),
      ZT_JSON_FIELD(R, kind),
      ZT_JSON_FIELD(R, base_currency, "baseCurrency").alias("base_currency"),
      ZT_JSON_FIELD(R, clearing_currency, "clearingCurrency").alias("clearing_currency"),
      ZT_JSON_FIELD(R, quote_currency, "quoteCurrency").alias("quote_currency"),
      ZT_JSON_FIELD(R, settlement_currency, "settlementCurrency").alias("settlement_currency"),
      N::f64(ZT_JSON_FIELD(R, min_tick_size, "minTickSize").alias("min_tick_size")),
      N::f64(ZT_JSON_FIELD(R, min_order_size_decimal, "minOrderSizeDecimal").alias("min_order_size_decimal")),
      N::f64(ZT_JSON_FIELD(R, min_block_size_decimal, "minBlockSizeDecimal").alias("min_block_size_decimal")),
      ZT_JSON_FIELD(R, created_at, "createdAt").alias("created_at"),
      ZT_JSON_FIELD(R, expires_at, "expiresAt").alias("expires_at"),
      ZT_JSON_FIELD(R, last_updated, "lastUpdated").alias("last_updated"),
      ZT_JSON_FIELD(R, margin_type, "marginType").alias("margin_type"),
      ZT_JSON_FIELD(R, legs)};
};

template <>
struct zt_core::json::Describe<zt_exchanges::paradigm::models::Strategies> {
  using R = zt_exchanges::paradigm::models::Strategies;
  static constexpr std::string_view name = "Strategies";
  static constexpr std::tuple fields{ZT_JSON_FIELD(R, prev), ZT_JSON_FIELD(R, next), ZT_JSON_FIELD(R, results)};
};

template <>
struct zt_core::json::Describe<zt_exchanges::paradigm::models::CreateOrderResult> {
  using R = zt_exchanges::paradigm::models::CreateOrderResult;
  static constexpr std::string_view name = "CreateOrderResult";
  static constexpr std::tuple fields{
      ZT_JSON_FIELD(R, id),
      ZT_JSON_FIELD(R, strategy_id),
      ZT_JSON_FIELD(R, side),
      ZT_JSON_FIELD(R, price).read_with(zt_exchanges::paradigm::models::detail::kDecimalText),
      ZT_JSON_FIELD(R, amount_decimal).read_with(zt_exchanges::paradigm::models::detail::kDecimalText),
      ZT_JSON_FIELD(R, time_in_force),
      ZT_JSON_FIELD(R, created_at),
      ZT_JSON_FIELD(R, order_type).alias("type"),
      ZT_JSON_FIELD(R, label),
      ZT_JSON_FIELD(R, account_name),
      ZT_JSON_FIELD(R, state),
      ZT_JSON_FIELD(R, post_only)};
};

template <>
struct zt_core::json::Describe<zt_exchanges::paradigm::models::ReplaceOrderResult> {
  using R = zt_exchanges::paradigm::models::ReplaceOrderResult;
  static constexpr std::string_view name = "ReplaceOrderResult";
  static constexpr std::tuple fields{
      ZT_JSON_FIELD(R, id),
      ZT_JSON_FIELD(R, strategy_id),
      ZT_JSON_FIELD(R, side),
      ZT_JSON_FIELD(R, price).read_with(zt_exchanges::paradigm::models::detail::kDecimalText),
      ZT_JSON_FIELD(R, amount_decimal).read_with(zt_exchanges::paradigm::models::detail::kDecimalText),
      ZT_JSON_FIELD(R, time_in_force),
      ZT_JSON_FIELD(R, created_at),
      ZT_JSON_FIELD(R, order_type).alias("type"),
      ZT_JSON_FIELD(R, state),
      ZT_JSON_FIELD(R, label),
      ZT_JSON_FIELD(R, account_name),
      ZT_JSON_FIELD(R, post_only)};
};

template <>
struct zt_core::json::Describe<zt_exchanges::paradigm::models::CancelOrderResult> {
  using R = zt_exchanges::paradigm::models::CancelOrderResult;
  static constexpr std::string_view name = "CancelOrderResult";
  static constexpr std::tuple fields{ZT_JSON_FIELD(R, order_id, "orderId"),
                                     ZT_JSON_FIELD(R, order_link_id, "orderLinkId")};
};

template <>
struct zt_core::json::Describe<zt_exchanges::paradigm::models::OrderEvent> {
  using R = zt_exchanges::paradigm::models::OrderEvent;
  static constexpr std::string_view name = "OrderEvent";
  static constexpr std::tuple fields{ZT_JSON_FIELD(R, datetime), ZT_JSON_FIELD(R, state), ZT_JSON_FIELD(R, reason),
                                     ZT_JSON_FIELD(R, description)};
};

template <>
struct zt_core::json::Describe<zt_exchanges::paradigm::models::OrderResult> {
  using R = zt_exchanges::paradigm::models::OrderResult;
  static constexpr std::string_view name = "OrderResult";
  static constexpr std::tuple fields{
      ZT_JSON_FIELD(R, id),
      ZT_JSON_FIELD(R, strategy_id),
      ZT_JSON_FIELD(R, state),
      ZT_JSON_FIELD(R, side),
      ZT_JSON_FIELD(R, order_type).alias("type"),
      ZT_JSON_FIELD(R, time_in_force),
      ZT_JSON_FIELD(R, created_at),
      ZT_JSON_FIELD(R, venue),
      ZT_JSON_FIELD(R, amount_decimal).read_with(zt_exchanges::paradigm::models::detail::kDecimalText),
      ZT_JSON_FIELD(R, price).read_with(zt_exchanges::paradigm::models::detail::kDecimalText),
      ZT_JSON_FIELD(R, label),
      ZT_JSON_FIELD(R, pending_fill_amount_decimal).read_with(zt_exchanges::paradigm::models::detail::kDecimalText),
      ZT_JSON_FIELD(R, filled_amount_decimal).read_with(zt_exchanges::paradigm::models::detail::kDecimalText),
      ZT_JSON_FIELD(R, canceled_amount_decimal).read_with(zt_exchanges::paradigm::models::detail::kDecimalText),
      ZT_JSON_FIELD(R, account_name),
      ZT_JSON_FIELD(R, post_only),
      ZT_JSON_FIELD(R, events)};
};

template <>
struct zt_core::json::Describe<zt_exchanges::paradigm::models::GetOrderResult> {
  using R = zt_exchanges::paradigm::models::GetOrderResult;
  static constexpr std::string_view name = "GetOrderResult";
  static constexpr std::tuple fields{
      ZT_JSON_FIELD(R, prev), ZT_JSON_FIELD(R, next),
      ZT_JSON_FIELD(R, results).read_with(zt_exchanges::paradigm::models::detail::read_orders)};
};

template <>
struct zt_core::json::Describe<zt_exchanges::paradigm::models::Level> {
  using R = zt_exchanges::paradigm::models::Level;
  static constexpr std::string_view name = "Level";
  static constexpr std::tuple fields{
      ZT_JSON_FIELD(R, action).default_if_missing(),
      ZT_JSON_FIELD(R, amount_decimal).read_with(zt_exchanges::paradigm::models::detail::kDecimalText),
      ZT_JSON_FIELD(R, price).read_with(zt_exchanges::paradigm::models::detail::kDecimalText)};
};

template <>
struct zt_core::json::Describe<zt_exchanges::paradigm::models::OrderBookSnapshot> {
  using R = zt_exchanges::paradigm::models::OrderBookSnapshot;
  static constexpr std::string_view name = "OrderBookSnapshot";
  static constexpr std::tuple fields{
      ZT_JSON_FIELD(R, id).read_with(&zt_core::utils::deserializer::de_str<std::uint64_t>),
      ZT_JSON_FIELD(R, seq_id).alias("timestamp"), ZT_JSON_FIELD(R, bids), ZT_JSON_FIELD(R, asks)};
};

// What the Gate.io futures markets (USDT- and BTC-settled) share in their models: the conversion of an order
// record into a unified order, the writers of the decimal texts in the written records, one entry of a batch
// reply, which Gate.io answers entry by entry ("succeeded" false with a "label" for a refused order), the
// reply to a price-triggered order and that order as Gate.io lists and cancels it.
// Each market's models.hpp holds its own records and calls these.
//
//   auto order = gateio::futures::unified_order(record, exchange, symbols, Exchange::GateIoLinear, record.is_reduce_only);
//   auto reply = json::from_str<std::vector<BatchEntry<CreateOrderResult>>>(body);
#pragma once

#include <cmath>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <utility>

#include "zt_core/domain/exchanges/entities/exchange.hpp"
#include "zt_core/domain/exchanges/entities/order.hpp"
#include "zt_core/domain/exchanges/entities/position.hpp"
#include "zt_core/domain/exchanges/entities/unified_order.hpp"
#include "zt_core/error.hpp"
#include "zt_core/json/model.hpp"
#include "zt_core/json/writer.hpp"
#include "zt_core/utils/deserializer.hpp"
#include "zt_exchanges/common/json_text.hpp"
#include "zt_exchanges/common/symbol_info.hpp"
#include "zt_exchanges/common/takes.hpp"
#include "zt_exchanges/gateio/fields.hpp"

namespace zt_exchanges::gateio::futures {

namespace entities = zt_core::domain::exchanges::entities;

// What both futures markets take. A price-triggered order's "text" names its source (web, api, app), not an id
// of the caller's, so a stop carries none.
inline constexpr common::Takes kTakes{.order_types = {common::takes::Market, common::takes::Limit,
                                                      common::takes::LimitMaker, common::takes::StopMarket,
                                                      common::takes::StopLimit},
                                      .batch_order_types = common::OrderKinds{common::takes::Market,
                                                                              common::takes::Limit,
                                                                              common::takes::LimitMaker},
                                      .times_in_force = common::takes::kEveryTimeInForce,
                                      .post_only = true,
                                      .reduce_only = true,
                                      .client_id = common::ClientId::GateIo,
                                      .stop_client_id = common::ClientId::None,
                                      .cancel_client_id = common::ClientId::GateIo,
                                      .amends = common::takes::kPriceAndSize};

// "Cannot find symbol info for <contract> in exchange <exchange's text>".
[[nodiscard]] zt_core::Error missing_symbol(const std::string& contract, entities::Exchange exchange);

// The order type Gate.io's time in force stands for: GTC and post-only rest on the book (Limit), the others
// take liquidity (Market).
[[nodiscard]] entities::OrderType order_type_of(entities::TimeInForce tif) noexcept;

// Gate.io's time in force of an order it is sent ("tif" of futures and options, "time_in_force" of spot): a
// market order takes what it can at once ("ioc"); post-only, asked by the flag or the time in force, is "poc"
// (Gate.io knows no other spelling); the others are the request's in lower case.
[[nodiscard]] std::string time_in_force_of(const entities::OrderRequest& request);

// |size| contracts of `contract` in base units: |size| × its multiplier, in exact decimals, so orders, positions
// and placements share one unit. Fails for a figure without decimal form.
[[nodiscard]] zt_core::Result<double> quantity_of(double size, double multiplier, std::string_view contract);
// The same with the multiplier of the contract's unified record (`quanto_multiplier`); a record without one fails.
[[nodiscard]] zt_core::Result<double> quantity_of(double size, const entities::UnifiedSymbolInfo& info,
                                                  std::string_view contract);

// Buy for a positive size, Sell for a negative one; none for 0 or NaN (a close order of size 0 carries no side).
[[nodiscard]] std::optional<entities::OrderSide> side_of(double size) noexcept;
// The side a record tells by its size and its "auto_size" together: a dual-mode close of the whole position has
// size 0 and tells its side there ("close_long" sells, "close_short" buys, FuturesOrder); none where neither
// tells, or where the two disagree.
[[nodiscard]] std::optional<entities::OrderSide> side_of(double size, std::string_view auto_size) noexcept;

// The side of a position by its "mode" ("single" by the size's sign, "dual_long", "dual_short"), the REST list
// and the stream alike: a size of 0 is no position in any mode. Another mode fails with
// "Unknown position mode: <mode>".
[[nodiscard]] zt_core::Result<entities::PositionSide> position_side(std::string_view mode, double size);

// The unified order of a Gate.io futures order record (fields contract, id, text, size, price, tif, and where the
// record has it auto_size, which tells a whole close's side): the contract's symbol and multiplier come from
// `symbols`; a contract it lacks fails with missing_symbol(contract, exchange). The order's exchange is always
// `market`.
template <class Record>
[[nodiscard]] zt_core::Result<entities::UnifiedOrder<Record>> unified_order(const Record& record,
                                                                            entities::Exchange exchange,
                                                                            const common::SymbolInfoMap& symbols,
                                                                            entities::Exchange market,
                                                                            std::optional<bool> is_reduce_only) {
  const auto it = symbols.find(record.contract);
  if (it == symbols.end()) return std::unexpected(missing_symbol(record.contract, exchange));
  auto quantity = quantity_of(record.size, it->second, record.contract);
  if (!quantity) return zt_core::failed(quantity);
  entities::UnifiedOrder<Record> order;
  order.exchange_order_id = entities::ExchangeOrderId{std::to_string(record.id)};
  order.client_order_id = entities::ClientOrderId{common::gateio_client_id(record.text)};
  order.symbol = it->second.symbol.symbol("_");
  order.time_in_force = record.tif;
  if constexpr (requires { record.auto_size; })
    order.side = side_of(record.size, record.auto_size.value_or(std::string{}));
  else
    order.side = side_of(record.size);
  order.order_type = order_type_of(record.tif);
  order.exchange = market;
  order.price = record.price;
  order.quantity = *quantity;
  order.is_reduce_only = is_reduce_only;
  order.orig = record;
  return order;
}

// A JSON string of the shortest plain decimal ("2", "0.0000001", "inf"), or null when absent.
void write_optional_decimal_text(const std::optional<double>& value, zt_core::json::Writer& w);

// The reply to a price-triggered order (POST …/price_orders): the id of the order waiting on its trigger.
struct TriggerOrderReply {
  std::uint64_t id = 0;
  bool operator==(const TriggerOrderReply&) const = default;
};

// A price-triggered order as Gate.io lists and cancels it ("List all auto orders", "Cancel a price-triggered
// order", FuturesPriceTriggeredOrder): the order placed once it triggers ("initial": "size" in contracts,
// negative for a sell, 0 for one that closes the whole position; "price" 0 with "tif" "ioc" for a market order;
// "auto_size" "close_long" or "close_short" for a whole close in dual mode), its trigger ("rule" 1: price >=
// trigger, 2: price <= trigger) and, for a take-profit or stop-loss, the position it closes ("order_type", such
// as "close-short-position"). Only the members the client reads.
struct PriceOrderInitial {
  std::string contract;
  double size = 0.0;
  double price = 0.0;
  entities::TimeInForce tif = entities::TimeInForce::GTC;
  bool is_reduce_only = false;
  std::string text;
  std::string auto_size;  // empty when absent or null
  bool operator==(const PriceOrderInitial&) const = default;
};
struct PriceOrderTrigger {
  double price = 0.0;
  std::uint8_t rule = 0;
  bool operator==(const PriceOrderTrigger&) const = default;
};
struct PriceOrder {
  std::uint64_t id = 0;
  PriceOrderInitial initial;
  PriceOrderTrigger trigger;
  std::string status;
  std::string order_type;  // empty when absent or null
  bool operator==(const PriceOrder&) const = default;
};

// The side a price-triggered order trades on when it triggers, from what its record says: the sign of its size,
// its "order_type" (closing a long is a sell, closing a short a buy) and its "auto_size" alike. None where the
// record tells none (a whole close, size 0, that names no position) or where two of them disagree: such an order
// is never taken for either side.
[[nodiscard]] std::optional<entities::OrderSide> trigger_side(const PriceOrder& order) noexcept;

// The stop a price-triggered order is: StopLimit at a limit price, StopMarket at price 0, rising for rule 1 and
// falling for rule 2; a rule Gate.io does not document fails.
[[nodiscard]] zt_core::Result<entities::OrderType> stop_type_of(const PriceOrder& order);

// One entry of a batch reply: the order Gate.io placed, or the label (and explanation) of a refused one.
template <class T>
struct BatchEntry {
  std::optional<T> order;  // absent for a refused entry
  std::string label;
  std::string message;
  bool operator==(const BatchEntry&) const = default;
};

namespace detail {
// An entry whose "succeeded" is false, or that carries a "label" and no "id", is a refused order.
[[nodiscard]] bool is_refused_entry(zt_core::json::Node node);
// The refused entry's label and its "message" or "detail" text (each empty when absent or no text).
[[nodiscard]] std::pair<std::string, std::string> refusal_of(zt_core::json::Node node);
// A trigger's rule as a JSON integer or as text ("rule": "2", as Gate.io's current replies write it), 0 to 255.
[[nodiscard]] zt_core::json::Result<std::uint8_t> rule_of(zt_core::json::Node node);
}  // namespace detail

}  // namespace zt_exchanges::gateio::futures

template <>
struct zt_core::json::Describe<zt_exchanges::gateio::futures::TriggerOrderReply> {
  using R = zt_exchanges::gateio::futures::TriggerOrderReply;
  static constexpr std::string_view name = "TriggerOrderReply";
  // Gate.io's current replies write the id as text ("id": "2033851588807757824").
  static constexpr std::tuple fields{ZT_GATEIO_NUMBER(R, id)};
};

template <>
struct zt_core::json::Describe<zt_exchanges::gateio::futures::PriceOrderInitial> {
  using R = zt_exchanges::gateio::futures::PriceOrderInitial;
  static constexpr std::string_view name = "PriceOrderInitial";
  static constexpr std::tuple fields{
      ZT_JSON_FIELD(R, contract),
      ZT_GATEIO_NUMBER(R, size),
      ZT_GATEIO_NUMBER(R, price),
      ZT_JSON_FIELD(R, tif).default_if_missing(),
      ZT_JSON_FIELD(R, is_reduce_only).default_if_missing(),
      ZT_JSON_FIELD(R, text).default_if_missing(),
      ZT_GATEIO_TEXT(R, auto_size)};
};

template <>
struct zt_core::json::Describe<zt_exchanges::gateio::futures::PriceOrderTrigger> {
  using R = zt_exchanges::gateio::futures::PriceOrderTrigger;
  static constexpr std::string_view name = "PriceOrderTrigger";
  static constexpr std::tuple fields{ZT_GATEIO_NUMBER(R, price),
                                     ZT_JSON_FIELD(R, rule).read_with(zt_exchanges::gateio::futures::detail::rule_of)};
};

template <>
struct zt_core::json::Describe<zt_exchanges::gateio::futures::PriceOrder> {
  using R = zt_exchanges::gateio::futures::PriceOrder;
  static constexpr std::string_view name = "PriceOrder";
  static constexpr std::tuple fields{ZT_GATEIO_NUMBER(R, id), ZT_JSON_FIELD(R, initial), ZT_JSON_FIELD(R, trigger),
                                     ZT_GATEIO_SPARE(R, status), ZT_GATEIO_TEXT(R, order_type)};
};

template <class T>
struct zt_core::json::Codec<zt_exchanges::gateio::futures::BatchEntry<T>> {
  using Entry = zt_exchanges::gateio::futures::BatchEntry<T>;
  static Result<Entry> read(Node node) {
    Entry entry;
    if (zt_exchanges::gateio::futures::detail::is_refused_entry(node)) {
      std::tie(entry.label, entry.message) = zt_exchanges::gateio::futures::detail::refusal_of(node);
      return entry;
    }
    auto order = json::read<T>(node);
    if (!order) return std::unexpected(std::move(order.error()));
    entry.order = std::move(*order);
    return entry;
  }
  static void debug(const Entry& value, std::string& out) {
    if (value.order) {
      zt_core::text::debug_to(out, *value.order);
      return;
    }
    out += "Refused { label: ";
    zt_core::text::debug_to(out, value.label);
    out += ", message: ";
    zt_core::text::debug_to(out, value.message);
    out += " }";
  }
};

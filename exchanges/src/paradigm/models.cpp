// Conversions of the Paradigm records into unified records.
#include "zt_exchanges/paradigm/models.hpp"

#include <cmath>
#include <limits>

#include "zt_core/log.hpp"
#include "zt_core/utils/precision.hpp"
#include "zt_core/utils/time.hpp"
#include "zt_exchanges/common/listed.hpp"

namespace zt_exchanges::paradigm::models {

namespace {

constexpr std::string_view kLogTarget = "zt_exchanges::paradigm::models";
constexpr double kUnbounded = std::numeric_limits<double>::max();

std::optional<std::uint8_t> decimal_places(double value) {
  if (!std::isfinite(value)) return std::nullopt;
  auto places = zt_core::utils::precision::get_decimal_place(value);
  if (!places) return std::nullopt;
  return static_cast<std::uint8_t>(*places);
}

}  // namespace

std::optional<entities::UnifiedSymbolInfo> into_unified(const StrategiesResult& strategy, entities::Exchange exchange) {
  if (strategy.legs.empty()) return std::nullopt;
  // A least or a tick without an exact decimal (not finite) is no step a price or amount could be cut to.
  if (!decimal_places(strategy.min_order_size_decimal) || !decimal_places(strategy.min_tick_size)) return std::nullopt;
  const Leg& first = strategy.legs.front();
  entities::UnifiedSymbolInfo info;
  info.symbol = entities::CurrencyPair::make(first.base_currency, first.quote_currency);
  info.exchange = exchange;
  info.tick_size = strategy.min_tick_size;
  info.max_qty = kUnbounded;
  info.min_qty = strategy.min_block_size_decimal;
  info.max_amount = kUnbounded;
  info.min_amount = 0.0;  // none listed
  // An amount is a whole number of the strategy's least order size, the one quantity figure Paradigm lists for
  // its orders; the places of that least would let 15 through on a least of 10.
  info.qty_step = strategy.min_order_size_decimal;
  return info;
}

common::SymbolInfoMap into_unified(const Strategies& catalogue, entities::Exchange exchange) {
  common::SymbolInfoMap map;
  for (const StrategiesResult& strategy : catalogue.results.read) {
    auto info = into_unified(strategy, exchange);
    // One strategy Paradigm describes without a pair or with an unbounded tick must not hide every other one.
    if (!info) {
      ZT_LOG_WARN(kLogTarget, "Strategy {} ({}) has no trading rules: it has no legs or no finite minimums",
                  strategy.name, strategy.id);
      continue;
    }
    map.insert_or_assign(strategy.name, std::move(*info));
  }
  return map;
}

const StrategiesResult* find_strategy(const Strategies& catalogue, std::string_view name) {
  for (const StrategiesResult& strategy : catalogue.results.read)
    if (strategy.name == name) return &strategy;
  return nullptr;
}

entities::UnifiedOrder<CreateOrderResult> into_unified(const CreateOrderResult& record,
                                                       const entities::OrderRequest& request,
                                                       entities::Exchange exchange) {
  entities::UnifiedOrder<CreateOrderResult> order;
  order.exchange_order_id = entities::ExchangeOrderId{record.id};
  order.client_order_id = request.client_order_id.value_or(entities::ClientOrderId{});
  order.time_in_force = request.time_in_force;
  order.side = request.side;
  order.order_type = request.order_type;
  order.exchange = exchange;
  order.price = request.price;
  order.quantity = request.quantity;
  order.is_reduce_only = request.reduce_only;
  order.orig = record;
  return order;
}

entities::UnifiedOrder<ReplaceOrderResult> into_unified(const ReplaceOrderResult& record,
                                                        const entities::ReplaceOrderRequest& request,
                                                        entities::Exchange exchange) {
  entities::UnifiedOrder<ReplaceOrderResult> order;
  order.exchange_order_id = entities::ExchangeOrderId{record.id};
  order.client_order_id = entities::ClientOrderId{record.label.value_or("")};
  order.side = request.side;
  order.is_reduce_only = request.reduce_only;
  order.price = request.price;
  order.quantity = request.quantity;
  order.exchange = exchange;
  order.orig = record;
  return order;
}

entities::UnifiedOrder<CancelOrderResult> cancel_into_unified(const CancelOrderResult& record,
                                                              entities::Exchange exchange) {
  entities::UnifiedOrder<CancelOrderResult> order;
  order.exchange_order_id = entities::ExchangeOrderId{record.order_id};
  order.client_order_id = entities::ClientOrderId{record.order_link_id};
  order.exchange = exchange;
  order.orig = record;
  return order;
}

entities::OrderStatus settled_state(const OrderResult& order) {
  using entities::OrderStatus;
  const bool filled = order.filled_amount_decimal > 0;
  switch (order.state) {
    case OrderStatus::Filled:  // "CLOSED": what is left after the close is filled or awaits clearing
      if (!filled && !(order.pending_fill_amount_decimal > 0)) return OrderStatus::Cancelled;
      return order.canceled_amount_decimal > 0 ? OrderStatus::PartiallyFilledCancelled : OrderStatus::Filled;
    case OrderStatus::Created:  // "OPEN": an amount still pending fill may be one not yet matched
      return filled ? OrderStatus::PartiallyFilled : OrderStatus::Created;
    default: return order.state;
  }
}

zt_core::json::Result<common::ListedReply<OrderResult, detail::OrderKeys>> detail::read_orders(
    zt_core::json::Node node) {
  auto orders = common::read_listed<OrderResult, detail::OrderKeys>(node);
  if (!orders) return orders;
  for (OrderResult& order : orders->list) order.state = settled_state(order);
  return orders;
}

std::vector<entities::UnifiedOrder<OrderResult>> into_unified(const GetOrderResult& page,
                                                              entities::Exchange exchange) {
  std::vector<entities::UnifiedOrder<OrderResult>> orders;
  orders.reserve(page.results.list.size());
  for (const OrderResult& record : page.results.list) {
    entities::UnifiedOrder<OrderResult> order;
    order.exchange_order_id = entities::ExchangeOrderId{record.id};
    order.client_order_id = entities::ClientOrderId{record.label.value_or("")};
    order.time_in_force = record.time_in_force;
    order.side = record.side;
    order.order_type = record.order_type;
    order.exchange = exchange;
    order.price = record.price;
    order.quantity = record.amount_decimal;
    order.orig = record;
    orders.push_back(std::move(order));
  }
  return orders;
}

entities::UnifiedOrderBook into_unified(const OrderBookSnapshot& snapshot, entities::Exchange exchange) {
  const auto levels = [](const std::vector<Level>& side) {
    std::vector<entities::Level> out;
    out.reserve(side.size());
    for (const Level& level : side) out.push_back(entities::Level{level.price, level.amount_decimal});
    return out;
  };
  entities::UnifiedOrderBook book;
  book.update_id = snapshot.id;
  book.symbol = entities::CurrencyPair::make("NOT", "REQUIRED");
  book.bids = levels(snapshot.bids);
  book.asks = levels(snapshot.asks);
  // A clock before 1970 leaves the epoch rather than failing a book that read.
  if (auto now = zt_core::utils::time::get_current_nanoseconds(); now)
    book.time = zt_core::utils::time::DateTime{std::chrono::nanoseconds{static_cast<std::int64_t>(*now)}};
  book.exchange = exchange;
  return book;
}

}  // namespace zt_exchanges::paradigm::models

// The order-pool state machine of the simulated trader (see order_pool.hpp).
#include "kestrelia/trader/order_pool.hpp"

#include <algorithm>
#include <utility>
#include <variant>
#include <vector>

#include "internal/exact.hpp"
#include "zt_core/log.hpp"
#include "zt_core/text/debug.hpp"
#include "zt_core/text/float.hpp"

namespace kestrelia::trader {

namespace {

namespace os = strategy::order_state;
using zt_core::domain::exchanges::entities::OrderStatus;
using zt_core::domain::exchanges::entities::OrderTypeKind;
using zt_core::text::dbg;

bool is_opening(const strategy::OrderState& state) {
  return std::holds_alternative<os::OpenCreated>(state) || std::holds_alternative<os::OpenPartiallyFilled>(state) ||
         std::holds_alternative<os::OpenFilled>(state);
}

std::string_view state_name(const strategy::OrderState& state) {
  constexpr std::string_view kNames[] = {"OpenCreated",  "OpenPartiallyFilled",  "OpenFilled",
                                         "CloseCreated", "ClosePartiallyFilled", "CloseFilled"};
  return kNames[state.index()];
}

Result<double> reference_price(const UnifiedOrderUpdate& update, const MarketData& market) {
  switch (update.order_type.kind) {
    // A market order fills at the price its placement gave it: the last close, or where its hint met the candle.
    case OrderTypeKind::Market: return update.price > 0.0 ? update.price : market.last_price;
    case OrderTypeKind::StopMarket: return market.last_price;
    case OrderTypeKind::Limit:
    case OrderTypeKind::StopLimit: return update.price;
    default: return fail("The simulated trader does not take " + std::string{update.order_type.to_string()} + " orders");
  }
}

// The quantity the position of `side`'s opposite holds in hedge mode: a Buy reduces the short side, a Sell the long.
Result<double> hedge_side_quantity(const TradeHistory& history, OrderSide reduced_by) {
  auto condensed = history.condensed(true, DateTime{});
  if (!condensed) return std::unexpected(condensed.error());
  if (!condensed->has_value()) return 0.0;
  return (**condensed)[reduced_by == OrderSide::Buy ? 1 : 0].quantity;
}

std::unexpected<Error> insufficient(double value, double size, double price, double balance) {
  return fail("Insufficient available balance: the order's value " + zt_core::text::display_float(value) + " (" +
              zt_core::text::display_float(size) + " at " + zt_core::text::display_float(price) +
              ") exceeds the available balance " + zt_core::text::display_float(balance));
}

// Net mode: whether a new order closes, and whether what it opens beyond the position fits the balance. A
// reduce-only order needs a position of the other side to reduce: it never opens or grows one.
Result<bool> net_closing(const UnifiedOrderUpdate& update, double price, double balance, const TradeHistory& history) {
  std::optional<Trade> net;
  if (!history.empty()) {
    auto condensed = history.condensed(false, DateTime{});
    if (!condensed) return std::unexpected(condensed.error());
    // A flat position keeps the side it last had; an order against it opens, it does not close.
    if (condensed->has_value() && (**condensed)[0].quantity != 0.0) net = (**condensed)[0];
  }
  const bool against = net && net->side != update.side;
  if (update.is_reduce_only) {
    if (!against) return fail(std::string{kInvalidReduceOnly});
    return true;
  }
  if (!against) return false;
  // A reversing order opens the other side with what goes beyond the position: that part must fit the balance
  // as an opening order would, with what the closing part gives back.
  auto excess = internal::exact_difference(update.size, net->quantity);
  if (!excess) return std::unexpected(excess.error());
  if (*excess > 0.0) {
    const double available = balance + closing_credit(net->side, net->entry_price, price, net->quantity);
    if (*excess * price > available) return insufficient(*excess * price, *excess, price, available);
  }
  return true;
}

Result<> pool_new_order(TraderState& state, OrderPool& pool, const UnifiedOrderUpdate& update,
                        const MarketData& market, const TradeHistory& history) {
  auto price = reference_price(update, market);
  if (!price) return std::unexpected(price.error());
  double& balance = state.available_balances.back().value;

  bool closing = update.is_reduce_only;
  if (state.hedge_mode) {
    if (update.is_reduce_only) {
      // Without trades nothing can be reduced: condensing an empty history gives a quantity of 0.
      auto held = hedge_side_quantity(history, update.side);
      if (!held) return std::unexpected(held.error());
      if (*held == 0.0 || update.size > *held) return fail(std::string{kInvalidReduceOnly});
      ZT_LOG_INFO(kLocalTraderTarget, "INSERTED STOP ORDER @: {}", dbg(update.price));
    }
  } else {
    auto net = net_closing(update, *price, balance, history);
    if (!net) return std::unexpected(net.error());
    closing = *net;
  }

  OrderRequest param{.currency_pair = update.symbol,
                     .side = update.side,
                     .order_type = update.order_type,
                     .time_in_force = update.time_in_force,
                     .quantity = update.size,
                     .client_order_id = ClientOrderId{update.client_order_id},
                     .price = update.price,
                     .reduce_only = update.is_reduce_only,
                     .post_only = false,
                     .hedge_mode = update.is_hedge_mode,
                     .extra_params = std::nullopt};
  // An order exists from when it was placed, which may be later than its pair's candle: a pair without a row at
  // that time still stands at an earlier one.
  const DateTime created_at = std::max(market.current_time, update.order_time);
  // When the order was placed: the run's clock, never before its pair's latest close (a state whose clock no row
  // has moved). One placed while its pair's candle under way trades as it forms is placed inside that candle,
  // after the prices it has reached: it trades from the next candle on.
  DateTime placed_at = std::max(state.clock, market.closes_at);
  if (const auto under_way = state.forming.find(update.symbol); under_way != state.forming.end())
    placed_at = std::max(placed_at, under_way->second.closes_at);
  if (closing) {
    PooledOrder order{os::CloseCreated{std::move(param), created_at}};
    order.placed_at = placed_at;
    order.exchange_order_id = update.exchange_order_id;
    pool.try_emplace(update.client_order_id, std::move(order));
    return {};
  }
  const double value = *price * update.size;
  // As an exchange refuses an order its margin cannot pay for: a balance below zero would pay for nothing.
  if (value > balance) return insufficient(value, update.size, *price, balance);
  PooledOrder order{os::OpenCreated{std::move(param), created_at}};
  order.reserve_price = *price;
  order.placed_at = placed_at;
  order.exchange_order_id = update.exchange_order_id;
  balance -= value;
  pool.try_emplace(update.client_order_id, std::move(order));
  return {};
}

Result<> apply_fill(TraderState& state, PooledOrder& order, const std::string& id, const UnifiedOrderUpdate& update,
                    TradeHistory& history, const TradeSender& trade_tx) {
  if (order.is_filled()) return fail("Order " + id + " has already been filled");
  auto added = internal::exact_difference(update.filled_size, order.filled);
  if (!added) return std::unexpected(added.error());
  const bool opening = is_opening(order.state);
  const bool complete = update.remain_size == 0.0;
  const bool records = *added > 0.0;
  if (!records && !complete) return {};  // nothing new: an announcement or a repeated report

  strategy::OrderState previous = std::move(order.state);
  std::vector<Trade> trades;
  std::visit(
      [&](auto& s) {
        if constexpr (requires { s.trades; }) trades = std::move(s.trades);
      },
      previous);
  OrderRequest param = previous.associated_order_param();
  const DateTime created_at = previous.created_at();

  if (records) {
    if (param.order_type.kind == OrderTypeKind::Limit && !param.reduce_only)
      follow_active_order(state, id, update.remain_size);
    const Trade trade{*added, update.side, update.price, update.updated_time,
                      opening ? TradeType::Open : TradeType::Close};
    history.push_back(trade);
    trades.push_back(trade);
    order.filled = update.filled_size;
    order.last_fill_time = update.updated_time;
    if (!trade_tx.send(trade))
      ZT_LOG_ERROR(kLocalTraderTarget, "Failed to send trade updates: channel closed");
    ZT_LOG_DEBUG(kLocalTraderTarget, "[ORDER_POOL] Updated TradeHistory -> {}", dbg(state.trades));
  }

  if (complete) {
    if (opening)
      order.state = os::OpenFilled{std::move(param), created_at, std::move(trades)};
    else
      order.state = os::CloseFilled{std::move(param), created_at, std::move(trades)};
    ZT_LOG_INFO(kLocalTraderTarget, "[ORDER_POOL] Updated {} -> {} for {}", state_name(previous),
                state_name(order.state), id);
  } else if (opening) {
    order.state = os::OpenPartiallyFilled{std::move(param), created_at, std::move(trades)};
  } else {
    order.state = os::ClosePartiallyFilled{std::move(param), created_at, std::move(trades)};
  }
  return {};
}

}  // namespace

Result<UnifiedOrderUpdate> simulated_update(const TraderState& state, const OrderRequest& order,
                                            const std::string& exchange_order_id, DateTime order_time,
                                            DateTime updated_time, double filled, OrderStatus status) {
  if (!order.client_order_id) return fail("An order will always have a ClientOrderId");
  auto remaining = internal::exact_difference(order.quantity, filled);
  if (!remaining) return std::unexpected(remaining.error());
  return UnifiedOrderUpdate{.symbol = order.currency_pair,
                            .order_type = order.order_type,
                            .side = order.side,
                            .time_in_force = order.time_in_force,
                            .exchange_order_id = exchange_order_id,
                            .order_time = order_time,
                            .updated_time = updated_time,
                            .size = order.quantity,
                            .filled_size = filled,
                            .remain_size = *remaining,
                            .price = order.price,
                            .client_order_id = order.client_order_id->value,
                            .status = status,
                            .exchange = state.exchange,
                            .is_reduce_only = order.reduce_only,
                            .is_hedge_mode = order.hedge_mode};
}

double closing_credit(OrderSide position_side, double entry_price, double price, double quantity) {
  const double pnl = position_side == OrderSide::Buy ? quantity * price - entry_price * quantity
                                                     : entry_price * quantity - quantity * price;
  return entry_price * quantity + pnl;
}

Result<> handle_order_pool_update(TraderState& state, OrderPool& pool, const UnifiedOrderUpdate& update,
                                  const TradeSender& trade_tx) {
  const auto market = state.market.find(update.symbol);
  if (market == state.market.end())
    return fail("[ORDER_POOL] Unknown symbol " + update.symbol.to_string() + ": the trader has no market data for it");
  const auto history = state.trades.find(update.symbol);
  if (history == state.trades.end())
    return fail("[ORDER_POOL] Unknown symbol " + update.symbol.to_string() + ": the trader has no trades for it");
  if (state.available_balances.empty()) return fail("No available balance found, maybe the trader was not built");

  const auto pooled = pool.find(update.client_order_id);
  if (pooled == pool.end()) return pool_new_order(state, pool, update, market->second, history->second);
  return apply_fill(state, pooled->second, pooled->first, update, history->second, trade_tx);
}

void remove_completed_from_order_pool(OrderPool& pool) {
  for (auto it = pool.begin(); it != pool.end();) {
    if (!it->second.is_filled()) {
      ++it;
      continue;
    }
    ZT_LOG_INFO(kLocalTraderTarget, "[ORDER_POOL] Removed Filled order {} from order_pool.", it->first);
    it = pool.erase(it);
  }
}

void follow_active_order(TraderState& state, const std::string& id, double remaining) {
  if (!state.active_orders) return;
  state.active_orders->write([&](std::vector<ActiveOrder>& orders) {
    const auto entry = std::find_if(orders.begin(), orders.end(),
                                    [&](const ActiveOrder& order) { return order.client_order_id == id; });
    if (entry == orders.end()) return;
    if (remaining == 0.0)
      orders.erase(entry);
    else
      entry->params.quantity = remaining;
  });
}

double held_value(const PooledOrder& order) {
  if (order.reserve_price == 0.0) return 0.0;
  const double quantity = order.associated_order_param().quantity;
  auto unfilled = internal::exact_difference(quantity, order.filled);
  return order.reserve_price * (unfilled ? *unfilled : quantity - order.filled);
}

bool remove_pooled_order(TraderState& state, OrderPool& pool, StopOrderBook& stops, const std::string& id) {
  const auto pooled = pool.find(id);
  if (pooled == pool.end()) return false;
  const double refund = held_value(pooled->second);
  if (refund != 0.0 && !state.available_balances.empty()) state.available_balances.back().value += refund;
  for (auto key = stops.begin(); key != stops.end();) {
    std::erase_if(key->second, [&](const auto& resting) { return resting.first.value == id; });
    key = key->second.empty() ? stops.erase(key) : std::next(key);
  }
  const OrderRequest& placed = pooled->second.associated_order_param();
  if (placed.order_type.kind == OrderTypeKind::Limit && !placed.reduce_only) follow_active_order(state, id, 0.0);
  pool.erase(pooled);  // last: `id` may be the key of this very entry
  return true;
}

Result<bool> withdraw_pooled_order(TraderState& state, OrderPool& pool, StopOrderBook& stops, const std::string& id,
                                   DateTime at, const OrderUpdateSender& updates, OrderStatus ended) {
  const auto pooled = pool.find(id);
  if (pooled == pool.end() || pooled->second.is_filled()) return false;
  const PooledOrder& order = pooled->second;
  OrderRequest told = order.associated_order_param();
  told.client_order_id = ClientOrderId{id};  // the pool's key is the order's id
  auto update = simulated_update(state, told, order.exchange_order_id, order.created_at(),
                                 std::max(at, order.created_at()), order.filled,
                                 order.filled > 0.0 ? OrderStatus::PartiallyFilledCancelled : ended);
  if (!update) return std::unexpected(update.error());
  // It leaves the pool before it is told of, as a cancel's order has left it when its call returns.
  remove_pooled_order(state, pool, stops, id);
  if (!updates.send(std::move(*update))) return fail("channel closed");
  return true;
}

Result<std::size_t> withdraw_pooled_orders_if(LocalStates& local, const CurrencyPair& symbol, DateTime at,
                                              const OrderUpdateSender& updates,
                                              const std::function<bool(const PooledOrder&)>& pred) {
  const auto pool = local.order_pools.find(symbol);
  if (pool == local.order_pools.end()) return 0;
  StopOrderBook& stops = local.stop_orders[symbol];
  std::size_t withdrawn = 0;
  for (auto it = pool->second.begin(); it != pool->second.end();) {
    // Taken before the entry leaves: the pool's other iterators stay valid when one entry is erased.
    const auto current = it++;
    if (current->second.is_filled() || !pred(current->second)) continue;
    const std::string id = current->first;
    auto told = withdraw_pooled_order(local.state, pool->second, stops, id, at, updates);
    if (!told) return std::unexpected(told.error());
    withdrawn += *told ? 1 : 0;
  }
  return withdrawn;
}

}  // namespace kestrelia::trader

// The order-pool state machine of the simulated trader: pooling a new order as opening or closing (holding back
// the value of an opening one), recording each fill a report brings as a trade, and taking orders out of their
// pool again, with the value still held for what never filled given back.
//
//   auto applied = handle_order_pool_update(state, pool, report, trade_tx);  // new order, or a fill of a pooled one
//   remove_completed_from_order_pool(pool);                                // filled orders leave the pool
//   auto told = withdraw_pooled_order(state, pool, book, id, now, update_tx);  // leaves unfilled, told Cancelled
//   auto update = simulated_update(state, request, pooled.exchange_order_id, placed, now, filled);
#pragma once

#include <cstddef>
#include <functional>
#include <string>
#include <string_view>

#include "kestrelia/error.hpp"
#include "kestrelia/trader/local_states.hpp"
#include "kestrelia/trader/trader.hpp"

namespace kestrelia::trader {

inline constexpr std::string_view kLocalTraderTarget = "kestrelia::trader::local_trader";
inline constexpr std::string_view kInvalidReduceOnly = "Invalid reduce-only order. Order may increase position size";

// What the simulator tells of one of its orders, and the only place such an update is made: the order as its
// request stands (pair, type, side, time in force, size, price, reduce-only flag and its own hedge mode), under
// `exchange_order_id`, the id it was placed with, so that every update of an order carries the same one;
// `filled` of it filled and the exact difference left; placed at `order_time`, changed at `updated_time`. An
// error for a request without a client order id or sizes whose difference does not compute.
[[nodiscard]] Result<UnifiedOrderUpdate> simulated_update(
    const TraderState& state, const OrderRequest& order, const std::string& exchange_order_id, DateTime order_time,
    DateTime updated_time, double filled,
    zt_core::domain::exchanges::entities::OrderStatus status = zt_core::domain::exchanges::entities::OrderStatus::Created);

// Applies one update to the pool of its pair. An id the pool does not hold is a new order: a reduce-only order
// closes, and is refused with kInvalidReduceOnly unless there is a position for it to reduce (in hedge mode the
// side it reduces must hold at least its size; in net mode the position must be of the other side); in hedge mode
// any other order opens, in net mode it closes when it is against a non-zero position. An opening order holds
// its value (the pair's last price for market and stop-market orders, its own price otherwise, times its size)
// back from the last available balance, and is refused, pooling nothing, when that value exceeds the balance;
// so is a net-mode order whose part beyond the position it reverses costs more than the balance and what the
// closing part gives back. A pooled id is a fill report: whatever `filled_size` adds to what was recorded
// becomes one trade at the report's price (Open or Close by the order's family, stamped with `updated_time`),
// appended to the pair's history and the order's own trades and published on `trade_tx`; the balance is the
// execution pass's to settle. A `remain_size` of exactly 0 makes the order filled. The update's status is not
// read. Errors for a pair the state does not know, an order type the simulator does not take, an order the
// balance cannot pay for, a reduce-only order with nothing to reduce and an order that has already filled.
[[nodiscard]] Result<> handle_order_pool_update(TraderState& state, OrderPool& pool, const UnifiedOrderUpdate& update,
                                                const TradeSender& trade_tx);

// What closing `quantity` of a position of `position_side` entered at `entry_price` gives back at `price`: the
// entry value of that part and its profit or loss.
[[nodiscard]] double closing_credit(OrderSide position_side, double entry_price, double price, double quantity);

// Removes the filled orders, logging each at info level.
void remove_completed_from_order_pool(OrderPool& pool);

// Keeps the active-order list to the orders still resting: the entry of `id` follows its unfilled quantity
// `remaining` and leaves the list at 0 (filled, or taken out of its pool).
void follow_active_order(TraderState& state, const std::string& id, double remaining);

// The value `order` still holds back: its reserve price times its unfilled quantity.
[[nodiscard]] double held_value(const PooledOrder& order);

// Removes one pooled order, gives the value it still holds back to the last available balance and drops the
// stop-book entries resting under its id and its active-order entry. False when the pool does not hold `id`.
bool remove_pooled_order(TraderState& state, OrderPool& pool, StopOrderBook& stops, const std::string& id);

// Takes the unfilled order `id` out of its pool as remove_pooled_order does, and tells of it on `updates`: the
// trader ended it, not the strategy, which would otherwise hold it as open for ever (a live venue tells of a
// reduce-only order it takes back with its position). The update carries the order's sizes, its status `ended`
// when nothing of it had filled (Cancelled for an order withdrawn, Rejected for one refused as it came to fill) and
// PartiallyFilledCancelled otherwise, stamped `at` or the order's creation, whichever is later. False, telling
// nothing, when the pool does not hold `id` unfilled: an order leaves once, so it is told of once. An error when
// the update could not be sent; the order has left the pool all the same.
[[nodiscard]] Result<bool> withdraw_pooled_order(TraderState& state, OrderPool& pool, StopOrderBook& stops,
                                                 const std::string& id, DateTime at, const OrderUpdateSender& updates,
                                                 zt_core::domain::exchanges::entities::OrderStatus ended =
                                                     zt_core::domain::exchanges::entities::OrderStatus::Cancelled);

// The same for every unfilled order of `symbol` that `pred` selects, in pool order, each told as Cancelled (or
// PartiallyFilledCancelled); the number taken.
[[nodiscard]] Result<std::size_t> withdraw_pooled_orders_if(LocalStates& local, const CurrencyPair& symbol,
                                                            DateTime at, const OrderUpdateSender& updates,
                                                            const std::function<bool(const PooledOrder&)>& pred);

}  // namespace kestrelia::trader

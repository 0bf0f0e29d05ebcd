// The simulated trader's local states as the strategies and the statistics reach them: per pair an order pool
// (client order id to pooled order) and a stop-order book, the trader state and the backtest permutations.
#pragma once

#include <cmath>
#include <concepts>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "kestrelia/statistics.hpp"
#include "kestrelia/strategy/order_params.hpp"
#include "kestrelia/trader/state.hpp"
#include "kestrelia/utils/insertion_ordered_map.hpp"
#include "zt_core/domain/exchanges/entities/order_id.hpp"
#include "zt_core/domain/exchanges/entities/order_request.hpp"

namespace kestrelia::trader {

using zt_core::domain::exchanges::entities::ClientOrderId;
using zt_core::domain::exchanges::entities::OrderRequest;

// One simulated order in its pool: its life-cycle state, how much of it has filled, and the price at which its
// value was held back from the available balance when it was pooled (an opening order), so that whatever is
// removed unfilled gives that value back.
struct PooledOrder {
  strategy::OrderState state;
  double filled = 0.0;         // the quantity filled so far
  double reserve_price = 0.0;  // value held per unfilled unit; 0 when nothing is held (a closing order)
  // When the latest fill was stamped.
  std::optional<DateTime> last_fill_time;
  // The start of the candle of the latest fill: an order trades against a candle once, however often the pair's
  // orders are matched against it (each placement matches them again). Not part of the described form.
  std::optional<DateTime> traded_candle;
  // An entry's take-profit and stop-loss, placed by the trader as the entry fills and grown with each later fill
  // (the exits protect what has filled, never what has not), and the ids of the exits placed so far.
  std::optional<double> take_profit;
  std::optional<double> stop_loss;
  std::string take_profit_id;
  std::string stop_loss_id;
  // An exit's partner (its entry's other exit): what one of them fills, the other no longer has to protect.
  std::string sibling;
  // When the order was placed on the run's clock (or triggered, for a stop): it trades only on the prices of its
  // pair known to come after it. Not part of the described form.
  DateTime placed_at{};
  // The exchange order id it was placed with, which every later update of it carries. Not part of the described
  // form.
  std::string exchange_order_id;

  PooledOrder() = default;
  // A pool entry from a state alone: nothing filled, nothing held.
  template <class S>
    requires std::constructible_from<strategy::OrderState, S&&>
  PooledOrder(S&& initial) : state{std::forward<S>(initial)} {}  // NOLINT: converts, so pools take states directly

  const OrderRequest& associated_order_param() const { return state.associated_order_param(); }
  OrderRequest& associated_order_param() { return state.associated_order_param(); }
  DateTime created_at() const { return state.created_at(); }
  bool is_filled() const {
    return std::holds_alternative<strategy::order_state::OpenFilled>(state) ||
           std::holds_alternative<strategy::order_state::CloseFilled>(state);
  }

  bool operator==(const PooledOrder&) const = default;
};

// A pair's simulated orders by client order id, in the order they were pooled: orders that fill against the same
// candle fill in that order on every run.
using OrderPool = utils::InsertionOrderedMap<std::string, PooledOrder>;

// Where a stop order rests: the price when it was placed (or its own limit price) and its trigger price.
struct StopOrderKey {
  double entry_price = 0.0;
  double stop_price = 0.0;
};

// A total order on keys: numbers by value (0.0 and -0.0 alike), NaN after every number and equal to itself, so
// every key, NaN included, is usable and books iterate the same way on every run.
struct StopOrderKeyOrder {
  static bool less(double a, double b) noexcept {
    if (std::isnan(a)) return false;
    return std::isnan(b) || a < b;
  }
  bool operator()(const StopOrderKey& a, const StopOrderKey& b) const noexcept {
    if (less(a.entry_price, b.entry_price)) return true;
    if (less(b.entry_price, a.entry_price)) return false;
    return less(a.stop_price, b.stop_price);
  }
};

// A pair's resting stop orders: per key, the (client order id, request) pairs in the order they were added.
using StopOrderBook = std::map<StopOrderKey, std::vector<std::pair<ClientOrderId, OrderRequest>>, StopOrderKeyOrder>;

using OrderPools = std::map<CurrencyPair, OrderPool>;
using StopOrders = std::map<CurrencyPair, StopOrderBook>;

// Writable views of the simulated trader's four local states, in this order.
struct LocalStates {
  OrderPools& order_pools;
  StopOrders& stop_orders;
  TraderState& state;
  std::vector<statistics::Performance>& permutations;  // the first record is built with the trader
};

}  // namespace kestrelia::trader

template <>
struct zt_core::json::Describe<kestrelia::trader::StopOrderKey> {
  using T = kestrelia::trader::StopOrderKey;
  static constexpr std::string_view name = "StopOrderKey";
  static constexpr std::tuple fields{field("entry_price", &T::entry_price), field("stop_price", &T::stop_price)};
};

template <>
struct zt_core::json::Describe<kestrelia::trader::PooledOrder> {
  using T = kestrelia::trader::PooledOrder;
  static constexpr std::string_view name = "PooledOrder";
  static constexpr std::tuple fields{field("state", &T::state), field("filled", &T::filled),
                                     field("reserve_price", &T::reserve_price),
                                     field("last_fill_time", &T::last_fill_time),
                                     field("take_profit", &T::take_profit), field("stop_loss", &T::stop_loss),
                                     field("take_profit_id", &T::take_profit_id),
                                     field("stop_loss_id", &T::stop_loss_id), field("sibling", &T::sibling)};
};

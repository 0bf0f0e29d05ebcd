// Active orders: the non-reduce-only limit orders a trader follows for their take-profit and stop-loss, shared
// between the trader, the strategy's order helpers and the active-order tick task behind one lock.
//
//   state.active_orders->write([&](auto& orders) { orders.push_back(order); });  // never across an await
#pragma once

#include <memory>
#include <mutex>
#include <optional>
#include <shared_mutex>
#include <string>
#include <utility>
#include <vector>

#include "kestrelia/error.hpp"
#include "zt_core/domain/exchanges/entities/order.hpp"
#include "zt_core/json/describe.hpp"

namespace kestrelia::trader {

using zt_core::domain::exchanges::entities::OrderSide;

struct ActiveOrderParams {
  double quantity = 0.0;  // what is not filled yet
  std::optional<double> take_profit;
  std::optional<double> stop_loss;
  OrderSide side = OrderSide::Buy;

  bool operator==(const ActiveOrderParams&) const = default;
};

struct ActiveOrder {
  ActiveOrderParams params;
  std::string client_order_id;  // updates are matched to the entry byte for byte

  // Records that `remaining` is still unfilled and returns what was filled since the previous call (negative
  // when `remaining` exceeds the stored quantity; nothing clamps it). A remaining 0 returns the whole stored
  // quantity without arithmetic; otherwise the difference is exact decimal arithmetic, and an error only for a
  // quantity without a decimal form.
  [[nodiscard]] Result<double> update_filled_quantity(double remaining);

  bool operator==(const ActiveOrder&) const = default;
};

// The list behind its reader-writer lock. Access runs a callable under the lock, so the lock can never be held
// across a suspension point.
class ActiveOrderList {
 public:
  ActiveOrderList() = default;
  explicit ActiveOrderList(std::vector<ActiveOrder> orders) : orders_{std::move(orders)} {}

  template <class Fn>
  decltype(auto) write(Fn&& fn) {
    std::unique_lock lock{mutex_};
    return std::forward<Fn>(fn)(orders_);
  }
  template <class Fn>
  decltype(auto) read(Fn&& fn) const {
    std::shared_lock lock{mutex_};
    return std::forward<Fn>(fn)(std::as_const(orders_));
  }
  std::vector<ActiveOrder> snapshot() const {
    return read([](const std::vector<ActiveOrder>& orders) { return orders; });
  }

 private:
  mutable std::shared_mutex mutex_;
  std::vector<ActiveOrder> orders_;
};

using SharedActiveOrders = std::shared_ptr<ActiveOrderList>;

}  // namespace kestrelia::trader

template <>
struct zt_core::json::Describe<kestrelia::trader::ActiveOrderParams> {
  using T = kestrelia::trader::ActiveOrderParams;
  static constexpr std::string_view name = "ActiveOrderParams";
  static constexpr std::tuple fields{field("quantity", &T::quantity), field("take_profit", &T::take_profit),
                                     field("stop_loss", &T::stop_loss), field("side", &T::side)};
};

template <>
struct zt_core::json::Describe<kestrelia::trader::ActiveOrder> {
  using T = kestrelia::trader::ActiveOrder;
  static constexpr std::string_view name = "ActiveOrder";
  static constexpr std::tuple fields{field("params", &T::params), field("client_order_id", &T::client_order_id)};
};

// The shared list prints as its current contents.
template <>
struct zt_core::json::Codec<kestrelia::trader::SharedActiveOrders> {
  static void debug(const kestrelia::trader::SharedActiveOrders& list, std::string& out);
};

// The simulated trader's local states as the strategies and the statistics reach them: per pair an order pool
// (client order id to OrderState) and a stop-order book, the trader state and the backtest permutations.
#pragma once

#include <cmath>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "kestrelia/statistics.hpp"
#include "kestrelia/strategy/order_params.hpp"
#include "kestrelia/trader/state.hpp"
#include "zt_core/domain/exchanges/entities/order_id.hpp"
#include "zt_core/domain/exchanges/entities/order_request.hpp"

namespace kestrelia::trader {

using zt_core::domain::exchanges::entities::ClientOrderId;
using zt_core::domain::exchanges::entities::OrderRequest;

// A pair's simulated orders by client order id.
using OrderPool = std::map<std::string, strategy::OrderState>;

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

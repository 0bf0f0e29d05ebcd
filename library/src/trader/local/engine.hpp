// The simulated trader's matching engine, as plain synchronous steps over its local states: the order-update
// hand-off that placement runs and the execution pass that every candle row runs. Nothing here waits, so the
// per-row path costs no suspension and copies no channel end.
#pragma once

#include <optional>
#include <vector>

#include "kestrelia/error.hpp"
#include "kestrelia/trader/local_states.hpp"
#include "kestrelia/trader/trader.hpp"

namespace kestrelia::trader::local {

// The take-profit and stop-loss that travel with an entry: the trader places them as the entry fills.
struct EntryExits {
  std::optional<double> take_profit;
  std::optional<double> stop_loss;
};

// Checks the update's status, applies it to its pair's pool, publishes it and runs one execution pass of the
// pair, so that an order that can trade against the current candle has traded when this returns. A new order
// keeps `exits`, which are placed as far as it fills.
[[nodiscard]] Result<> hand_off(LocalStates& local, const OrderUpdateSender& order_updates, const TradeSender& trades,
                                const UnifiedOrderUpdate& update, const EntryExits& exits = {});

// One execution pass of `symbol` against its market snapshot: triggers the stop orders the snapshot reaches,
// fills market and limit orders in the order the candle reaches them (what its open crossed, then the stops,
// then the limits; pool order within each) up to what the candle's volume has left, settles closing fills into
// the available balance, reports each fill through the pool state machine and on `order_updates`, fits the
// reduce-only orders to what their position has left, and removes the orders that have filled.
[[nodiscard]] Result<> execute_orders(LocalStates& local, const CurrencyPair& symbol,
                                      const OrderUpdateSender& order_updates, const TradeSender& trades);

// When an order of the pair holding `market` is placed now: the latest candle of the run, whichever pair's, and
// never before the pair's own. Every order the simulated trader places or is given is stamped with it.
[[nodiscard]] DateTime run_time(const TraderState& state, const MarketData& market);

// One pair's parts of the local states, looked up once by the caller.
struct PairParts {
  const CurrencyPair& symbol;
  MarketData& market;  // its record of the volume filled against the row grows with each fill
  TradeHistory& history;
  OrderPool& pool;
  StopOrderBook& book;
};

// The same pass on parts already looked up: the per-row path finds each of them once.
[[nodiscard]] Result<> execute_orders(LocalStates& local, const PairParts& pair, const OrderUpdateSender& order_updates,
                                      const TradeSender& trades);

}  // namespace kestrelia::trader::local

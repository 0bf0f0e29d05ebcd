// The two event loops that end a run: a race of the stop signal, the data driver and one consumer per trader
// event stream (and, in the live loop, the copy-trade updates); a backtest's replay hands on the order updates
// and trades itself. The first branch to finish ends the loop and decides the run's outcome; the others are
// cancelled where they stand.
#pragma once

#include <memory>
#include <optional>

#include "callbacks.hpp"
#include "kestrelia/runtime/runtime.hpp"
#include "tasks.hpp"
#include "zt_core/sync/mutex.hpp"

namespace kestrelia::runtime::detail {

struct TraderStreams {
  trader::Receiver<UnifiedOrderUpdate> order_updates;
  trader::Receiver<trader::Trade> trades;
  trader::Receiver<trader::MarketUpdate> market_updates;
  trader::Receiver<std::vector<trader::ActiveOrder>> active_orders;
};

// The copy-trade updates of a Live run, and why its server stopped once it has.
struct CopyTradeFeed {
  trader::Receiver<server::CopyTradeUpdate> updates;
  std::shared_ptr<const ServerStopCause> stop_cause;
};

// The order updates and trades of a backtest's trader, which the replay hands to on_order_update and on_trade
// itself between its steps, in the order the trader published them: a backtest has no clock to race, so what a
// moment's candles caused reaches the strategy once they have all reached the trader and before the moment's
// callbacks, every run shows the same sequence, and however long the run, no channel holds more than one
// moment's events.
class TraderEvents {
 public:
  TraderEvents(trader::StepEvents events, RunCallbacks callbacks)
      : events_{std::move(events)}, callbacks_{std::move(callbacks)} {}

  // Whether anything was published since the last hand-over: a check that takes no lock, made at every step.
  bool waiting() const noexcept { return events_.order_updates.has_unread() || events_.trades.has_unread(); }
  // Hands on, one callback at a time, everything published so far and whatever the callbacks publish meanwhile,
  // until nothing is left. It ends the run as a consumer of the streams would: with a callback's error, or with
  // a channel that lagged (one step published more than it keeps) or closed.
  [[nodiscard]] asio::awaitable<Result<>> deliver();
  // The run's callbacks, which the replay calls through as well.
  const RunCallbacks& callbacks() const noexcept { return callbacks_; }
  // Whether what was published waits for the callbacks of a Paper run's moment under way (see PaperEvents).
  void hold_for_moment(bool held) noexcept { moment_ = held; }
  bool held_for_moment() const noexcept { return moment_; }

 private:
  trader::StepEvents events_;
  RunCallbacks callbacks_;
  bool moment_ = false;
};

// A Paper run's order updates and trades, handed on as a backtest hands them on: the live feed hands on what a
// moment's candles caused once every candle of the moment has reached the trader (once every candle topic due
// then has come, or its grace has passed), just before the moment's callbacks, and what a callback caused once it
// has returned, each step under the lock. Meanwhile the events are held for the moment: handed on after their own
// candle, a fill's callback would find the pairs still to come at the moment before. The event loop hands on,
// under the same lock, what the strategy's own tasks cause between the feed's steps, woken by `bell`, a receiver
// of the trader's order updates that only rings (every trade comes with an order update); while a moment holds
// the events, those wait behind the moment's, in the order they were made.
struct PaperEvents {
  PaperEvents(trader::StepEvents step_events, trader::Receiver<UnifiedOrderUpdate> bell, RunCallbacks callbacks)
      : events{std::move(step_events), std::move(callbacks)}, bell{std::move(bell)} {}

  zt_core::sync::Mutex<TraderEvents> events;
  trader::Receiver<UnifiedOrderUpdate> bell;
};

// The lock on a Paper run's events, held for one step; empty for any other run.
using HeldEvents = std::optional<zt_core::sync::Mutex<TraderEvents>::Guard>;
// Waits for the lock (nothing to wait for without `paper`); an error only when the wait was cancelled.
[[nodiscard]] asio::awaitable<Result<HeldEvents>> hold_events(const std::shared_ptr<PaperEvents>& paper);
// Hands on what was published so far, when `held` holds the lock and no moment holds the events.
[[nodiscard]] asio::awaitable<Result<>> hand_on(HeldEvents& held);

// Backtest: the stop signal, the replay (which hands on the order updates and trades) and the consumers of the
// market updates and active-order ticks, whose every element is logged and handed to its callback.
asio::awaitable<Result<>> backtest_event_loop(StopReceiver stop, asio::awaitable<Result<>> driver,
                                              trader::Receiver<trader::MarketUpdate> market_updates,
                                              trader::Receiver<std::vector<trader::ActiveOrder>> active_orders,
                                              const RunCallbacks& callbacks);

// Paper, Live and LiveTestnet (`config` tells which). In Live and LiveTestnet each order update first goes to
// the strategy's bookkeeping as a HandleOrderUpdate request. Without copy-trade updates that branch idles. With
// `paper`, the order updates and trades go through it (and the feed), not through `streams`.
asio::awaitable<Result<>> live_event_loop(StopReceiver stop, asio::awaitable<Result<>> driver, TraderStreams streams,
                                          const RunCallbacks& callbacks, const RuntimeConfig& config,
                                          std::optional<CopyTradeFeed> copy_trades,
                                          std::chrono::steady_clock::duration idle_period,
                                          std::shared_ptr<PaperEvents> paper = nullptr);

}  // namespace kestrelia::runtime::detail

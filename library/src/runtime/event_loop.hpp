// The two event loops that end a run: a race of the stop signal, the data driver and one consumer per trader
// event stream (and, in the live loop, the copy-trade updates). The first branch to finish ends the loop and
// decides the run's outcome; the others are cancelled where they stand.
#pragma once

#include <memory>
#include <optional>

#include "kestrelia/runtime/runtime.hpp"
#include "tasks.hpp"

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

// Backtest: every element is logged and handed to its callback.
asio::awaitable<Result<>> backtest_event_loop(StopReceiver stop, asio::awaitable<Result<>> driver,
                                              TraderStreams streams, const RuntimeHandler& handler,
                                              StrategyRequestFn request_fn);

// Paper, Live and LiveTestnet (`config` tells which). In Live and LiveTestnet each order update first goes to
// the strategy's bookkeeping as a HandleOrderUpdate request. Without copy-trade updates that branch idles.
asio::awaitable<Result<>> live_event_loop(StopReceiver stop, asio::awaitable<Result<>> driver, TraderStreams streams,
                                          const RuntimeHandler& handler, StrategyRequestFn request_fn,
                                          const RuntimeConfig& config,
                                          std::optional<CopyTradeFeed> copy_trades,
                                          std::chrono::steady_clock::duration idle_period);

}  // namespace kestrelia::runtime::detail

// The single task that owns the strategy (and so its trader) and serves the strategy-request bus.
#pragma once

#include <memory>

#include <boost/asio/strand.hpp>

#include "at_once_lane.hpp"
#include "kestrelia/runtime/runtime.hpp"
#include "serve_gate.hpp"

namespace kestrelia::runtime::detail {

// The handler's ends of the bus: the calls it serves, and the watchers' channels it shows them and their answers on.
struct HandlerChannels {
  CallReceiver calls;
  zt_core::sync::BroadcastSender<StrategyRequest> watched;
  zt_core::sync::BroadcastSender<StrategyResponse> responses;

  // The handler's ends of `channels`; it takes their call receiver.
  static HandlerChannels take(RuntimeChannels& channels) {
    return {std::move(channels.strategy_call_rx), channels.strategy_req_tx, channels.strategy_resp_tx};
  }
};

// Serves calls one at a time in the queue's order (see CallOrder), each once any caller's own serve before it has
// ended, until every sender of calls is gone; then it sends the shutdown signal once and ends. Runs detached: the
// call queue closing is what stops it. It runs on `strand`, or on a strand of its own; the second form lets no caller
// serve its own request. With a lane, the strategy is lent to it while the handler waits with nothing to take.
void spawn_request_handler(HandlerChannels channels, std::shared_ptr<ServeGate> gate,
                           zt_core::sync::mpsc::Sender<ShutdownSignal> shutdown, zt_core::Executor strand,
                           std::shared_ptr<AtOnceLane> lane = nullptr);
// The handler of one run of a runtime, over the strategy behind `gate`, which outlives the run: it serves the run's
// calls until the task returned is dropped or cancelled (the run's end) or every sender of its calls is gone, and
// leaves the strategy where it is, sending no shutdown signal.
[[nodiscard]] zt_core::Task spawn_run_handler(HandlerChannels channels, std::shared_ptr<ServeGate> gate,
                                              zt_core::Executor strand, std::shared_ptr<AtOnceLane> lane);
void spawn_request_handler(HandlerChannels channels, std::unique_ptr<strategy::StatefulStrategy> strategy,
                           zt_core::sync::mpsc::Sender<ShutdownSignal> shutdown);

}  // namespace kestrelia::runtime::detail

// The strategy-request handler task.
#include "request_handler.hpp"

#include "tasks.hpp"
#include "zt_core/log.hpp"
#include "zt_core/serial_executor.hpp"
#include "zt_core/runtime.hpp"

namespace kestrelia::runtime {

asio::awaitable<StrategyResponse> handle_strategy_request(StrategyRequest request,
                                                          strategy::StatefulStrategy& strategy) {
  return strategy::serve_request(strategy, std::move(request));
}

namespace detail {

namespace {

using zt_core::sync::RecvError;

asio::awaitable<void> serve_requests(zt_core::sync::BroadcastReceiver<StrategyRequest> requests,
                                     std::shared_ptr<ServeGate> gate,
                                     zt_core::sync::BroadcastSender<StrategyResponse> responses,
                                     zt_core::sync::mpsc::Sender<ShutdownSignal> shutdown,
                                     std::shared_ptr<AtOnceLane> lane, CountedTask) {
  // However the task ends (its frame may be dropped where it waits), the lane lets go of the strategy first.
  struct Withdraw {
    AtOnceLane* lane;
    ~Withdraw() {
      if (lane) lane->waiting(nullptr);
    }
  } withdraw{lane.get()};
  for (;;) {
    // A backtest never serves directly through the gate, so while the handler waits the strategy is free to lend.
    if (lane) lane->waiting(&gate->strategy());
    auto request = co_await requests.recv();
    if (lane) lane->took(request ? 1 : request.error().kind == RecvError::Kind::Lagged ? request.error().skipped : 0);
    if (request) {
      auto turn = co_await gate->turn_for_received();
      if (!turn) continue;  // cancelled: the next receive says so
      auto response = co_await handle_strategy_request(std::move(*request), gate->strategy());
      // Free before the answer goes out, so that a caller asking again at once may be served directly.
      turn->unlock();
      if (!responses.send(std::move(response)))
        ZT_LOG_ERROR(kLogTarget, "Failed sending strategy response: channel closed");
      continue;
    }
    switch (request.error().kind) {
      case RecvError::Kind::Lagged:
        // The skipped requests stay unanswered; their callers time out.
        gate->unqueued(request.error().skipped);
        ZT_LOG_WARN(kLogTarget, "Strategy request channel was lagged by {}", request.error().skipped);
        continue;
      case RecvError::Kind::Closed: {
        ZT_LOG_WARN(kLogTarget, "Strategy request channel closed, shutting down...");
        // Fails only when the runtime's receiver is gone, and then nobody is left to tell.
        (void)co_await shutdown.send(ShutdownSignal{});
        // The strategy and its trader go before the task stops counting, once a direct serve still running has
        // ended: every request function is gone, so no other can start.
        if (auto last = co_await gate->turn()) gate->drop_strategy();
        co_return;  // a closed channel has nothing more to deliver
      }
      case RecvError::Kind::Cancelled:
        // A direct serve still running keeps the gate, and with it the strategy, until it ends.
        if (auto turn = gate->try_turn()) gate->drop_strategy();
        co_return;
    }
  }
}

}  // namespace

void spawn_request_handler(zt_core::sync::BroadcastReceiver<StrategyRequest> requests, std::shared_ptr<ServeGate> gate,
                           zt_core::sync::BroadcastSender<StrategyResponse> responses,
                           zt_core::sync::mpsc::Sender<ShutdownSignal> shutdown, zt_core::Executor strand,
                           std::shared_ptr<AtOnceLane> lane) {
  zt_core::spawn(serve_requests(std::move(requests), std::move(gate), std::move(responses), std::move(shutdown),
                                std::move(lane), CountedTask{}),
                 "strategy-request-handler", std::move(strand))
      .detach();
}

void spawn_request_handler(zt_core::sync::BroadcastReceiver<StrategyRequest> requests,
                           std::unique_ptr<strategy::StatefulStrategy> strategy,
                           zt_core::sync::BroadcastSender<StrategyResponse> responses,
                           zt_core::sync::mpsc::Sender<ShutdownSignal> shutdown) {
  spawn_request_handler(std::move(requests), std::make_shared<ServeGate>(std::move(strategy), 0),
                        std::move(responses), std::move(shutdown), zt_core::make_strand(zt_core::runtime().executor()));
}

}  // namespace detail

}  // namespace kestrelia::runtime

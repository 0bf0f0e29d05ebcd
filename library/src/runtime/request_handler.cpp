// The strategy-request handler task.
#include "request_handler.hpp"

#include "tasks.hpp"
#include "zt_core/log.hpp"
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
                                     std::unique_ptr<strategy::StatefulStrategy> strategy,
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
    if (lane) lane->waiting(strategy.get());
    auto request = co_await requests.recv();
    if (lane) lane->took(request ? 1 : request.error().kind == RecvError::Kind::Lagged ? request.error().skipped : 0);
    if (request) {
      auto response = co_await handle_strategy_request(std::move(*request), *strategy);
      if (!responses.send(std::move(response)))
        ZT_LOG_ERROR(kLogTarget, "Failed sending strategy response: channel closed");
      continue;
    }
    switch (request.error().kind) {
      case RecvError::Kind::Lagged:
        // The skipped requests stay unanswered; their callers time out.
        ZT_LOG_WARN(kLogTarget, "Strategy request channel was lagged by {}", request.error().skipped);
        continue;
      case RecvError::Kind::Closed:
        ZT_LOG_WARN(kLogTarget, "Strategy request channel closed, shutting down...");
        // Fails only when the runtime's receiver is gone, and then nobody is left to tell.
        (void)co_await shutdown.send(ShutdownSignal{});
        strategy.reset();  // the strategy and its trader go before the task stops counting
        co_return;  // a closed channel has nothing more to deliver
      case RecvError::Kind::Cancelled:
        strategy.reset();
        co_return;
    }
  }
}

}  // namespace

void spawn_request_handler(zt_core::sync::BroadcastReceiver<StrategyRequest> requests,
                           std::unique_ptr<strategy::StatefulStrategy> strategy,
                           zt_core::sync::BroadcastSender<StrategyResponse> responses,
                           zt_core::sync::mpsc::Sender<ShutdownSignal> shutdown, asio::strand<zt_core::Executor> strand,
                           std::shared_ptr<AtOnceLane> lane) {
  zt_core::spawn(serve_requests(std::move(requests), std::move(strategy), std::move(responses), std::move(shutdown),
                                std::move(lane), CountedTask{}),
                 "strategy-request-handler", std::move(strand))
      .detach();
}

void spawn_request_handler(zt_core::sync::BroadcastReceiver<StrategyRequest> requests,
                           std::unique_ptr<strategy::StatefulStrategy> strategy,
                           zt_core::sync::BroadcastSender<StrategyResponse> responses,
                           zt_core::sync::mpsc::Sender<ShutdownSignal> shutdown) {
  spawn_request_handler(std::move(requests), std::move(strategy), std::move(responses), std::move(shutdown),
                        asio::make_strand(zt_core::runtime().executor()));
}

}  // namespace detail

}  // namespace kestrelia::runtime

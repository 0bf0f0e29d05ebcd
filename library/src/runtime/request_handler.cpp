// The strategy-request handler task.
#include "request_handler.hpp"

#include "tasks.hpp"
#include "zt_core/call_scope.hpp"
#include "zt_core/log.hpp"
#include "zt_core/serial_executor.hpp"
#include "zt_core/runtime.hpp"

namespace kestrelia::runtime {

asio::awaitable<StrategyResponse> handle_strategy_request(StrategyRequest request,
                                                          strategy::StatefulStrategy& strategy,
                                                          zt_core::CallLimit limit) {
  // A row, an order update, a price: nothing the exchange hears of, and served without a task of its own.
  if (request.effect() == strategy::Effect::None || limit.unlimited())
    return strategy::serve_request(strategy, std::move(request));
  return zt_core::under(std::move(limit), [&strategy, request = std::move(request)]() mutable {
    return strategy::serve_request(strategy, std::move(request));
  });
}

namespace detail {

namespace request_handler {

// Each watchers' channel has one receiver of the runtime's own, never read (what watchers subscribe from); a copy
// goes out only when somebody else holds one.
constexpr std::size_t kUnwatched = 1;

template <class T>
void show(const zt_core::sync::BroadcastSender<T>& watchers, const T& value) {
  if (watchers.receiver_count() > kUnwatched) (void)watchers.send(value);
}

// `shutdown`: the handler owns the strategy, and drops it as it ends; without one it serves a run, and leaves the
// strategy to the runtime's next run.
asio::awaitable<void> serve_requests(HandlerChannels channels, std::shared_ptr<ServeGate> gate,
                                     std::optional<zt_core::sync::mpsc::Sender<ShutdownSignal>> shutdown,
                                     std::shared_ptr<AtOnceLane> lane, CountedTask) {
  // However the task ends (its frame may be dropped where it waits), the lane lets go of the strategy first.
  struct TakeBack {
    AtOnceLane* lane;
    ~TakeBack() {
      if (lane) lane->take_back();
    }
  } take_back{lane.get()};
  for (;;) {
    // A backtest never lets a caller serve its own request, so while the handler waits the strategy is free to lend.
    if (lane) lane->lend(&gate->strategy());
    auto ready = co_await channels.calls.ready();
    if (lane) lane->take_back();
    if (!ready && ready.error() == CallReceiver::Ended::Closed) {
      if (!shutdown) co_return;  // a run's: its end is no shutdown
      ZT_LOG_WARN(kLogTarget, "Strategy request channel closed, shutting down...");
      // Fails only when the runtime's receiver is gone, and then nobody is left to tell.
      (void)co_await shutdown->send(ShutdownSignal{});
      // The strategy and its trader go before the task stops counting, once a caller's serve still running has
      // ended: every request function is gone, so no other can start.
      if (auto last = co_await gate->turn()) gate->drop_strategy();
      co_return;  // a closed queue has nothing more to deliver
    }
    // The call is taken only once the turn is held (a caller may still be serving its own): until then it still
    // waits in the queue, so no caller overtakes it, and its own caller may still take it back unsent.
    std::optional<ServeGate::Turn> turn;
    if (ready) turn = co_await gate->turn();
    if (!turn) {
      // Cancelled. A caller's serve still running keeps the gate, and with it the strategy, until it ends; the
      // calls still queued go with the queue, and their callers hear they went unanswered.
      if (!shutdown) co_return;
      if (auto last = gate->try_turn()) gate->drop_strategy();
      co_return;
    }
    auto call = channels.calls.try_take();
    if (!call) continue;  // taken back, or dropped when the run stopped
    // Shown as it is taken, and answered before the next is shown: a watcher reading requests in order finds
    // the answers of all before each one already given.
    show(channels.watched, call->request);
    auto response = co_await handle_strategy_request(std::move(call->request), gate->strategy(), call->limit);
    // Served: no longer counted ahead of the calls still waiting, and the turn is free before the answer goes
    // out, so that a caller asking again at once may serve its own request.
    { auto served = std::move(call->in_service); }
    turn->unlock();
    show(channels.responses, response);
    (void)call->reply.send(std::move(response));  // fails only when the caller stopped waiting
  }
}

}  // namespace request_handler

void spawn_request_handler(HandlerChannels channels, std::shared_ptr<ServeGate> gate,
                           zt_core::sync::mpsc::Sender<ShutdownSignal> shutdown, zt_core::Executor strand,
                           std::shared_ptr<AtOnceLane> lane) {
  zt_core::spawn(request_handler::serve_requests(std::move(channels), std::move(gate), std::move(shutdown),
                                                 std::move(lane), CountedTask{}),
                 "strategy-request-handler", std::move(strand))
      .detach();
}

zt_core::Task spawn_run_handler(HandlerChannels channels, std::shared_ptr<ServeGate> gate, zt_core::Executor strand,
                                std::shared_ptr<AtOnceLane> lane) {
  return zt_core::spawn(request_handler::serve_requests(std::move(channels), std::move(gate), std::nullopt,
                                                        std::move(lane), CountedTask{}),
                        "strategy-request-handler", std::move(strand));
}

void spawn_request_handler(HandlerChannels channels, std::unique_ptr<strategy::StatefulStrategy> strategy,
                           zt_core::sync::mpsc::Sender<ShutdownSignal> shutdown) {
  spawn_request_handler(std::move(channels), std::make_shared<ServeGate>(std::move(strategy), 0), std::move(shutdown),
                        zt_core::make_strand(zt_core::runtime().executor()));
}

}  // namespace detail

}  // namespace kestrelia::runtime

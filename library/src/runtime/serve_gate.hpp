// The strategy of a run and the turn to serve it. The request handler serves what comes through the call queue;
// a caller may serve its own request on its own strand instead when the handler is idle, no call waits ahead of
// it and nobody watches the requests: a candle and the order it triggers then skip the queue's hand-overs to the
// handler's strand and back. Either way one serve at a time holds the turn, in the order requests were made.
#pragma once

#include <cstddef>
#include <memory>
#include <optional>

#include "kestrelia/runtime/channels.hpp"
#include "kestrelia/strategy/strategy.hpp"
#include "zt_core/asio.hpp"
#include "zt_core/sync/mutex.hpp"

namespace kestrelia::runtime::detail {

class ServeGate {
 public:
  using Turn = zt_core::sync::AsyncMutex::Guard;

  // `direct_receivers`: how many receivers the watchers' request channel has when nobody watches (the runtime's
  // own); a further one (the copy-trade server's) must see every request, so requests then all go through the
  // queue, whose handler shows them to it. 0: no caller ever serves its own request.
  ServeGate(std::unique_ptr<strategy::StatefulStrategy> strategy, std::size_t direct_receivers);

  // Whether a caller might serve its own request now that the watchers' channel has `receivers`: else the request
  // goes through the queue whatever the handler does.
  bool callers_may_serve(std::size_t receivers) const noexcept {
    return direct_receivers_ != 0 && receivers <= direct_receivers_;
  }

  // The turn for a caller to serve its own request, or nullopt: callers may serve (`receivers` is the request
  // channel's receiver count now), no call waits in `calls` and the turn is free. The handler takes a call only
  // with the turn held, so a call still waiting for it keeps a caller from overtaking it.
  std::optional<Turn> try_caller_turn(std::size_t receivers, const CallSender& calls);

  // Answers in this call a request that never waits (strategy::serve_request_now), when a caller's turn is free;
  // nothing, with nothing done, otherwise.
  std::optional<strategy::StrategyResponse> answer_in_call(std::size_t receivers, const CallSender& calls,
                                                           strategy::StrategyRequest& request);

  // The handler's turn, to serve the call it takes next, or to drop the strategy; nullopt when cancelled.
  asio::awaitable<std::optional<Turn>> turn() { return turn_.lock(); }
  std::optional<Turn> try_turn() { return turn_.try_lock(); }

  // Only under a turn, and never after drop_strategy() (no caller's turn is given then).
  strategy::StatefulStrategy& strategy() noexcept { return *strategy_; }
  // Under a turn: the strategy and its trader go now.
  void drop_strategy() noexcept { strategy_.reset(); }

 private:
  std::unique_ptr<strategy::StatefulStrategy> strategy_;
  const std::size_t direct_receivers_;
  zt_core::sync::AsyncMutex turn_;
};

}  // namespace kestrelia::runtime::detail

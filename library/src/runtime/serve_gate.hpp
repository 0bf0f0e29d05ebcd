// The strategy of a run and the turn to serve it. The request handler serves what comes through the call queue;
// a caller may serve its own request on its own strand instead when the handler is idle, nothing is queued ahead
// of it and nobody watches the requests: a candle and the order it triggers then skip the queue's hand-overs
// to the handler's strand and back. Either way one serve at a time holds the turn, in the order requests were made.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>

#include "kestrelia/strategy/strategy.hpp"
#include "zt_core/asio.hpp"
#include "zt_core/sync/mutex.hpp"

namespace kestrelia::runtime::detail {

class ServeGate {
 public:
  using Turn = zt_core::sync::AsyncMutex::Guard;

  // `direct_receivers`: how many receivers the watchers' request channel has when nobody watches (the runtime's
  // own); a further one (the copy-trade server's) must see every request, so requests then all go through the
  // queue, whose handler shows them to it. 0: never serve directly.
  ServeGate(std::unique_ptr<strategy::StatefulStrategy> strategy, std::size_t direct_receivers);

  // Whether a request might be served directly now that the watchers' channel has `receivers`: else it goes
  // through the queue whatever the handler does.
  bool may_serve_directly(std::size_t receivers) const noexcept {
    return direct_receivers_ != 0 && receivers <= direct_receivers_;
  }

  // The queue's side. queued() before a request goes into the queue; unqueued() for each one that did not go
  // (the handler is gone, the run stopped) or was taken back or dropped before the handler took it; took() when
  // the handler takes one, its turn held: until then a caller that finds the turn free still sees the request
  // queued and sends its own after it rather than overtaking it.
  void queued() noexcept { queued_.fetch_add(1, std::memory_order_acq_rel); }
  void unqueued(std::uint64_t count = 1) noexcept { queued_.fetch_sub(count, std::memory_order_acq_rel); }
  void took() noexcept { unqueued(); }

  // A turn to serve a request at once, or nullopt: `receivers` is the request channel's receiver count now.
  std::optional<Turn> try_direct(std::size_t receivers);

  // Serves a request that never waits (strategy::serve_request_now) in this call, when a direct turn is free;
  // nothing, with nothing done, otherwise.
  std::optional<strategy::StrategyResponse> serve_now(std::size_t receivers, strategy::StrategyRequest& request);

  // The handler's turn, to serve the call it takes next, or to drop the strategy; nullopt when cancelled.
  asio::awaitable<std::optional<Turn>> turn() { return turn_.lock(); }
  std::optional<Turn> try_turn() { return turn_.try_lock(); }

  // Only under a turn, and never after drop_strategy() (no direct turn is given then).
  strategy::StatefulStrategy& strategy() noexcept { return *strategy_; }
  // Under a turn: the strategy and its trader go now.
  void drop_strategy() noexcept { strategy_.reset(); }

 private:
  std::unique_ptr<strategy::StatefulStrategy> strategy_;
  const std::size_t direct_receivers_;
  // Requests placed in the queue that the handler has not taken its turn for yet. A direct serve needs 0, so it
  // never overtakes a request made before it.
  std::atomic<std::uint64_t> queued_{0};
  zt_core::sync::AsyncMutex turn_;
};

}  // namespace kestrelia::runtime::detail

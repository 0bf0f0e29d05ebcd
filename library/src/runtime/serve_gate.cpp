// Who serves the strategy next: the request handler or a caller directly.
#include "serve_gate.hpp"

namespace kestrelia::runtime::detail {

ServeGate::ServeGate(std::unique_ptr<strategy::StatefulStrategy> strategy, std::size_t direct_receivers)
    : strategy_{std::move(strategy)}, direct_receivers_{direct_receivers} {}

std::optional<ServeGate::Turn> ServeGate::try_direct(std::size_t receivers) {
  if (!may_serve_directly(receivers)) return std::nullopt;
  if (queued_.load(std::memory_order_acquire) != 0) return std::nullopt;
  auto turn = turn_.try_lock();
  // A request may have been queued between the look and the lock; it was made first and goes first.
  if (!turn || queued_.load(std::memory_order_acquire) != 0 || !strategy_) return std::nullopt;
  return turn;
}

std::optional<strategy::StrategyResponse> ServeGate::serve_now(std::size_t receivers,
                                                              strategy::StrategyRequest& request) {
  auto turn = try_direct(receivers);
  if (!turn) return std::nullopt;
  return strategy::serve_request_now(*strategy_, request);
}

}  // namespace kestrelia::runtime::detail

// Who serves the strategy next: the request handler or a caller itself.
#include "serve_gate.hpp"

namespace kestrelia::runtime::detail {

ServeGate::ServeGate(std::unique_ptr<strategy::StatefulStrategy> strategy, std::size_t direct_receivers)
    : strategy_{std::move(strategy)}, direct_receivers_{direct_receivers} {}

std::optional<ServeGate::Turn> ServeGate::try_caller_turn(std::size_t receivers, const CallSender& calls) {
  if (!callers_may_serve(receivers) || !calls.none_waiting()) return std::nullopt;
  auto turn = turn_.try_lock();
  // A call may have been placed between the look and the lock; it was made first and goes first.
  if (!turn || !calls.none_waiting() || !strategy_) return std::nullopt;
  return turn;
}

std::optional<strategy::StrategyResponse> ServeGate::answer_in_call(std::size_t receivers, const CallSender& calls,
                                                                   strategy::StrategyRequest& request) {
  auto turn = try_caller_turn(receivers, calls);
  if (!turn) return std::nullopt;
  return strategy::serve_request_now(*strategy_, request);
}

}  // namespace kestrelia::runtime::detail

// The strategy's side door for the requests that never wait (a position, a price), for a run whose callers and
// request handler take turns on one thread (a backtest): such a request asked while the handler waits with no
// call placed before it still waiting is answered in the caller's call, without the trip over the bus and back.
#pragma once

#include <mutex>
#include <optional>

#include "kestrelia/runtime/channels.hpp"
#include "kestrelia/strategy/strategy.hpp"

namespace kestrelia::runtime::detail {

class AtOnceLane {
 public:
  // The request handler's side: it waits for a call, with `strategy` free for the lane meanwhile.
  void lend(strategy::StatefulStrategy* strategy) {
    std::lock_guard lock{mutex_};
    idle_ = strategy;
  }
  // It has a call to take: the strategy is its own again.
  void take_back() { lend(nullptr); }
  // Answered only while the handler waits and no call waits in `calls`: so the answers keep the order the
  // requests were asked in (a backtest places each call as it is made).
  std::optional<strategy::StrategyResponse> answer_in_call(const CallSender& calls, strategy::StrategyRequest& request) {
    std::lock_guard lock{mutex_};
    if (idle_ == nullptr || !calls.none_waiting()) return std::nullopt;
    return strategy::serve_request_now(*idle_, request);
  }

 private:
  std::mutex mutex_;
  strategy::StatefulStrategy* idle_ = nullptr;  // guarded by mutex_
};

}  // namespace kestrelia::runtime::detail

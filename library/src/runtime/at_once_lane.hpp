// The strategy's side door for the requests that never wait (a position, a price), for a run whose callers and
// request handler take turns on one thread (a backtest): such a request asked while the handler waits with
// nothing sent before it is served in the caller's call, without the trip over the bus and back.
#pragma once

#include <cstdint>
#include <mutex>
#include <optional>

#include "kestrelia/strategy/strategy.hpp"

namespace kestrelia::runtime::detail {

class AtOnceLane {
 public:
  // The request handler's side: it waits for a request, with `strategy` free for the lane meanwhile.
  void waiting(strategy::StatefulStrategy* strategy) {
    std::lock_guard lock{mutex_};
    idle_ = strategy;
  }
  // It took `count` requests off the bus: the strategy is its own again.
  void took(std::uint64_t count) {
    std::lock_guard lock{mutex_};
    idle_ = nullptr;
    taken_ += count;
  }
  // The callers' side, just before each request goes onto the bus.
  void sending() {
    std::lock_guard lock{mutex_};
    ++sent_;
  }
  // Requests counted by sending() that the handler will never take (taken back, dropped, or refused).
  void withdrawn(std::uint64_t count = 1) {
    std::lock_guard lock{mutex_};
    taken_ += count;
  }
  // Served only while every request sent so far has been taken and the handler waits: so the answers keep the
  // order the requests were asked in.
  std::optional<strategy::StrategyResponse> serve(strategy::StrategyRequest& request) {
    std::lock_guard lock{mutex_};
    if (idle_ == nullptr || sent_ != taken_) return std::nullopt;
    return strategy::serve_request_now(*idle_, request);
  }

 private:
  std::mutex mutex_;
  strategy::StatefulStrategy* idle_ = nullptr;  // guarded by mutex_
  std::uint64_t sent_ = 0;                      // guarded by mutex_
  std::uint64_t taken_ = 0;                     // guarded by mutex_
};

}  // namespace kestrelia::runtime::detail

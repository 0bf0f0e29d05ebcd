// A clock a test moves by hand, for the pace (zt_core::client::rest::PaceClock): a window's span passes when the
// test says so, not after a wall-clock wait.
//
//   auto clock = std::make_shared<ManualClock>();
//   zt_core::client::rest::Pacer pacer{clock};
//   ... a request the pace holds back ...
//   clock->advance(std::chrono::seconds{1});  // the window has passed: a waiting admit goes on
#pragma once

#include <chrono>
#include <cstddef>
#include <memory>
#include <mutex>
#include <vector>

#include "zt_core/client/rest/pacer.hpp"

namespace zt_core::sync::detail {
class Waker;
}

namespace zt_testing {

// Thread-safe: the test's thread moves it while coroutines on the runtime's threads read it and wait on it.
class ManualClock final : public zt_core::client::rest::PaceClock {
 public:
  // Starts at the steady clock's reading when made, so that deadlines computed from either clock compare.
  ManualClock();
  ~ManualClock() override;

  [[nodiscard]] time_point now() const override;
  // Ends once advance() has brought the clock to `at`, or when the waiting coroutine is cancelled (false).
  [[nodiscard]] asio::awaitable<bool> wait_until(time_point at) const override;

  void advance(std::chrono::steady_clock::duration by);
  // How many coroutines wait on the clock now: a test moves it once the one it means is parked.
  [[nodiscard]] std::size_t waiting() const;

 private:
  struct Waiter {
    time_point at;
    std::shared_ptr<zt_core::sync::detail::Waker> waker;
  };
  mutable std::mutex mutex_;
  time_point now_;
  mutable std::vector<Waiter> waiters_;
};

}  // namespace zt_testing

// The hand-moved clock: a list of parked waits, each woken once the clock reaches its time.
#include "zt_testing/manual_clock.hpp"

#include <algorithm>

#include "zt_core/sync/detail/waker.hpp"

namespace zt_testing {

ManualClock::ManualClock() : now_{std::chrono::steady_clock::now()} {}

ManualClock::~ManualClock() = default;

ManualClock::time_point ManualClock::now() const {
  std::lock_guard lock{mutex_};
  return now_;
}

asio::awaitable<bool> ManualClock::wait_until(time_point at) const {
  for (;;) {
    auto waker = std::make_shared<zt_core::sync::detail::Waker>();
    {
      std::lock_guard lock{mutex_};
      if (now_ >= at) co_return true;
      waiters_.push_back(Waiter{at, waker});
    }
    if (!co_await waker->wait()) {
      std::lock_guard lock{mutex_};
      std::erase_if(waiters_, [&](const Waiter& waiter) { return waiter.waker == waker; });
      co_return false;
    }
  }
}

void ManualClock::advance(std::chrono::steady_clock::duration by) {
  std::vector<Waiter> due;
  {
    std::lock_guard lock{mutex_};
    now_ += by;
    const auto first_later = std::partition(waiters_.begin(), waiters_.end(),
                                            [&](const Waiter& waiter) { return waiter.at <= now_; });
    due.assign(waiters_.begin(), first_later);
    waiters_.erase(waiters_.begin(), first_later);
  }
  for (const Waiter& waiter : due) waiter.waker->notify();
}

std::size_t ManualClock::waiting() const {
  std::lock_guard lock{mutex_};
  return waiters_.size();
}

}  // namespace zt_testing

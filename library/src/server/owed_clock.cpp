// The follower's clock of what it owes: the back-off between refused tries, and the tries it is woken for.
#include "owed_clock.hpp"

#include <algorithm>

namespace kestrelia::server {

OwedClock::Clock::duration OwedClock::refused(Clock::duration hold) {
  Clock::duration wait;
  {
    std::lock_guard lock{mutex_};
    const auto now = Clock::now();
    if (due_) {
      // The try that set it was refused in this round: a hold named since only puts it off.
      due_ = std::max(*due_, now + hold);
      return std::max(*due_ - now, Clock::duration::zero());
    }
    wait = std::max(backoff_.next(), hold);
    refused_ = true;
    due_ = now + wait;
  }
  wake();
  return wait;
}

OwedClock::Clock::duration OwedClock::held(Clock::duration left) {
  {
    std::lock_guard lock{mutex_};
    const auto now = Clock::now();
    if (due_ && *due_ >= now + left) return *due_ - now;
    due_ = now + left;
  }
  wake();
  return left;
}

void OwedClock::nothing_owed() {
  std::lock_guard lock{mutex_};
  backoff_.reset();
  refused_ = false;
}

void OwedClock::answered() {
  {
    std::lock_guard lock{mutex_};
    // Heard from without a refusal since: nothing waits out a grown back-off.
    if (!refused_) return;
    start_over_locked();
  }
  wake();
}

void OwedClock::stream_back() {
  {
    std::lock_guard lock{mutex_};
    start_over_locked();
  }
  wake();
}

void OwedClock::start_over_locked() {
  backoff_.reset();
  refused_ = false;
  due_ = Clock::now();
}

void OwedClock::due_now() {
  {
    std::lock_guard lock{mutex_};
    due_ = Clock::now();
  }
  wake();
}

std::optional<OwedClock::Clock::time_point> OwedClock::due() const {
  std::lock_guard lock{mutex_};
  return due_;
}

bool OwedClock::take_due() {
  std::lock_guard lock{mutex_};
  if (!due_ || Clock::now() < *due_) return false;
  due_.reset();
  return true;
}

asio::awaitable<bool> OwedClock::changed() {
  auto woken = co_await wake_.second.recv();
  if (!woken) co_return false;
  // Several changes since the last look are one.
  while (wake_.second.try_recv()) {
  }
  co_return true;
}

void OwedClock::wake() { (void)wake_.first.try_send(true); }

}  // namespace kestrelia::server

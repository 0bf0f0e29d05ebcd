// The growing wait between failed attempts: `first`, twice that, four times, ... never more than `cap`; `reset`
// after a success starts it over. One schedule per thing retried (a connection, a read-back, a page).
//
//   zt_core::utils::Backoff backoff{100ms, 5s};
//   while (!co_await attempt()) co_await sleep_for(backoff.next());  // 100 ms, 200 ms, 400 ms, ... 5 s, 5 s
//   backoff.reset();
#pragma once

#include <chrono>

namespace zt_core::utils {

class Backoff {
 public:
  using Duration = std::chrono::steady_clock::duration;

  // A first wait under a millisecond would retry in a tight loop: it is raised to one. A cap below the first wait
  // is raised to it.
  Backoff(Duration first, Duration cap) noexcept;

  // The wait after the attempt that just failed; the one after it is twice as long, up to the cap.
  [[nodiscard]] Duration next() noexcept;
  // What `next` would give, without counting a failure: for a line that announces the wait before it is taken.
  [[nodiscard]] Duration peek() const noexcept { return next_; }
  void reset() noexcept { next_ = first_; }

 private:
  Duration first_;
  Duration cap_;
  Duration next_;  // invariant: first_ <= next_ <= cap_
};

}  // namespace zt_core::utils

// The growing wait between failed attempts: `first`, twice that, four times, ... never more than `cap`; `reset`
// after a success starts it over. One schedule per thing retried (a connection, a read-back, a page). For a
// connection, `ended_after` says whether the one that just ended counts as a success.
//
//   zt_core::utils::Backoff backoff{{.first = 100ms, .cap = 5s}};
//   while (!co_await attempt()) co_await sleep_for(backoff.next());  // 100 ms, 200 ms, 400 ms, ... 5 s, 5 s
//   backoff.reset();
#pragma once

#include <chrono>

namespace zt_core::utils {

// How a retried thing waits. A connection that stays up for `stable` carried its login and subscriptions and was
// served: it was a recovery, and the waits start over from `first`. One that ends sooner (a peer that drops every
// connection right after the login) keeps the grown wait, so that such a peer is never dialled in a tight loop,
// while a venue that drops every few seconds is dialled again after `first` each time.
struct BackoffPolicy {
  std::chrono::steady_clock::duration first = std::chrono::seconds{1};
  std::chrono::steady_clock::duration cap = std::chrono::seconds{60};
  std::chrono::steady_clock::duration stable = std::chrono::seconds{2};
};

class Backoff {
 public:
  using Duration = std::chrono::steady_clock::duration;

  // A first wait under a millisecond would retry in a tight loop: it is raised to one. A cap below the first wait
  // is raised to it.
  explicit Backoff(BackoffPolicy policy = {}) noexcept;
  Backoff(Duration first, Duration cap) noexcept : Backoff{BackoffPolicy{.first = first, .cap = cap}} {}

  // The wait after the attempt that just failed; the one after it is twice as long, up to the cap.
  [[nodiscard]] Duration next() noexcept;
  // What `next` would give, without counting a failure: for a line that announces the wait before it is taken.
  [[nodiscard]] Duration peek() const noexcept { return next_; }
  void reset() noexcept;
  // A connection ended after `uptime`: true, and the waits start over, when it stayed up for the policy's `stable`;
  // false keeps the grown wait.
  bool ended_after(Duration uptime) noexcept;

  [[nodiscard]] const BackoffPolicy& policy() const noexcept { return policy_; }

 private:
  BackoffPolicy policy_;
  Duration next_;  // invariant: first <= next_ <= cap
};

}  // namespace zt_core::utils

// A read the venue owes an answer to: asked for by an update or a reconnection, tried again after each failure
// along a growing wait until the venue answers it. The one retry state of the unified listeners' read-backs and of
// the Binance position requests.
//
//   OwedRead read{retry.first, retry.cap};
//   read.ask(true);                                    // the stream is back
//   if (read.due()) { if (!answer) wait = read.failed(); else read.answered(); }
#pragma once

#include <chrono>
#include <optional>

#include "zt_core/utils/backoff.hpp"

namespace zt_exchanges::client {

// Touched by one task alone.
class OwedRead {
 public:
  using Clock = std::chrono::steady_clock;

  OwedRead(Clock::duration first, Clock::duration cap) : backoff_{first, cap} {}

  // A reason to read came. `venue_back`: after a reconnection an earlier failure's wait is not waited out.
  void ask(bool venue_back) {
    owed_ = true;
    if (venue_back) due_.reset();
  }
  [[nodiscard]] bool owed() const noexcept { return owed_; }
  // Owed, with no failure's wait left.
  [[nodiscard]] bool due() const { return owed_ && (!due_ || *due_ <= Clock::now()); }
  // When an owed read that failed may be tried again; nothing while none waits.
  [[nodiscard]] std::optional<Clock::time_point> retry_at() const { return owed_ ? due_ : std::nullopt; }
  // The try failed and is owed still: the wait before the next one.
  Clock::duration failed() {
    const Clock::duration wait = backoff_.next();
    due_ = Clock::now() + wait;
    return wait;
  }
  void answered() noexcept {
    owed_ = false;
    due_.reset();
    backoff_.reset();
  }

 private:
  zt_core::utils::Backoff backoff_;
  bool owed_ = false;
  std::optional<Clock::time_point> due_;  // a failed try waits until then
};

}  // namespace zt_exchanges::client

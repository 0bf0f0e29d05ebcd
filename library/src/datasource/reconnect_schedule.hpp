// The waits between failed reconnection attempts: first, twice that, four times, ... never more than the cap.
// A success starts the schedule over.
#pragma once

#include <algorithm>
#include <chrono>

namespace kestrelia::datasource::detail {

class ReconnectSchedule {
 public:
  using Duration = std::chrono::steady_clock::duration;

  // A zero first wait would retry in a tight loop; it is raised to a millisecond.
  ReconnectSchedule(Duration first, Duration cap)
      : first_{std::max<Duration>(first, std::chrono::milliseconds{1})}, cap_{std::max(cap, first_)}, next_{first_} {}

  // The wait after the attempt that just failed.
  Duration next() noexcept {
    const Duration wait = next_;
    // Doubling stops at the cap, so it can never overflow however long the service stays away.
    next_ = next_ > cap_ / 2 ? cap_ : next_ * 2;
    return wait;
  }
  void reset() noexcept { next_ = first_; }

 private:
  Duration first_;
  Duration cap_;
  Duration next_;
};

}  // namespace kestrelia::datasource::detail

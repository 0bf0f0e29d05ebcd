// The doubling of the growing wait between failed attempts, kept out of the header its users include.
#include "zt_core/utils/backoff.hpp"

#include <algorithm>

namespace zt_core::utils {

Backoff::Backoff(Duration first, Duration cap) noexcept
    : first_{std::max<Duration>(first, std::chrono::milliseconds{1})}, cap_{std::max(cap, first_)}, next_{first_} {}

Backoff::Duration Backoff::next() noexcept {
  const Duration wait = next_;
  // Doubling stops at the cap, so it never overflows however long the peer stays away.
  next_ = next_ > cap_ / 2 ? cap_ : next_ * 2;
  return wait;
}

}  // namespace zt_core::utils

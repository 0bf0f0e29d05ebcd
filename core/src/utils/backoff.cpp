// The doubling of the growing wait between failed attempts, kept out of the header its users include.
#include "zt_core/utils/backoff.hpp"

#include <algorithm>

namespace zt_core::utils {

namespace {

BackoffPolicy checked(BackoffPolicy policy) noexcept {
  policy.first = std::max<Backoff::Duration>(policy.first, std::chrono::milliseconds{1});
  policy.cap = std::max(policy.cap, policy.first);
  return policy;
}

}  // namespace

Backoff::Backoff(BackoffPolicy policy) noexcept : policy_{checked(policy)}, next_{policy_.first} {}

Backoff::Duration Backoff::next() noexcept {
  const Duration wait = next_;
  // Doubling stops at the cap, so it never overflows however long the peer stays away.
  next_ = next_ > policy_.cap / 2 ? policy_.cap : next_ * 2;
  return wait;
}

void Backoff::reset() noexcept { next_ = policy_.first; }

bool Backoff::ended_after(Duration uptime) noexcept {
  if (uptime < policy_.stable) return false;
  reset();
  return true;
}

}  // namespace zt_core::utils

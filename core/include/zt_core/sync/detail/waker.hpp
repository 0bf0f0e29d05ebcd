// The wake-up slot one waiting coroutine parks on. Every channel in zt_core::sync is a mutex-guarded state plus
// a list of wakers; a change of state notifies the parked ones, which then re-check the state themselves.
#pragma once

#include <memory>

#include "zt_core/asio.hpp"

namespace zt_core::sync::detail {

// Thread-safe: notify() may come from any thread, and a notification that arrives before wait() is kept, so a
// waker registered under the channel's lock can never miss its wake-up. Spurious wake-ups are allowed.
class Waker {
 public:
  Waker();
  ~Waker();
  Waker(const Waker&) = delete;
  Waker& operator=(const Waker&) = delete;

  void notify() noexcept;
  // Drops a pending notification, so the next wait() really waits.
  void reset() noexcept;
  // True when notified, false when the waiting coroutine was cancelled.
  asio::awaitable<bool> wait();

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace zt_core::sync::detail

// The wake-up slot one waiting coroutine parks on. Every channel in zt_core::sync is a mutex-guarded state plus
// a list of wakers; a change of state notifies the parked ones, which then re-check the state themselves.
#pragma once

#include <memory>

#include "zt_core/asio.hpp"

namespace zt_core::sync::detail {

// Thread-safe: notify() may come from any thread, and a notification that arrives before wait() is kept, so a
// waker registered under the channel's lock can never miss its wake-up. What its callers must do:
//   - one waiter a waker: a single coroutine waits on it at a time (each waiting coroutine makes its own), since
//     one notification wakes one wait and a second waiter could take the other's;
//   - re-check their state after every wait, under their lock, and wait again when nothing changed: a wake-up
//     may be spurious (a notification left from before, or one kept across a cancelled wait), and one wake-up may
//     stand for several changes.
//
//   auto waker = std::make_shared<Waker>();
//   for (;;) {
//     { std::lock_guard lock{mutex}; if (ready()) break; waiting.push_back(waker); }
//     if (!co_await waker->wait()) co_return cancelled;  // then look again: the wake-up proves nothing
//   }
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

#include "zt_core/sync/mutex.hpp"

namespace zt_core::sync {

std::optional<AsyncMutex::Guard> AsyncMutex::try_lock() {
  std::lock_guard lock{mutex_};
  if (locked_) return std::nullopt;
  locked_ = true;
  return Guard{this};
}

asio::awaitable<std::optional<AsyncMutex::Guard>> AsyncMutex::lock() {
  std::shared_ptr<Waiter> waiter;  // made only when the lock is taken: most locks are not
  {
    std::lock_guard lock{mutex_};
    if (!locked_) {
      locked_ = true;
      co_return Guard{this};
    }
    waiter = std::make_shared<Waiter>();
    waiter->waker = std::make_shared<detail::Waker>();
    waiters_.push_back(waiter);
  }
  for (;;) {
    const bool woken = co_await waiter->waker->wait();
    std::unique_lock lock{mutex_};
    if (waiter->granted) {
      lock.unlock();
      if (woken) co_return Guard{this};
      // Cancelled after the lock was handed over: pass it on rather than lose it.
      release();
      co_return std::nullopt;
    }
    if (!woken) {
      std::erase(waiters_, waiter);
      co_return std::nullopt;
    }
  }
}

void AsyncMutex::release() noexcept {
  std::shared_ptr<Waiter> next;
  {
    std::lock_guard lock{mutex_};
    if (waiters_.empty()) {
      locked_ = false;
      return;
    }
    next = std::move(waiters_.front());
    waiters_.pop_front();
    next->granted = true;  // stays locked: ownership moves to `next`
  }
  next->waker->notify();
}

}  // namespace zt_core::sync

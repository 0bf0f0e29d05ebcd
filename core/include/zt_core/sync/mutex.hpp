// An asynchronous mutex: lock() suspends the coroutine instead of blocking the thread. Waiters are served in
// arrival order and the lock is handed directly to the next one, so nobody starves.
//
//   zt_core::sync::Mutex<RingBuffers> buffers;
//   auto guard = co_await buffers.lock();      // std::optional: empty only when the wait was cancelled
//   (*guard)->push(row);
#pragma once

#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>

#include "zt_core/sync/detail/waker.hpp"

namespace zt_core::sync {

class AsyncMutex {
 public:
  class [[nodiscard]] Guard {
   public:
    Guard() = default;
    explicit Guard(AsyncMutex* owner) : owner_{owner} {}
    Guard(Guard&& other) noexcept : owner_{std::exchange(other.owner_, nullptr)} {}
    Guard& operator=(Guard&& other) noexcept {
      if (this != &other) {
        unlock();
        owner_ = std::exchange(other.owner_, nullptr);
      }
      return *this;
    }
    ~Guard() { unlock(); }
    void unlock() noexcept {
      if (owner_) std::exchange(owner_, nullptr)->release();
    }

   private:
    AsyncMutex* owner_ = nullptr;
  };

  // The guard, or nullopt when the waiting coroutine was cancelled.
  asio::awaitable<std::optional<Guard>> lock();
  std::optional<Guard> try_lock();

 private:
  struct Waiter {
    std::shared_ptr<detail::Waker> waker;
    bool granted = false;
  };
  void release() noexcept;

  std::mutex mutex_;
  bool locked_ = false;
  std::deque<std::shared_ptr<Waiter>> waiters_;
};

// A value that only one coroutine at a time may touch.
template <class T>
class Mutex {
 public:
  template <class... Args>
  explicit Mutex(Args&&... args) : value_(std::forward<Args>(args)...) {}

  class [[nodiscard]] Guard {
   public:
    Guard(AsyncMutex::Guard guard, T* value) : guard_{std::move(guard)}, value_{value} {}
    T& operator*() const noexcept { return *value_; }
    T* operator->() const noexcept { return value_; }

   private:
    AsyncMutex::Guard guard_;
    T* value_;
  };

  asio::awaitable<std::optional<Guard>> lock() {
    auto guard = co_await mutex_.lock();
    if (!guard) co_return std::nullopt;
    co_return Guard{std::move(*guard), &value_};
  }
  // The guard when the value is free now, without suspending; nullopt otherwise.
  std::optional<Guard> try_lock() {
    auto guard = mutex_.try_lock();
    if (!guard) return std::nullopt;
    return Guard{std::move(*guard), &value_};
  }

 private:
  AsyncMutex mutex_;
  T value_;
};

}  // namespace zt_core::sync

// A one-time event: set() once, and every waiter (now or later) proceeds. Used to join tasks and to signal
// shutdown to several loops at once.
#pragma once

#include <memory>
#include <mutex>
#include <vector>

#include "zt_core/sync/detail/waker.hpp"

namespace zt_core::sync {

class Event {
 public:
  void set() noexcept;
  bool is_set() const noexcept;
  // True once the event is set, false when the waiting coroutine was cancelled first.
  asio::awaitable<bool> wait() const;

 private:
  mutable std::mutex mutex_;
  bool set_ = false;
  mutable std::vector<std::shared_ptr<detail::Waker>> waiting_;
};

}  // namespace zt_core::sync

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
  // One watcher of the event, told once when it is set, on the thread that sets it and under the event's lock: it
  // must only hand the news on (post it), never wait or touch the event. It stays where it is while watched.
  class Watcher {
   public:
    Watcher() = default;
    Watcher(const Watcher&) = delete;
    Watcher& operator=(const Watcher&) = delete;

   protected:
    ~Watcher() = default;

   private:
    friend class Event;
    virtual void on_set() noexcept = 0;
  };

  void set() noexcept;
  bool is_set() const noexcept;
  // True once the event is set, false when the waiting coroutine was cancelled first.
  asio::awaitable<bool> wait() const;
  // Tells `watcher` once the event is set; false, and nothing kept, when it is set already.
  [[nodiscard]] bool watch(Watcher& watcher) const;
  // Idempotent; once it returns, the watcher is no longer told.
  void unwatch(Watcher& watcher) const noexcept;

 private:
  mutable std::mutex mutex_;
  bool set_ = false;
  mutable std::vector<std::shared_ptr<detail::Waker>> waiting_;
  mutable std::vector<Watcher*> watchers_;
};

}  // namespace zt_core::sync

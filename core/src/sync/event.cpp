#include "zt_core/sync/event.hpp"

namespace zt_core::sync {

void Event::set() noexcept {
  std::vector<std::shared_ptr<detail::Waker>> waiting;
  {
    std::lock_guard lock{mutex_};
    set_ = true;
    waiting.swap(waiting_);
  }
  // The waiters hear first: a run's loop, waiting on its stop, then ends its branches itself, as it ends them on
  // any stop, before the watched calls of those branches are told (both are handed on through the run's strand,
  // in this order). Nothing is added once set_ is, so the watchers told below are all there are.
  for (auto& w : waiting) w->notify();
  std::lock_guard lock{mutex_};
  // Under the lock: a watcher that has left (unwatch) is never told after.
  for (Watcher* watcher : watchers_) watcher->on_set();
  watchers_.clear();
}

bool Event::is_set() const noexcept {
  std::lock_guard lock{mutex_};
  return set_;
}

asio::awaitable<bool> Event::wait() const {
  auto waker = std::make_shared<detail::Waker>();
  for (;;) {
    {
      std::lock_guard lock{mutex_};
      if (set_) co_return true;
      waiting_.push_back(waker);
    }
    if (!co_await waker->wait()) {
      std::lock_guard lock{mutex_};
      std::erase(waiting_, waker);
      co_return set_;
    }
  }
}

bool Event::watch(Watcher& watcher) const {
  std::lock_guard lock{mutex_};
  if (set_) return false;
  watchers_.push_back(&watcher);
  return true;
}

void Event::unwatch(Watcher& watcher) const noexcept {
  std::lock_guard lock{mutex_};
  std::erase(watchers_, &watcher);
}

}  // namespace zt_core::sync

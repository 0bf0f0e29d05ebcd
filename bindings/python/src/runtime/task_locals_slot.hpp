// Where a runtime's callbacks find the event loop to run the strategy's coroutines on: the loop and context of
// the Python caller of the start() in progress. A runtime runs one start() at a time, so one slot per runtime.
#pragma once

#include <mutex>
#include <optional>
#include <utility>

#include "bridge/event_loop.hpp"

namespace kestrelia::runtime::binding {

class TaskLocalsSlot {
 public:
  void set(bridge::TaskLocals locals) {
    std::lock_guard lock{mutex_};
    locals_ = std::move(locals);
  }
  // Drops the caller's loop and context once its run has ended (they may be released without the lock).
  void clear() noexcept {
    std::optional<bridge::TaskLocals> old;
    std::lock_guard lock{mutex_};
    old.swap(locals_);
  }
  std::optional<bridge::TaskLocals> get() const {
    std::lock_guard lock{mutex_};
    return locals_;
  }

 private:
  mutable std::mutex mutex_;
  std::optional<bridge::TaskLocals> locals_;  // guarded by mutex_
};

}  // namespace kestrelia::runtime::binding

// Where a runtime's callbacks find the run in progress: the loop and context of the Python caller of its start(),
// what the run has logged of the strategy's failures, and its stop. A runtime runs one start() at a time, so one slot per
// runtime; each start() fills it afresh.
#pragma once

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <utility>

#include "bridge/event_loop.hpp"
#include "kestrelia/runtime/runtime.hpp"

namespace kestrelia::runtime::binding {

// The strategy's failures one run has logged: the first of each kind is logged in full (a method that is no
// coroutine function at error level, a coroutine's failure with its traceback), its repetitions briefly. Held by
// the run, so a run started again tells its reader of its own failures in full, as a fresh runtime's would; a
// callback that outlives its run goes on counting with the run that called it.
class FailuresLogged {
 public:
  // True the first time this run reports `method` as no coroutine function.
  bool first_not_coroutine(const void* method) {
    std::lock_guard lock{mutex_};
    return not_coroutine_.insert(method).second;
  }
  // True the first time this run meets a coroutine failure of `kind`.
  bool first_of_kind(std::string kind) {
    std::lock_guard lock{mutex_};
    return kinds_.insert(std::move(kind)).second;
  }

 private:
  std::mutex mutex_;
  std::set<const void*> not_coroutine_;        // guarded by mutex_
  std::set<std::string, std::less<>> kinds_;  // guarded by mutex_
};

class TaskLocalsSlot {
 public:
  struct Run {
    bridge::TaskLocals locals;
    std::shared_ptr<FailuresLogged> logged;
    // A callback made before the run stopped begins nothing once it has: its task's first step may come after
    // the stop, which the native waiter hears only on a later turn.
    RunStop stop;
    // Set once the run's stop cut one of its callbacks short: every callback of the run, one that goes on past its
    // cancellation included, is refused its calls from then on, though the run itself may still be ending (a
    // backtest's stop writes its finished passes through the run's own calls). Holds no Python object: the
    // callbacks' traders hold it, and a strategy often holds what leads to them (an exception's traceback).
    std::shared_ptr<std::atomic<bool>> cut_at_stop;
  };

  // Begins a run: its caller's loop and context, nothing logged yet, and the stop of its caller.
  void set(bridge::TaskLocals locals, RunStop stop) {
    auto logged = std::make_shared<FailuresLogged>();
    auto cut_at_stop = std::make_shared<std::atomic<bool>>(false);
    std::lock_guard lock{mutex_};
    run_ = Run{.locals = std::move(locals),
               .logged = std::move(logged),
               .stop = std::move(stop),
               .cut_at_stop = std::move(cut_at_stop)};
  }
  // Drops the caller's loop and context once its run has ended (they may be released without the lock).
  void clear() noexcept {
    std::optional<Run> old;
    std::lock_guard lock{mutex_};
    old.swap(run_);
  }
  std::optional<Run> get() const {
    std::lock_guard lock{mutex_};
    return run_;
  }

 private:
  mutable std::mutex mutex_;
  std::optional<Run> run_;  // guarded by mutex_
};

}  // namespace kestrelia::runtime::binding

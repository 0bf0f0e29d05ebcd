// A time limit for one awaited operation on a hot path (a row's callback, a strategy request, an HTTP exchange).
// The general race of two awaitables (awaitable operators, with_timeout) spawns two coroutines and a group and
// registers and cancels a timer for every call; a backtest pays its limits twice per row, a live order once
// before its bytes leave, and each timer cancellation wakes another I/O thread. Here the calls of one owner share
// a Watchdog: a call costs a clock reading and a place in its list, and the one timer behind it is re-armed only
// when it fires, about once per limit while calls keep coming.
#pragma once

#include <chrono>
#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <utility>

#include <boost/asio/bind_cancellation_slot.hpp>
#include <boost/asio/cancellation_signal.hpp>
#include <boost/asio/cancellation_state.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/strand.hpp>

#include "zt_core/asio.hpp"
#include "zt_core/call_executor.hpp"
#include "zt_core/call_limit.hpp"
#include "zt_core/runtime.hpp"
#include "zt_core/serial_executor.hpp"
#include "zt_core/sync/event.hpp"

namespace zt_core {

// Watches calls for their limit. Thread-safe; the calls may come from any strand. Dropping the watchdog stops
// its timer; every call must have left the list by then.
class Watchdog {
 public:
  using Clock = std::chrono::steady_clock;

  // One watched call. It stays where it is while in the list (it is linked in place, nothing is allocated).
  class Entry {
   public:
    Entry() = default;
    Entry(const Entry&) = delete;
    Entry& operator=(const Entry&) = delete;

   protected:
    ~Entry() = default;

   private:
    friend class Watchdog;
    // Runs once when the limit passes while the call is in the list, on the timer's thread and under the
    // watchdog's lock: it must only hand the news on (post it), never wait or touch the watchdog.
    virtual void expire() noexcept = 0;

    Clock::time_point due_{};
    Entry* prev_ = nullptr;
    Entry* next_ = nullptr;
    bool linked_ = false;
  };

  Watchdog();
  ~Watchdog();
  Watchdog(const Watchdog&) = delete;
  Watchdog& operator=(const Watchdog&) = delete;

  void watch(Entry& entry, Clock::time_point due);
  // Idempotent; once it returns, expire() of the entry no longer runs.
  void unwatch(Entry& entry) noexcept;

 private:
  struct Core;
  std::shared_ptr<Core> core_;
};

namespace detail {

// One call of within_until (or of under, call_scope.hpp, which watches no time): the watched entry, the work's
// cancellation, and what the work left for its caller.
// Shared with the expiry's hand-over to the strand, which may still be queued when the call ends.
template <class T>
struct WatchedCall final : Watchdog::Entry, std::enable_shared_from_this<WatchedCall<T>> {
  explicit WatchedCall(zt_core::Executor ex) : executor{std::move(ex)} {}
  void expire() noexcept override {
    asio::post(executor, [self = this->shared_from_this()] {
      if (self->done) return;
      self->expired = true;
      self->signal.emit(asio::cancellation_type::terminal);
    });
  }
  zt_core::Executor executor;
  asio::cancellation_signal signal;
  // These only change on the strand.
  bool expired = false;
  bool done = false;      // the caller has left
  bool finished = false;  // the work has ended, with `value` or `error`
  std::optional<T> value;
  std::exception_ptr error;
  std::move_only_function<void()> resume_caller;  // set while the caller waits for the work's end

  // What the caller is left with once the work has ended: nothing when its deadline or stop cut it.
  std::optional<T> outcome() {
    if (expired) return std::nullopt;
    if (error) std::rethrow_exception(error);
    return std::move(value);
  }
};

// The work as a task of its own, so that it has a cancellation of its own; at its end it resumes a waiting caller
// from this same step, on the strand they share. A waiting caller holds the call and the call holds the caller;
// if this frame is dropped without ending (its executor shut down), the caller is let go with it.
template <class T>
asio::awaitable<void> run_watched(asio::awaitable<T> work, std::shared_ptr<WatchedCall<T>> call) {
  struct LetGo {
    WatchedCall<T>& call;
    ~LetGo() { call.resume_caller = nullptr; }
  } let_go{*call};
  try {
    call->value.emplace(co_await std::move(work));
  } catch (...) {
    call->error = std::current_exception();
  }
  call->finished = true;
  if (call->resume_caller) std::exchange(call->resume_caller, nullptr)();
}

// Whether work can start in place on `executor` (start_here): a strand, or a serial queue.
[[nodiscard]] inline bool starts_in_place(const zt_core::Executor& executor) {
  if (const auto* call = executor.template target<CallExecutor>()) return starts_in_place(call->on());
  return zt_core::is_strand(executor) || executor.template target<asio::strand<asio::io_context::executor_type>>() ||
         zt_core::serial_queue_of(executor);
}

// The caller's side of a call whose work it waits for: the caller's cancellation (its slot `outer`, when connected)
// reaches the work until the work has ended, and the call knows once the caller has left, however it left, so that
// an expiry or a stop handed over to the strand afterwards cuts nothing.
template <class T>
class CallerWaits {
 public:
  CallerWaits(std::shared_ptr<WatchedCall<T>> call, asio::cancellation_slot outer)
      : call_{std::move(call)}, outer_{outer} {
    if (outer_.is_connected()) outer_.assign([call = call_](asio::cancellation_type type) { call->signal.emit(type); });
  }
  CallerWaits(const CallerWaits&) = delete;
  CallerWaits& operator=(const CallerWaits&) = delete;
  ~CallerWaits() { call_->done = true; }

  // The work has ended: what cancels the caller from now on no longer concerns it.
  void ended() {
    if (outer_.is_connected()) outer_.clear();
  }

 private:
  std::shared_ptr<WatchedCall<T>> call_;
  asio::cancellation_slot outer_;
};

// Hands the setting of a stop on to a call as the watchdog hands on an expiry: posted to the call's strand.
template <class T>
struct StopWatch final : sync::Event::Watcher {
  explicit StopWatch(std::shared_ptr<WatchedCall<T>> c) : call{std::move(c)} {}
  void on_set() noexcept override { call->expire(); }
  std::shared_ptr<WatchedCall<T>> call;
};

// Keeps `watch` in `stop`'s list (when there is a stop) for the life of the scope.
template <class T>
class StopWatched {
 public:
  StopWatched(const sync::Event* stop, StopWatch<T>& watch) : stop_{stop}, watch_{watch} {
    if (stop_ == nullptr || stop_->watch(watch_)) return;
    stop_ = nullptr;
    set_already_ = true;
  }
  StopWatched(const StopWatched&) = delete;
  StopWatched& operator=(const StopWatched&) = delete;
  ~StopWatched() {
    if (stop_ != nullptr) stop_->unwatch(watch_);
  }
  // Whether the stop was set before the call could watch it.
  bool set_already() const noexcept { return set_already_; }

 private:
  const sync::Event* stop_;
  StopWatch<T>& watch_;
  bool set_already_ = false;
};

// The caller's wait for the work of `call`, which has not finished yet, to end (run_watched resumes it). The work
// resumes the caller from one of its own steps: the caller goes on under the call limit it waited under, never
// the work's (under(), call_scope.hpp).
template <class T>
asio::awaitable<void> until_finished(const std::shared_ptr<WatchedCall<T>>& call) {
  return asio::async_initiate<const asio::use_awaitable_t<>&, void()>(
      [&call](auto handler) {
        call->resume_caller = [h = std::move(handler), caller = CallLimit::current()]() mutable {
          const CallLimit::Scope scope{caller};
          std::move(h)();
        };
      },
      asio::use_awaitable);
}

}  // namespace detail

// The work's result, or nullopt when `deadline` passed first, or `stop` (when given) was set first: the work then
// receives a terminal cancellation and is awaited until it ends (set before the call, the work is never awaited).
// A cancellation of the caller reaches the work as well. One watched call serves the limit and the stop, so a call
// per row that has both pays one task. The cancellation and the work must share a strand (every task of
// zt_core::spawn has one, and so does a run) or a serial queue; a caller elsewhere gets the general race. The work
// starts in this call and goes as far as it can before the caller waits: a limit adds no hand-over through the
// executor ahead of the work's first step.
template <class T>
asio::awaitable<std::optional<T>> within_until(Watchdog& watchdog, Watchdog::Clock::time_point deadline,
                                               asio::awaitable<T> work, const sync::Event* stop = nullptr) {
  using namespace asio::experimental::awaitable_operators;
  const auto executor = co_await asio::this_coro::executor;
  if (!detail::starts_in_place(executor)) {
    if (stop == nullptr) co_return co_await zt_core::with_timeout(deadline - Watchdog::Clock::now(), std::move(work));
    if (stop->is_set()) co_return std::nullopt;
    auto first = co_await (stop->wait() || zt_core::with_timeout(deadline - Watchdog::Clock::now(), std::move(work)));
    if (first.index() == 0) co_return std::nullopt;
    co_return std::move(std::get<1>(first));
  }
  using Call = detail::WatchedCall<T>;
  auto call = std::make_shared<Call>(executor);
  detail::StopWatch<T> stop_watch{call};
  const detail::StopWatched<T> stop_watched{stop, stop_watch};
  if (stop_watched.set_already()) co_return std::nullopt;
  watchdog.watch(*call, deadline);
  struct Unwatch {
    Watchdog& watchdog;
    Call& call;
    ~Unwatch() { watchdog.unwatch(call); }
  } unwatch{watchdog, *call};
  const asio::cancellation_state state = co_await asio::this_coro::cancellation_state;
  detail::CallerWaits<T> waits{call, state.slot()};
  zt_core::start_here(detail::run_watched(std::move(work), call), "within", executor, call->signal.slot());
  if (!call->finished) co_await detail::until_finished(call);
  waits.ended();
  co_return call->outcome();
}

// The same with `limit` from now.
template <class T>
asio::awaitable<std::optional<T>> within(Watchdog& watchdog, Watchdog::Clock::duration limit,
                                         asio::awaitable<T> work) {
  return within_until(watchdog, Watchdog::Clock::now() + limit, std::move(work));
}

}  // namespace zt_core

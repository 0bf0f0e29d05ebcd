// A native task awaiting Python: the coroutine is made and run as an asyncio task on a loop captured earlier,
// and its outcome comes back through a oneshot, so the waiting task never holds the interpreter lock.
//
//   auto call = bridge::call_python(locals, [strategy] { return strategy->object().attr("on_init")(); });
//   auto done = co_await std::move(call);
//   if (!done) co_return std::unexpected(done.error());  // message: "ValueError: bad value"
//
// Build the call in a statement of its own, as above: GCC 12 destroys lambda and aggregate temporaries of a
// co_await expression twice, so `co_await call_python(locals, [strategy] {...})` would drop a reference too many.
//
// `make` returns the awaitable (usually by calling a coroutine function). It runs on the loop's thread with the
// lock held, as the first step of the asyncio task that awaits it, so in that task's copy of the locals' context.
// A Python error raised by `make`, by awaiting what it returned, or by the coroutine itself becomes an Error whose message is the exception's display
// text ("TypeName: message") and whose payload (PythonException) is the exception. If the loop closes before the
// coroutine finishes, or the task is cancelled before its first step, the error reads "CancelledError: " and
// carries TaskCancelled, as for a task cancelled from outside: the call was ended, it did not fail.
//
// A waiter that stops waiting (its frame cancelled: the run stopped, a time limit passed, a race was lost) cancels
// the task, or starts none if it had not begun: nothing the engine gave up on goes on in its place, keeping what it
// references alive and acting after its waiter. A coroutine that swallows its cancellation runs on until it ends,
// and is let go of then; a failure it ends with goes to the call's Unheard, the one place that still hears of it.
#pragma once

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <utility>

#include <boost/asio/post.hpp>
#include <nanobind/nanobind.h>

#include "bridge/event_loop.hpp"
#include "bridge/py_error.hpp"
#include "zt_core/error.hpp"
#include "zt_core/serial_executor.hpp"
#include "zt_core/sync/oneshot.hpp"

namespace kestrelia::bridge {

// The payload of the error of a call whose task was cancelled from outside (Task.cancel: asyncio.run's stop at
// Ctrl-C, or other Python code), wrapped around the CancelledError's own error. A coroutine that raises
// CancelledError of its own accord fails without it.
struct TaskCancelled {};

using MakeAwaitable = std::move_only_function<nb::object()>;
// Sees a failure of the Python side before the waiter gets it: on the loop's thread with the lock held, while the
// exception it carries (its PythonException payload) can still be looked at. Must not raise.
using SeeFailure = std::move_only_function<void(const zt_core::Error& error)>;
// Gets the failure of a call whose waiter had stopped waiting (its task went on past the cancellation, and then
// failed): on the loop's thread, lock held, after SeeFailure. Nobody else hears of it. Must not raise.
using Unheard = std::move_only_function<void(const zt_core::Error& error)>;

// Called on the waiter's thread as it stops waiting, before its task is cancelled: what the task does once it
// hears of its cancellation comes after this. Must not throw.
using GiveUp = std::move_only_function<void()>;

// What a caller may learn of its call beside the outcome; each is optional.
struct CallHooks {
  SeeFailure see_failure = nullptr;
  GiveUp on_give_up = nullptr;
  Unheard unheard = nullptr;
};

// The payload of the error a waiter returns when it stopped waiting (cancelled, or raced and lost): its task is
// cancelled, and an outcome that comes after goes to the call's Unheard.
struct GaveUp {};

namespace detail {

// Receives the finished task's result (borrowed, lock held) or its error, once, on the loop's thread.
using Deliver = std::move_only_function<void(zt_core::Result<nb::handle> outcome)>;

struct CallState {
  std::atomic<bool> abandoned{false};
  // The asyncio task, loop thread only. Until its first step the loop's queue holds it, and this only by a weak
  // reference (`queued`): a loop that closes with that step still queued drops the task, whose call then goes
  // with it and closes the waiter, whenever the loop closed. From its first step on, it is held (`task`) as
  // whoever makes a task must hold it (asyncio itself keeps tasks by weak references) until it ends. The task's
  // coroutine holds this state, so the two make a cycle the collector cannot see: the task's end
  // (PythonCall::deliver) breaks it, or the exit hook for a task that never ended.
  PyRef queued;  // a weakref.ref to the task, until its first step
  PyRef task;
  bool started = false;  // the task took its first step
  // The task, or null once it is gone (or before it is made). Lock held.
  nb::object task_object() const;
};

// Queues the call on the loop. A dropped `deliver` (the loop closed first) closes the waiter's oneshot.
std::shared_ptr<CallState> schedule_call(const TaskLocals& locals, MakeAwaitable make, Deliver deliver);
// The waiter stopped waiting: the task is cancelled on its loop, or never started if it had not been.
void abandon_call(const std::shared_ptr<CallState>& state, const TaskLocals& locals) noexcept;
// The error of a waiter that stopped waiting (GaveUp).
zt_core::Error gave_up_error();
// The error of a call whose task ended without an outcome (its loop closed, or dropped it unstarted):
// "CancelledError: ", carrying TaskCancelled.
zt_core::Error not_finished_error();
// How long either side of a call stays awake for the other before parking. A backtest calls Python once per row,
// and a callback usually answers within tens of microseconds: parking costs a thread wake-up on each side, which
// is more than the wait itself. Bounded, so a slow coroutine costs at most this much polling.
inline constexpr std::chrono::microseconds kLinger{100};

// The native waiters' patience, process-wide.
inline Patience waiter_patience;

// Registers the Python side of call_python; once, at module initialisation.
void install_async(nb::module_& module);
// Whether `code` is the code of one of the coroutines the bridge drives a call through (a task's runner, the
// rest of a call begun at once): a traceback shows their frames or not by the way the call went, not by where the
// strategy failed. Lock held.
bool bridge_code(nb::handle code) noexcept;
// For the exit hook, after every native task has stopped and every loop bridge closed: the Python calls whose
// tasks never finished drop the native captures they hold. Lock held.
void release_unfinished_calls() noexcept;
// As `loop` closes (its thread, lock held): the calls still under way on it end as a cancelled call does. Their
// waiters hear not_finished_error() (the run has its stop already), the tasks the engine held are let go of, and
// each coroutine is closed where it waits, its `finally` clauses running then: a task of a closed loop never
// takes another step, and kept, it would keep its strategy and the loop's bridge for the life of the process.
void end_calls_of(const EventLoop& loop) noexcept;
// Runs `convert`, turning a Python or C++ exception it throws into an Error. Lock held.
template <class T, class Convert>
zt_core::Result<T> guarded_convert(Convert& convert, nb::handle result) {
  try {
    return convert(result);
  } catch (nb::python_error& error) {
    return std::unexpected(error_from_python(error));
  } catch (const std::exception& error) {
    return std::unexpected(zt_core::Error{error.what()});
  }
}

// Abandons the call when the waiting frame goes without an outcome (cancellation, or a lost race).
class AbandonGuard {
 public:
  AbandonGuard(std::shared_ptr<CallState> state, TaskLocals locals, GiveUp on_give_up)
      : state_{std::move(state)}, locals_{std::move(locals)}, on_give_up_{std::move(on_give_up)} {}
  AbandonGuard(const AbandonGuard&) = delete;
  AbandonGuard& operator=(const AbandonGuard&) = delete;
  ~AbandonGuard() {
    if (settled_) return;
    if (on_give_up_) on_give_up_();
    abandon_call(state_, locals_);
  }
  void settled() noexcept { settled_ = true; }

 private:
  std::shared_ptr<CallState> state_;
  TaskLocals locals_;
  GiveUp on_give_up_;
  bool settled_ = false;
};

}  // namespace detail

// A call begun at once (start_at_once): its outcome when it ended before it first waited, else the rest of it,
// for call_python on `locals`.
struct Begun {
  std::optional<zt_core::Result<void>> outcome;
  TaskLocals locals;
  MakeAwaitable rest;
};

// For native work that EventLoop::runs_python_at_once() allows: makes the awaitable and, when it is a coroutine,
// runs it at once to its end or its first wait, as the first step of its task would (in a copy of `locals`'
// context, with a task current), without a task or a turn of the loop. Native work the step hands to the loop's
// queue (a request it makes) may run within the step (EventLoop::run_queued), but not on the caller's strand,
// which the caller holds. A coroutine that waits goes on as a task in that same context once call_python is
// given the rest; a call the loop cannot begin here comes back unbegun. Errors read as call_python's. Lock held.
[[nodiscard]] Begun start_at_once(const TaskLocals& locals, MakeAwaitable make);

// `convert` turns the task's result into T on the loop's thread (nb::handle -> Result<T>); it may raise.
template <class T, class Convert>
asio::awaitable<zt_core::Result<T>> call_python(TaskLocals locals, MakeAwaitable make, Convert convert,
                                                CallHooks hooks = {}) {
  auto [tx, rx] = zt_core::sync::oneshot<zt_core::Result<T>>();
  auto state = detail::schedule_call(
      locals, std::move(make),
      [tx = std::move(tx), convert = std::move(convert), see_failure = std::move(hooks.see_failure),
       unheard = std::move(hooks.unheard)](zt_core::Result<nb::handle> outcome) mutable {
        if (!outcome && see_failure) see_failure(outcome.error());
        zt_core::Result<T> converted =
            outcome ? detail::guarded_convert<T>(convert, *outcome) : std::unexpected(std::move(outcome.error()));
        auto sent = tx.send(std::move(converted));
        // The waiter had given up: a failure now reaches nobody but `unheard`.
        if (!sent && !sent.error().value && unheard) unheard(sent.error().value.error());
      });
  detail::AbandonGuard guard{state, locals, std::move(hooks.on_give_up)};
  // Poll before parking, yielding to the executor between polls so that what else is queued there (the requests
  // the coroutine itself sends to this runtime, say) runs meanwhile. Not on a loop's own queue: there the
  // coroutine runs only once this task parks.
  if (!zt_core::serial_queue_of(co_await asio::this_coro::executor) && detail::waiter_patience.worth_it()) {
    for (const auto deadline = std::chrono::steady_clock::now() + detail::kLinger;
         !rx.ready() && std::chrono::steady_clock::now() < deadline;) {
      co_await asio::post(asio::use_awaitable);
    }
    detail::waiter_patience.outcome(rx.ready());
  }
  auto received = co_await rx.recv();
  if (received) {
    guard.settled();
    co_return std::move(*received);
  }
  if (received.error().kind == zt_core::sync::RecvError::Kind::Closed) {
    guard.settled();
    co_return std::unexpected(detail::not_finished_error());
  }
  // Cancelled. An outcome sent by now is still this waiter's; one sent later is `unheard`'s, never both's.
  if (auto arrived = rx.close()) {
    guard.settled();
    co_return std::move(*arrived);
  }
  co_return std::unexpected(detail::gave_up_error());
}

// Awaits the coroutine for its outcome alone: success whatever it returns.
inline asio::awaitable<zt_core::Result<void>> call_python(TaskLocals locals, MakeAwaitable make,
                                                         CallHooks hooks = {}) {
  return call_python<void>(std::move(locals), std::move(make), [](nb::handle) -> zt_core::Result<void> { return {}; },
                           std::move(hooks));
}

}  // namespace kestrelia::bridge

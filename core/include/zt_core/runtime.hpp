// The process-wide asynchronous runtime: one io_context run by one thread per core, a small pool for blocking
// work, and the one helper through which every task is spawned.
//
//   auto task = zt_core::spawn(heartbeat(), "heartbeat");  // stopped when `task` is dropped or cancelled
//   int n = zt_core::block_on(count_rows());                 // from a thread outside the runtime only
//
// A task outlives the statement that spawns it. A coroutine lambda reads its captures through the lambda
// object, so `spawn([&] () -> asio::awaitable<void> {...}(), name)` destroys that object at the semicolon
// while the task still runs: every later use of a capture is a use after free that happens to work until it
// does not. Hand the callable itself to the task instead, which keeps it (and its arguments) alive to the end:
//
//   auto task = zt_core::spawn("poller", [&client, state]() -> asio::awaitable<void> { ... });
//   auto task = zt_core::spawn("forward", forward, std::move(rx), std::move(tx));
//
// A coroutine that is not a lambda and takes its parameters by value is safe to spawn as it is
// (`spawn(heartbeat(std::move(stop)), "heartbeat")`): its frame owns them.
#pragma once

#include <chrono>
#include <exception>
#include <functional>
#include <future>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <type_traits>
#include <variant>
#include <vector>

#include <boost/asio/bind_cancellation_slot.hpp>
#include <boost/asio/cancellation_signal.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/thread_pool.hpp>

#include "zt_core/asio.hpp"
#include "zt_core/call_limit.hpp"

namespace zt_core {

class SharedStrand;
class ThreadsTakeNoSignals;

class AsyncRuntime {
 public:
  explicit AsyncRuntime(std::size_t io_threads, std::size_t blocking_threads);
  ~AsyncRuntime();
  AsyncRuntime(const AsyncRuntime&) = delete;
  AsyncRuntime& operator=(const AsyncRuntime&) = delete;

  Executor executor() noexcept { return io_.get_executor(); }
  // The same I/O threads with Asio's continuation hint: what it queues from an I/O thread runs next on that
  // thread instead of waking another one. For the strand of tasks that hand work to each other at a high rate
  // (a run and its request handler), where waking a thread for every hand-over would cost more than the work.
  Executor continuation_executor() noexcept;
  // For blocking calls (gRPC, file reads, certificate probes); never block an I/O thread.
  Executor blocking_executor() noexcept { return blocking_.get_executor(); }
  std::size_t io_threads() const noexcept { return threads_.size(); }
  // True on one of the I/O threads: block_on() from there would deadlock.
  bool in_io_thread() const noexcept;

  // Stops the I/O threads and waits for them. Idempotent; the destructor calls it.
  void shutdown();

 private:
  // Its threads are made while `made_here` blocks the process's signals: they never take one.
  AsyncRuntime(std::size_t io_threads, std::size_t blocking_threads, const ThreadsTakeNoSignals& made_here);

  asio::io_context io_;
  std::optional<asio::executor_work_guard<asio::io_context::executor_type>> work_;
  std::vector<std::thread> threads_;
  asio::thread_pool blocking_;
};

// The process-wide runtime, created on first use with one I/O thread per core.
AsyncRuntime& runtime();

namespace detail {
struct TaskState;
}  // namespace detail

// Owner of a spawned task. Dropping the handle cancels the task unless detach() was called; cancel() may be
// called from any thread. The task runs on a strand of its own, so cancellation never races its steps.
class [[nodiscard]] Task {
 public:
  Task() = default;
  explicit Task(std::shared_ptr<detail::TaskState> state) : state_{std::move(state)} {}
  Task(Task&&) noexcept = default;
  Task& operator=(Task&& other) noexcept;
  ~Task();

  void cancel() noexcept;
  bool done() const noexcept;
  // Waits until the task has finished (cancelled or not).
  asio::awaitable<void> join() const;
  // Leaves the task running on its own; it must then stop by other means (a closed channel).
  void detach() noexcept { state_.reset(); }

 private:
  std::shared_ptr<detail::TaskState> state_;
};

// Spawns `work` on the runtime, on a strand of its own over `executor` (or on `executor` itself when that is a
// strand, see make_strand). An exception escaping it is logged (target "zt_core::runtime") instead of
// terminating the process; a cancelled task ends quietly.
Task spawn(asio::awaitable<void> work, std::string name, Executor executor = runtime().executor());
// The same on a strand the caller shares with other tasks, which then never run at the same time as this one.
Task spawn(asio::awaitable<void> work, std::string name, asio::strand<Executor> strand);
Task spawn(asio::awaitable<void> work, std::string name, const SharedStrand& strand);
// spawn(work, name, executor).detach() without the task's handle: nothing to cancel it by or wait for, so none
// of the state those need is made (for work started once per message).
void spawn_detached(asio::awaitable<void> work, std::string name, Executor executor);
// The same, cancelled by what `cancel` emits (on the task's strand), which the task keeps until its very end.
void spawn_detached(asio::awaitable<void> work, std::string name, Executor executor,
                    std::shared_ptr<asio::cancellation_signal> cancel);
// Starts `work` as a task of its own on `executor` in this call, which must run inside a step of `executor` (a step
// of one of its coroutines, or SharedStrand::run_in_place): the work goes as far as it can now, as co_spawn's
// dispatch would take it on a strand, without the spawn's hand-over through the executor. What `slot` emits
// reaches the work; an exception escaping it is logged as spawn's are.
void start_here(asio::awaitable<void> work, std::string name, const Executor& executor,
                asio::cancellation_slot slot = {});

namespace detail {
template <class Fn, class... Args>
asio::awaitable<void> invoke_owned(Fn fn, Args... args) {
  // This frame owns `fn` and `args` until the task ends; `fn`'s own frame may read them through `this`.
  co_await std::invoke(fn, std::move(args)...);
}
}  // namespace detail

// Spawns `fn(args...)`, where `fn` returns asio::awaitable<void>. The task keeps `fn` and `args` (moved or
// copied in) alive until it ends, so a lambda's captures stay valid however long it runs; `args` reach `fn`
// as rvalues.
template <class Fn, class... Args>
  requires std::is_invocable_r_v<asio::awaitable<void>, std::decay_t<Fn>&, std::decay_t<Args>...>
Task spawn(std::string name, Fn&& fn, Args&&... args) {
  return spawn(detail::invoke_owned(std::forward<Fn>(fn), std::forward<Args>(args)...), std::move(name));
}
// The same on a strand the caller shares with other tasks.
template <class Fn, class... Args>
  requires std::is_invocable_r_v<asio::awaitable<void>, std::decay_t<Fn>&, std::decay_t<Args>...>
Task spawn(asio::strand<Executor> strand, std::string name, Fn&& fn, Args&&... args) {
  return spawn(detail::invoke_owned(std::forward<Fn>(fn), std::forward<Args>(args)...), std::move(name),
               std::move(strand));
}

// Runs `work` on the runtime and waits for its result on the calling thread (which must not be an I/O thread).
// The work gets a strand of its own, like every spawned task: the branches of an awaitable-operator race inside
// it (with_timeout, an HTTP deadline) must never run on two threads at once, or their cancellation slots tear.
// T need not be default-constructible.
template <class T>
T block_on(asio::awaitable<T> work) {
  std::promise<T> promise;
  auto future = promise.get_future();
  auto run = [](asio::awaitable<T> inner, std::promise<T>& out) -> asio::awaitable<void> {
    try {
      if constexpr (std::is_void_v<T>) {
        co_await std::move(inner);
        out.set_value();
      } else {
        out.set_value(co_await std::move(inner));
      }
    } catch (...) {
      out.set_exception(std::current_exception());
    }
  };
  boost::asio::co_spawn(asio::make_strand(runtime().executor()), run(std::move(work), promise), asio::detached);
  return future.get();
}

// Races `work` against a timer: the value, or nullopt when `limit` passed first (the work is then cancelled).
template <class T>
asio::awaitable<std::optional<T>> with_timeout(std::chrono::steady_clock::duration limit, asio::awaitable<T> work) {
  using namespace asio::experimental::awaitable_operators;
  asio::steady_timer timer{co_await asio::this_coro::executor, limit};
  auto first = co_await (std::move(work) || timer.async_wait(use_tuple));
  if (first.index() == 1) co_return std::nullopt;
  co_return std::move(std::get<0>(first));
}

// The same for work without a value: true when it finished in time.
asio::awaitable<bool> with_timeout(std::chrono::steady_clock::duration limit, asio::awaitable<void> work);

namespace detail {
// The pool's side of run_blocking. `fn` is destroyed before the result is handed back, so what it captured is
// released before the awaiting task resumes, not at some later point on the pool's thread.
template <class Fn>
asio::awaitable<std::invoke_result_t<Fn&>> call_then_release(std::unique_ptr<Fn> fn) {
  using R = std::invoke_result_t<Fn&>;
  if constexpr (std::is_void_v<R>) {
    (*fn)();
    fn.reset();
    co_return;
  } else {
    R result = (*fn)();
    fn.reset();
    co_return result;
  }
}
}  // namespace detail

namespace detail {
// Boost 1.81's co_spawn entry point awaits one more post after the work ends; with a cancelled state that await
// throws outside its handler and terminates the process. The work reads cancellation itself instead.
template <class T>
asio::awaitable<T> cancellable_without_throwing(asio::awaitable<T> work) {
  co_await asio::this_coro::throw_if_cancelled(false);
  co_return co_await std::move(work);
}
}  // namespace detail

namespace detail {
// The completion of awaited work, which resumes its caller under the call limit the caller waited under. Work on
// another executor hands its end back through the caller's executor, which runs it at once where it can: from
// inside the work's last step, on the I/O threads' own executor, where that step's limit is current (a call's,
// under()), the caller would go on under it and its next request take it.
template <class Handler>
struct ResumedUnder {
  Handler handler;
  CallLimit caller;

  using executor_type = asio::associated_executor_t<Handler>;
  executor_type get_executor() const noexcept { return asio::get_associated_executor(handler); }

  template <class... Args>
  void operator()(Args&&... args) {
    const CallLimit limit = caller;
    const CallLimit::Scope scope{limit};
    std::move(handler)(std::forward<Args>(args)...);
  }
};

// The work as co_spawn runs it: reading cancellation itself, and with a value co_spawn can make empty (it makes
// one for an exception), which T need not have.
template <class T>
asio::awaitable<std::optional<T>> optional_without_throwing(asio::awaitable<T> work) {
  co_await asio::this_coro::throw_if_cancelled(false);
  co_return co_await std::move(work);
}

// Awaits `work` run on `strand`, cut by what `slot` emits; the caller resumes under its own call limit.
template <class T, class Strand>
asio::awaitable<T> awaited_on(Strand strand, asio::awaitable<T> work, asio::cancellation_slot slot) {
  const auto start = [&strand, &work, slot](auto handler) {
    using Handler = decltype(handler);
    ResumedUnder<Handler> resumed{std::move(handler), CallLimit::current()};
    if constexpr (std::is_void_v<T>)
      boost::asio::co_spawn(std::move(strand), cancellable_without_throwing(std::move(work)),
                            asio::bind_cancellation_slot(slot, std::move(resumed)));
    else
      boost::asio::co_spawn(std::move(strand), optional_without_throwing(std::move(work)),
                            asio::bind_cancellation_slot(slot, std::move(resumed)));
  };
  if constexpr (std::is_void_v<T>) {
    auto [error] = co_await asio::async_initiate<decltype(use_tuple), void(std::exception_ptr)>(start, use_tuple);
    if (error) std::rethrow_exception(error);
  } else {
    auto [error, value] =
        co_await asio::async_initiate<decltype(use_tuple), void(std::exception_ptr, std::optional<T>)>(start, use_tuple);
    if (error) std::rethrow_exception(error);
    co_return std::move(*value);
  }
}
}  // namespace detail

// Runs `work` on `strand` (one work at a time: the cancellation below is emitted there too) and resumes the
// caller with its result or its exception, under the caller's own call limit. A cancellation of the caller reaches
// `work` through a signal both sides own. Awaiting `co_spawn(other, work, use_awaitable)` directly is not safe to
// cancel: Boost 1.81 forwards the cancellation to the other executor as a posted raw pointer into co_spawn's
// handler, which `work` finishing in the meantime has already freed.
template <class T, class Strand>
asio::awaitable<T> await_on(Strand strand, asio::awaitable<T> work) {
  auto signal = std::make_shared<asio::cancellation_signal>();
  const asio::cancellation_state state = co_await asio::this_coro::cancellation_state;
  asio::cancellation_slot outer = state.slot();
  if (outer.is_connected())
    outer.assign([signal, strand](asio::cancellation_type type) {
      asio::post(strand, [signal, type] { signal->emit(type); });
    });
  struct Clear {
    asio::cancellation_slot& outer;
    ~Clear() {
      if (outer.is_connected()) outer.clear();
    }
  } clear{outer};
  // Named, not temporaries in the awaited call: GCC 12 destroys the temporaries of a co_await twice.
  auto awaited = detail::awaited_on(std::move(strand), std::move(work), signal->slot());
  co_return co_await std::move(awaited);
}

// The same, cut only by what `cut` emits (on `strand`), not by the caller's cancellation: work the caller lets run
// on for a while past its own cancellation, and then cuts.
template <class T, class Strand>
asio::awaitable<T> await_on(Strand strand, asio::awaitable<T> work, std::shared_ptr<asio::cancellation_signal> cut) {
  auto awaited = detail::awaited_on(std::move(strand), std::move(work), cut->slot());
  co_return co_await std::move(awaited);
}

// Runs the blocking callable `fn` on the blocking pool and resumes the caller with its result. `fn` and its
// captures are gone by the time the caller resumes.
template <class Fn>
auto run_blocking(Fn fn) -> asio::awaitable<std::invoke_result_t<Fn&>> {
  auto on_pool = detail::call_then_release(std::make_unique<Fn>(std::move(fn)));
  co_return co_await await_on(asio::make_strand(runtime().blocking_executor()), std::move(on_pool));
}

// Suspends for `duration`; false when the wait was cancelled.
asio::awaitable<bool> sleep_for(std::chrono::steady_clock::duration duration);

}  // namespace zt_core

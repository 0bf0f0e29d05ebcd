// Native work as a Python awaitable: an asyncio future of the caller's loop, resolved from the loop's own thread.
//
//   return bridge::to_future(client->place(order),                      // asio::awaitable<Result<OrderId>>
//                            [](OrderId id) { return nb::cast(id.text()); },  // runs on the loop, lock held
//                            "Failed strategy order: ");
//
// Made where a loop runs in this thread, the awaitable is that loop's future and the work starts at once, as a
// tracked task on the process-wide runtime, whether or not anyone awaits the future. Made where none runs
// (`asyncio.run(Trader.connect(...))`), it is a coroutine that starts the work at its first step, on the loop
// that runs it: asyncio.run, create_task and await take it as they take any coroutine. Cancelling the future
// (or the task awaiting it) cancels the work at its next suspension point. A failure resolves the future with
// `Exception(prefix + error.message())`, chained to the original Python exception when the error came from
// Python. The lock is taken by nobody but the loop, and only to resolve the future.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <type_traits>
#include <utility>

#include <nanobind/nanobind.h>

#include "bridge/event_loop.hpp"
#include "zt_core/error.hpp"
#include "zt_core/runtime.hpp"

namespace kestrelia::bridge {

namespace detail {

// A finished task's outcome, handed to the loop: the maker of the Python result, or the error.
struct Outcome {
  std::move_only_function<nb::object()> value;
  std::optional<zt_core::Error> error;
};

// The work runs on a strand of its own on the I/O threads, or on `on` (a strand shared with other works).
nb::object start_future(const TaskLocals& locals, asio::awaitable<Outcome> work, std::string error_prefix,
                        std::optional<zt_core::Executor> on = std::nullopt);

// The work runs on a strand of `on`; see to_future_on.
nb::object start_future_on(zt_core::Executor on, asio::awaitable<Outcome> work, std::string error_prefix);

// A future of the loop running in this thread, resolved at once with `outcome`. Lock held.
nb::object resolved_future(Outcome outcome, const std::string& error_prefix);

template <class T, class Convert>
Outcome outcome_of(zt_core::Result<T> result, Convert convert) {
  Outcome outcome;
  if (!result) {
    outcome.error = std::move(result.error());
  } else if constexpr (std::is_void_v<T>) {
    outcome.value = [convert = std::move(convert)]() mutable -> nb::object { return convert(); };
  } else {
    outcome.value = [value = std::move(*result), convert = std::move(convert)]() mutable -> nb::object {
      return convert(std::move(value));
    };
  }
  return outcome;
}

template <class T, class Convert>
asio::awaitable<Outcome> settle_with(asio::awaitable<zt_core::Result<T>> work, Convert convert) {
  zt_core::Result<T> result = co_await std::move(work);
  co_return outcome_of<T, Convert>(std::move(result), std::move(convert));
}

// The work of an awaitable, started on the caller's loop: it returns the loop's future.
using Start = std::move_only_function<nb::object(const TaskLocals& caller)>;

// A coroutine named `name` whose first step calls `start` on the loop that runs it and awaits the future.
nb::object deferred(const char* name, Start start);

}  // namespace detail

// The awaitable of `start`: started now on the loop running in this thread, else deferred to its first await
// (see the top of this file). `name` names the deferred coroutine ("Trader.connect") in Python's warnings.
template <class StartFn>
nb::object on_caller_loop(const char* name, StartFn start) {
  if (auto caller = TaskLocals::if_running()) return start(*caller);
  return detail::deferred(name, detail::Start{std::move(start)});
}

// `convert` turns the value into its Python object (T&& -> nb::object, or () -> nb::object for void); it runs on
// the loop's thread with the lock held and may raise, which fails the future. Call with the lock held, on the
// thread that runs `locals.loop`. The work runs on a strand of its own, or on `on` (a strand its caller's works
// share, as below).
template <class T, class Convert>
nb::object to_future(const TaskLocals& locals, asio::awaitable<zt_core::Result<T>> work, Convert convert,
                     std::string error_prefix, std::optional<zt_core::Executor> on = std::nullopt) {
  return detail::start_future(locals, detail::settle_with<T, Convert>(std::move(work), std::move(convert)),
                              std::move(error_prefix), std::move(on));
}

// The same on the caller's loop: the one running in this thread, else the one of the first await.
template <class T, class Convert>
nb::object to_future(asio::awaitable<zt_core::Result<T>> work, Convert convert, std::string error_prefix,
                     const char* name = "kestrelia_awaitable") {
  return on_caller_loop(name, [work = std::move(work), convert = std::move(convert),
                               error_prefix = std::move(error_prefix)](const TaskLocals& caller) mutable {
    return to_future(caller, std::move(work), std::move(convert), std::move(error_prefix));
  });
}

// The same, the work started on `in_order`: a strand of the I/O threads that the works of one caller share, so
// that each goes as far as its first wait before the next one made after it begins (a request's place in line
// at a venue's pace is taken in the order its caller made it, not in the order threads happen to run it).
template <class T, class Convert>
nb::object to_future(zt_core::Executor in_order, asio::awaitable<zt_core::Result<T>> work, Convert convert,
                     std::string error_prefix, const char* name) {
  return on_caller_loop(name, [in_order = std::move(in_order), work = std::move(work), convert = std::move(convert),
                               error_prefix = std::move(error_prefix)](const TaskLocals& caller) mutable {
    return to_future(caller, std::move(work), std::move(convert), std::move(error_prefix), std::move(in_order));
  });
}

// The work runs on a strand of `on`. When `on` runs its work on this very loop's thread (a LoopQueue bound to
// it), the work goes as far as it can before this returns: work that needs nothing from outside the loop (a
// request to a backtest's simulated trader) comes back as a future already done, which `await` takes without
// a further turn of the loop.
template <class T, class Convert>
nb::object to_future_on(zt_core::Executor on, asio::awaitable<zt_core::Result<T>> work, Convert convert,
                        std::string error_prefix) {
  return detail::start_future_on(std::move(on), detail::settle_with<T, Convert>(std::move(work), std::move(convert)),
                                 std::move(error_prefix));
}

// The same for work that makes its outcome itself (outcome_of at its end): a frame less than the work and its
// conversion awaited apart.
inline nb::object outcome_future_on(zt_core::Executor on, asio::awaitable<detail::Outcome> work,
                                    std::string error_prefix) {
  return detail::start_future_on(std::move(on), std::move(work), std::move(error_prefix));
}
inline nb::object outcome_future(const TaskLocals& locals, asio::awaitable<detail::Outcome> work,
                                 std::string error_prefix) {
  return detail::start_future(locals, std::move(work), std::move(error_prefix));
}

// For a result that is known already: a future of the loop running in this thread, resolved as to_future would
// resolve it once its work ended with `result`. Lock held.
template <class T, class Convert>
nb::object resolved_future(zt_core::Result<T> result, Convert convert, const std::string& error_prefix) {
  return detail::resolved_future(detail::outcome_of<T, Convert>(std::move(result), std::move(convert)), error_prefix);
}

// Work without a value resolves the future with None.
inline nb::object to_future(asio::awaitable<zt_core::Result<void>> work, std::string error_prefix) {
  return to_future(std::move(work), [] { return nb::none(); }, std::move(error_prefix));
}

}  // namespace kestrelia::bridge

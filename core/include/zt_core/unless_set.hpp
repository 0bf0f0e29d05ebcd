// unless_set(): awaits an operation until an event (a run's stop) is set, and not a moment longer. The operation is
// made and started only while the event is not set; once it is, the operation receives a terminal cancellation and
// is awaited until it has ended. Unlike a race of two awaitables, it costs a place in the event's list and a task,
// no group and no second coroutine (within_until takes a stop beside its limit at the same cost).
//
//   auto called = co_await zt_core::unless_set(stop, [&] { return callback(request_fn); });  // nullopt: stopped
#pragma once

#include <optional>
#include <type_traits>
#include <utility>

#include "zt_core/sync/event.hpp"
#include "zt_core/watchdog.hpp"

namespace zt_core {

// The operation's result, or nullopt when `stop` was set before it was made (`make()` is then never called) or
// before it ended. A cancellation of the caller reaches the operation as well. `make()` runs in this call, so what
// the operation does at once (a Python coroutine's first step) comes after the check, never after the stop.
template <class Make, class Awaitable = std::invoke_result_t<Make&>, class T = typename Awaitable::value_type>
asio::awaitable<std::optional<T>> unless_set(const sync::Event& stop, Make make) {
  using namespace asio::experimental::awaitable_operators;
  if (stop.is_set()) co_return std::nullopt;
  const auto executor = co_await asio::this_coro::executor;
  if (!detail::starts_in_place(executor)) {
    auto first = co_await (stop.wait() || make());
    if (first.index() == 0) co_return std::nullopt;
    co_return std::move(std::get<1>(first));
  }
  using Call = detail::WatchedCall<T>;
  auto call = std::make_shared<Call>(executor);
  detail::StopWatch<T> stop_watch{call};
  const detail::StopWatched<T> stop_watched{&stop, stop_watch};
  if (stop_watched.set_already()) co_return std::nullopt;
  const asio::cancellation_state state = co_await asio::this_coro::cancellation_state;
  detail::CallerWaits<T> waits{call, state.slot()};
  zt_core::start_here(detail::run_watched(make(), call), "unless-set", executor, call->signal.slot());
  if (!call->finished) co_await detail::until_finished(call);
  waits.ended();
  co_return call->outcome();
}

}  // namespace zt_core

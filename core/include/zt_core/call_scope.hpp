// under(): runs an operation as the call a CallLimit bounds. The operation runs as a task of its own on a
// CallExecutor over the caller's executor, so the limit is current in every step of it, its first and each one
// after a wait, at any depth: every request the call makes (an order's REST call, the second of a cancel that looks
// among the stops, each page of a list, the look-ups of an order whose answer was lost) takes the limit as its own
// and carries it through its pace, its attempts and the pauses between them, with nothing to do at the site. A task
// the operation spawns outlives it and does not inherit the limit, nor does the caller it resumes. The caller's
// cancellation reaches the operation; the caller resumes with its result once it has ended.
//
//   auto response = co_await zt_core::under(limit, [&] { return serve(strategy, std::move(request)); });
#pragma once

#include <memory>
#include <type_traits>
#include <utility>

#include "zt_core/call_executor.hpp"
#include "zt_core/call_limit.hpp"
#include "zt_core/watchdog.hpp"

namespace zt_core {

// `start()` makes the operation (an awaitable); it is called with the limit current, so what it does at once (the
// checks of a placement) sees the limit as well. On an executor where work cannot start in place, the operation
// runs on a strand over it, its steps with the limit current just the same; its end, handed back to the caller from
// inside its last step, resumes the caller under the caller's own limit (await_on).
template <class Start, class Awaitable = std::invoke_result_t<Start&>, class T = typename Awaitable::value_type>
asio::awaitable<T> under(CallLimit limit, Start start) {
  const Executor executor = outside_call(co_await asio::this_coro::executor);
  if (!detail::starts_in_place(executor)) {
    std::optional<Awaitable> work;
    {
      const CallLimit::Scope scope{limit};
      work.emplace(start());
    }
    const Executor on{CallExecutor{make_strand(executor), std::move(limit)}};
    co_return co_await await_on(on, std::move(*work));
  }
  using Call = detail::WatchedCall<T>;
  auto call = std::make_shared<Call>(executor);
  const asio::cancellation_state state = co_await asio::this_coro::cancellation_state;
  detail::CallerWaits<T> waits{call, state.slot()};
  {
    const CallLimit::Scope scope{limit};
    const Executor on{CallExecutor{executor, limit}};
    zt_core::start_here(detail::run_watched(start(), call), "call", on, call->signal.slot());
  }
  if (!call->finished) co_await detail::until_finished(call);
  waits.ended();
  // Nothing but the caller's own cancellation cuts this work, so it has ended with a value or an error.
  co_return std::move(*call->outcome());
}

}  // namespace zt_core

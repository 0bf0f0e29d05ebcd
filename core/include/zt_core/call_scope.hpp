// under(): runs an operation as the call a CallLimit bounds. The operation starts in this call, as a task of its
// own, with the limit current while its first steps run: a request it begins then (an order's REST call, which a
// strategy request begins before its first wait) takes the limit as its own and carries it through its pace, its
// attempts and the pauses between them. The caller's cancellation reaches the operation; the caller resumes with
// its result once it has ended.
//
//   auto response = co_await zt_core::under(limit, [&] { return serve(strategy, std::move(request)); });
//
// made_under(): makes one request of a call that carries its limit itself (the look-ups of an order whose answer
// was lost, each of whose requests may be made after a wait): an ExchangeClient request takes its limit as it is
// made, so it is made in the limit's scope, and awaited after.
//
//   auto reply = co_await zt_core::made_under(limit, [&] { return client.get(uri, {}, "Get order", "..."); });
#pragma once

#include <memory>
#include <type_traits>
#include <utility>

#include "zt_core/call_limit.hpp"
#include "zt_core/watchdog.hpp"

namespace zt_core {

// `start()` makes the operation (an awaitable); it is called in the scope too, so what it does at once (the checks
// of a placement) sees the limit as well. On an executor where work cannot start in place, the operation runs in
// the caller's frame, and only what `start()` does at once sees the limit.
template <class Start, class Awaitable = std::invoke_result_t<Start&>, class T = typename Awaitable::value_type>
asio::awaitable<T> under(CallLimit limit, Start start) {
  const auto executor = co_await asio::this_coro::executor;
  if (!detail::starts_in_place(executor)) {
    std::optional<Awaitable> work;
    {
      const CallLimit::Scope scope{limit};
      work.emplace(start());
    }
    co_return co_await std::move(*work);
  }
  using Call = detail::WatchedCall<T>;
  auto call = std::make_shared<Call>(executor);
  const asio::cancellation_state state = co_await asio::this_coro::cancellation_state;
  detail::CallerWaits<T> waits{call, state.slot()};
  {
    const CallLimit::Scope scope{limit};
    zt_core::start_here(detail::run_watched(start(), call), "call", executor, call->signal.slot());
  }
  if (!call->finished) co_await detail::until_finished(call);
  waits.ended();
  // Nothing but the caller's own cancellation cuts this work, so it has ended with a value or an error.
  co_return std::move(*call->outcome());
}

// `make()`, called while `limit` is current, and only that: what it returns is awaited outside the scope.
template <class Make>
[[nodiscard]] std::invoke_result_t<Make&> made_under(const CallLimit& limit, Make make) {
  const CallLimit::Scope scope{limit};
  return make();
}

}  // namespace zt_core

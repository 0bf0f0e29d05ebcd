// The Asio facade every asynchronous component includes: the namespace alias (Asio without its co_spawn), the
// awaitable types, and the non-throwing completion token. Beast and Boost.JSON stay out of this header on purpose.
//
//   asio::awaitable<Result<int>> f() { auto [ec] = co_await timer.async_wait(zt_core::use_tuple); ... }
#pragma once

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/as_tuple.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

namespace zt_core::asio_facade {
using namespace boost::asio;
// Tasks are started through zt_core::spawn (runtime.hpp), never through Asio's co_spawn. A task co_spawn'ed from a
// step of a call runs on that step's executor, or its first steps at once inside that step, and so takes the call's
// limit (call_executor.hpp) for as long as it lives; spawn starts every task outside any call. Declared here,
// `asio::co_spawn` hides Asio's own and does not compile; the runtime, which owns the starting of tasks, names
// boost::asio::co_spawn.
template <class... Arguments>
void co_spawn(Arguments&&...) = delete;
}  // namespace zt_core::asio_facade

namespace asio = zt_core::asio_facade;

namespace zt_core {

using Executor = asio::any_io_executor;
using asio::awaitable;

// Every await in our code yields its error code instead of throwing.
inline constexpr auto use_tuple = asio::as_tuple(asio::use_awaitable);

using SteadyTimer = asio::as_tuple_t<asio::use_awaitable_t<>>::as_default_on_t<asio::steady_timer>;

// `value`, as an awaitable: what a function that hands back another coroutine's awaitable gives when it has the
// answer before any wait (a request it refuses, say). Such a function keeps its checks out of a coroutine frame.
template <class T>
asio::awaitable<T> ready(T value) {
  co_return value;
}

}  // namespace zt_core

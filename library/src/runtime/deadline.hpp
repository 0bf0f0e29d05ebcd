// A time limit for one awaited operation on the per-row path. The general race of two awaitables (awaitable
// operators, zt_core::with_timeout) spawns two coroutines and a group for every call; this costs one spawned
// coroutine and a plain timer callback, which matters when a backtest pays it twice per row.
#pragma once

#include <chrono>
#include <exception>
#include <memory>
#include <optional>

#include <boost/asio/bind_cancellation_slot.hpp>
#include <boost/asio/bind_executor.hpp>
#include <boost/asio/cancellation_signal.hpp>
#include <boost/asio/cancellation_state.hpp>
#include <boost/asio/strand.hpp>

#include "zt_core/asio.hpp"
#include "zt_core/runtime.hpp"

namespace kestrelia::runtime::detail {

// The work's result, or nullopt when `limit` passed first; the work then receives a terminal cancellation and
// is awaited until it ends. A cancellation of the caller reaches the work as well. The timer's callback and the
// work must share a strand (every task of zt_core::spawn has one, and so does a run); a caller elsewhere gets
// the general race.
template <class T>
asio::awaitable<std::optional<T>> within(std::chrono::steady_clock::duration limit, asio::awaitable<T> work) {
  const auto current = co_await asio::this_coro::executor;
  if (!current.template target<asio::strand<zt_core::Executor>>() &&
      !current.template target<asio::strand<asio::io_context::executor_type>>())
    co_return co_await zt_core::with_timeout(limit, std::move(work));
  struct Shared {
    asio::cancellation_signal signal;
    bool expired = false;
  };
  auto shared = std::make_shared<Shared>();
  const auto executor = co_await asio::this_coro::executor;
  asio::steady_timer timer{executor, limit};
  timer.async_wait(asio::bind_executor(executor, [shared](boost::system::error_code ec) {
    if (ec) return;
    shared->expired = true;
    shared->signal.emit(asio::cancellation_type::terminal);
  }));
  const asio::cancellation_state state = co_await asio::this_coro::cancellation_state;
  asio::cancellation_slot outer = state.slot();
  if (outer.is_connected()) outer.assign([shared](asio::cancellation_type type) { shared->signal.emit(type); });
  auto [error, value] = co_await asio::co_spawn(
      executor, std::move(work), asio::bind_cancellation_slot(shared->signal.slot(), asio::as_tuple(asio::use_awaitable)));
  if (outer.is_connected()) outer.clear();
  timer.cancel();
  if (shared->expired) co_return std::nullopt;
  if (error) std::rethrow_exception(error);
  co_return std::optional<T>{std::move(value)};
}

}  // namespace kestrelia::runtime::detail

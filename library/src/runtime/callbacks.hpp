// The strategy's callbacks as a run calls them: the one way the runtime awaits a callback, under the run's stop.
// A run hands this on, never its RuntimeHandler, so no callback (on_init before the loop, a data callback in a
// replay, an order update in a loop's branch) can be awaited past the stop.
//
//   if (auto done = co_await callbacks(&RuntimeHandler::on_trade, std::move(trade)); !done) co_return done;
#pragma once

#include <utility>

#include "kestrelia/runtime/handler.hpp"
#include "tasks.hpp"
#include "zt_core/unless_set.hpp"
#include "zt_core/watchdog.hpp"

namespace kestrelia::runtime::detail {

class RunCallbacks {
 public:
  RunCallbacks(const RuntimeHandler& handler, StrategyRequestFn request_fn, StopReceiver stop)
      : handler_{handler}, request_fn_{std::move(request_fn)}, stop_{std::move(stop)} {}

  // Calls `which` with the run's request function and `args`, and awaits it until it ends or the run stops. A stop
  // that came first calls nothing; one that comes while the callback awaits cancels it (a Python coroutine's task
  // is cancelled), and the call ends once it has. Either way the call succeeds: the callback did not fail, and
  // whoever awaited it hears of the stop from the stop itself (`stopped()`), as the run's other steps do.
  template <class... Args, class... Given>
  [[nodiscard]] asio::awaitable<Result<>> operator()(Callback<Args...> RuntimeHandler::*which, Given... args) const {
    auto called = co_await zt_core::unless_set(
        stop_.event(), [&] { return (handler_.*which)(request_fn_, std::move(args)...); });
    if (!called) co_return Result<>{};
    co_return std::move(*called);
  }

  // The same under a time limit as well, in one watched call (a data callback's, once per row): nullopt when the
  // limit passed first. The limit counts from `deadline`, which the caller takes before this call, so the
  // callback's first step, made in it, counts too.
  template <class... Args, class... Given>
  [[nodiscard]] asio::awaitable<std::optional<Result<>>> within(zt_core::Watchdog& watchdog,
                                                                zt_core::Watchdog::Clock::time_point deadline,
                                                                Callback<Args...> RuntimeHandler::*which,
                                                                Given... args) const {
    if (stop_.fired()) co_return Result<>{};
    auto finished = co_await zt_core::within_until(watchdog, deadline,
                                                   (handler_.*which)(request_fn_, std::move(args)...), &stop_.event());
    if (!finished && stop_.fired()) co_return Result<>{};
    co_return finished;
  }

  bool stopped() const noexcept { return stop_.fired(); }
  const StrategyRequestFn& request_fn() const noexcept { return request_fn_; }

 private:
  const RuntimeHandler& handler_;
  StrategyRequestFn request_fn_;
  StopReceiver stop_;
};

}  // namespace kestrelia::runtime::detail

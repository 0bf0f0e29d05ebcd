// Calling on_candle_closed and on_datasource_interval from a data driver: each call is raced against the time
// limit; a late call is abandoned with a warning, and a failed one is logged (once per distinct text) without
// stopping the run.
#pragma once

#include <chrono>
#include <set>
#include <string>
#include <string_view>
#include <utility>

#include "callbacks.hpp"
#include "kestrelia/error.hpp"
#include "zt_core/asio.hpp"
#include "zt_core/watchdog.hpp"

namespace kestrelia::runtime::detail {

class DataCallbacks {
 public:
  DataCallbacks(std::chrono::steady_clock::duration timeout, RunCallbacks callbacks)
      : timeout_{timeout}, callbacks_{std::move(callbacks)} {}

  // Calls `which` with `args` through the run's callbacks, under the limit and the run's stop. `name` is the
  // callback's name, for the error line. The limit counts from before the call: a callback may run its first step
  // in the call itself (an order placed at once goes out first), and that step counts too.
  template <class... Args, class... Given>
  asio::awaitable<void> run(std::string_view name, Callback<Args...> RuntimeHandler::*which, Given... args) {
    const auto deadline = zt_core::Watchdog::Clock::now() + timeout_;
    return limited(name, callbacks_.within(watchdog_, deadline, which, std::move(args)...));
  }

 private:
  asio::awaitable<void> limited(std::string_view name, asio::awaitable<std::optional<Result<>>> call);

  std::chrono::steady_clock::duration timeout_;
  RunCallbacks callbacks_;
  zt_core::Watchdog watchdog_;
  std::set<std::string, std::less<>> reported_;
};

}  // namespace kestrelia::runtime::detail

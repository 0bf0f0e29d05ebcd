// Calling on_candle_closed and on_datasource_interval from a data driver: each call is raced against the time
// limit; a late call is abandoned with a warning, and a failed one is logged (once per distinct text) without
// stopping the run.
#pragma once

#include <chrono>
#include <set>
#include <string>
#include <string_view>
#include <utility>

#include "zt_core/watchdog.hpp"
#include "kestrelia/error.hpp"
#include "zt_core/asio.hpp"

namespace kestrelia::runtime::detail {

class DataCallbacks {
 public:
  explicit DataCallbacks(std::chrono::steady_clock::duration timeout) : timeout_{timeout} {}

  // Calls `make()`, which makes the callback's call, and awaits the call under the limit. `name` is the callback's
  // name, for the error line. The limit counts from before `make()`: a callback may run its first step in that
  // call itself (an order placed at once goes out first), and that step counts too.
  template <class Make>
  asio::awaitable<void> run(std::string_view name, Make&& make) {
    const auto deadline = zt_core::Watchdog::Clock::now() + timeout_;
    return limited(name, deadline, std::forward<Make>(make)());
  }

 private:
  asio::awaitable<void> limited(std::string_view name, zt_core::Watchdog::Clock::time_point deadline,
                                asio::awaitable<Result<>> call);

  std::chrono::steady_clock::duration timeout_;
  zt_core::Watchdog watchdog_;
  std::set<std::string, std::less<>> reported_;
};

}  // namespace kestrelia::runtime::detail

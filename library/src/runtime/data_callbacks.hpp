// Calling on_candle_closed and on_datasource_interval from a data driver: each call is raced against the time
// limit; a late call is abandoned with a warning, and a failed one is logged (once per distinct text) without
// stopping the run.
#pragma once

#include <chrono>
#include <set>
#include <string>
#include <string_view>

#include "zt_core/watchdog.hpp"
#include "kestrelia/error.hpp"
#include "zt_core/asio.hpp"

namespace kestrelia::runtime::detail {

class DataCallbacks {
 public:
  explicit DataCallbacks(std::chrono::steady_clock::duration timeout) : timeout_{timeout} {}

  // `name` is the callback's name, for the error line. The limit counts from `started`, read before the call
  // was made: a callback may run its first step in the call itself (an order placed at once goes out first),
  // and that step counts too.
  asio::awaitable<void> run(std::string_view name, zt_core::Watchdog::Clock::time_point started,
                            asio::awaitable<Result<>> call);

 private:
  std::chrono::steady_clock::duration timeout_;
  zt_core::Watchdog watchdog_;
  std::set<std::string, std::less<>> reported_;
};

}  // namespace kestrelia::runtime::detail

// StrategyTrader: what every strategy callback receives first. It holds a copy of the run's configuration and the
// runtime's strategy-request function; each method sends one request through it and awaits the answer.
#pragma once

#include <memory>
#include <optional>

#include "kestrelia/runtime/request_fn.hpp"
#include "zt_core/asio.hpp"
#include "models/types.hpp"

namespace kestrelia::runtime::binding {

// The configuration never changes once the run is connected, so handles share one copy; reading it from Python
// gives a new object each time, which is all a copy per handle would give.
struct StrategyTrader {
  std::shared_ptr<const models::RuntimeConfig> config;
  StrategyRequestFn request_fn;
  // A strand over the run's loop queue, shared by its requests (none has to make one): they start on the loop of
  // the run. Unset: on the I/O threads.
  std::optional<zt_core::Executor> request_strand = std::nullopt;
};

}  // namespace kestrelia::runtime::binding

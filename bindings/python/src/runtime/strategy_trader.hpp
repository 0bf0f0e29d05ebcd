// StrategyTrader: what every strategy callback receives first. It holds a copy of the run's configuration and the
// runtime's strategy-request function; each method sends one request through it and awaits the answer.
#pragma once

#include <memory>
#include <optional>

#include "bridge/loop_queue.hpp"
#include "kestrelia/runtime/request_fn.hpp"
#include "models/types.hpp"

namespace kestrelia::runtime::binding {

// The configuration never changes once the run is connected, so handles share one copy; reading it from Python
// gives a new object each time, which is all a copy per handle would give.
struct StrategyTrader {
  std::shared_ptr<const models::RuntimeConfig> config;
  StrategyRequestFn request_fn;
  // The run's: its requests start on the loop of the run (null: on the I/O threads).
  std::shared_ptr<bridge::LoopQueue> loop_queue = nullptr;
  // A strand over loop_queue that the run's requests share, so that none has to make one; unset without it.
  std::optional<zt_core::Executor> request_strand = std::nullopt;
};

}  // namespace kestrelia::runtime::binding

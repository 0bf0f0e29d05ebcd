// The strategy's nine coroutine methods as the runtime's callbacks. Each call builds its Python arguments (a new
// StrategyTrader first) and calls the method on the loop that started the run, then waits for the coroutine
// without the interpreter lock.
#pragma once

#include <memory>
#include <optional>
#include <string>

#include <nanobind/nanobind.h>

#include "bridge/interpreter.hpp"
#include "bridge/loop_queue.hpp"
#include "kestrelia/runtime/handler.hpp"
#include "models/types.hpp"
#include "runtime/task_locals_slot.hpp"

namespace kestrelia::runtime::binding {

// The handler shares `strategy`, the one reference the runtime holds to the strategy object, so that the
// Runtime class can show it to Python's garbage collector and drop it there. The strategy's methods are looked
// up at each call, so a strategy lacking some of them is accepted here.
// `loop_queue`, a backtest's, is where the StrategyTrader handles run their requests (null: the I/O threads).
RuntimeHandler make_handler(const models::RuntimeConfig& config, std::shared_ptr<bridge::PyRef> strategy,
                            std::shared_ptr<TaskLocalsSlot> locals, std::shared_ptr<bridge::LoopQueue> loop_queue);

// Why `strategy` cannot run under `config`: the methods the run will call that it lacks or that cannot be called
// (`on_trade = None`), named (a typo such as `on_candle_close` would otherwise fail every call of the run, or end
// it at the first trade), or a class passed where its instance belongs; nothing when it has them all. Interpreter
// lock held.
[[nodiscard]] std::optional<std::string> missing_callbacks(const models::RuntimeConfig& config, nanobind::handle strategy);

}  // namespace kestrelia::runtime::binding

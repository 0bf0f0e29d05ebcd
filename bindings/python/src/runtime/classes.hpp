// The classes of the `kestrelia.runtime` submodule, registered in this order by runtime().
#pragma once

#include <nanobind/nanobind.h>

namespace kestrelia::runtime::binding {

// Registers Runtime, DataSourceResult and StrategyTrader in `module`.
void runtime(nanobind::module_& module);

// Runtime: connect() a strategy, then start() the run.
void define_runtime(nanobind::module_& module);
// DataSourceResult: candles grouped by interval, empty when made from Python.
void define_datasource_result(nanobind::module_& module);
// StrategyTrader: the handle through which a callback trades.
void define_strategy_trader(nanobind::module_& module);

#ifdef KESTRELIA_TEST_HOOKS
// `kestrelia._testing.set_callback_timeout(seconds)` and `set_strategy_response_timeout(seconds)`: the data
// callbacks' and the strategy requests' time limits of the runtimes connected after it (None: the default).
void define_test_hooks(nanobind::module_& module);
#endif

}  // namespace kestrelia::runtime::binding

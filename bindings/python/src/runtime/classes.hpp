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

}  // namespace kestrelia::runtime::binding

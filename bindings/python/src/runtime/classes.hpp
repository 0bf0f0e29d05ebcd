// The classes of the `kestrelia.runtime` submodule; the module initialisation registers them once each.
#pragma once

#include <nanobind/nanobind.h>

namespace kestrelia::runtime::binding {

// DataSourceResult: candles grouped by interval, empty when made from Python.
void define_datasource_result(nanobind::module_& module);

}  // namespace kestrelia::runtime::binding

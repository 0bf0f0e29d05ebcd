// The class of the `kestrelia.trader` submodule: Trader, direct live trading on one stored exchange credential.
#pragma once

#include <nanobind/nanobind.h>

namespace kestrelia::trader::binding {

// Registers Trader in `module`.
void trader(nanobind::module_& module);

}  // namespace kestrelia::trader::binding

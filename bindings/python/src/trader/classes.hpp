// The class of the `kestrelia.trader` submodule: Trader, direct live trading on one stored exchange credential.
#pragma once

#include <nanobind/nanobind.h>

namespace kestrelia::trader::binding {

// Registers Trader in `module`.
void trader(nanobind::module_& module);

#ifdef KESTRELIA_TEST_HOOKS
// `kestrelia._testing.trader_streams()`: a Trader without a live trader whose three streams the test feeds.
void define_test_hooks(nanobind::module_& module);
#endif

}  // namespace kestrelia::trader::binding

// Installs the asyncio bridge into the kestrelia module at import: its Python type and the exit hook that stops
// the bridge's tasks before the interpreter finalises.
#pragma once

#include <nanobind/nanobind.h>

namespace kestrelia::bridge {

void install(nanobind::module_& module);

// The private submodule `_bridge_test`: native entry points that exercise each mechanism, for the test suite and
// the round-trip benchmark.
void add_test_module(nanobind::module_& module);

}  // namespace kestrelia::bridge

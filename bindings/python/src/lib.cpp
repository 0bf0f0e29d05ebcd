// Module initialisation: the logging bridge, the asyncio bridge, and the submodules models, trader and runtime,
// registered in sys.modules so that `import kestrelia.models` works although kestrelia is a single extension.
#include <nanobind/nanobind.h>

#include "bridge/module.hpp"
#include "logging/python_sink.hpp"
#include "models/python.hpp"
#include "runtime/classes.hpp"
#include "trader/classes.hpp"

namespace nb = nanobind;

NB_MODULE(kestrelia, m) {
  // A second initialisation would install a second logging bridge and exit hook: refused before anything runs.
  static bool initialised = false;
  if (initialised) throw nb::import_error("kestrelia may be initialised only once per interpreter process");
  initialised = true;

  m.doc() = "kestrelia: algorithmic trading engine for cryptocurrency exchanges";
#ifndef KESTRELIA_LEAK_WARNINGS
  // Only the test build reports objects alive at exit (see KESTRELIA_LEAK_WARNINGS in CMakeLists.txt).
  nb::set_leak_warnings(false);
#endif
  kestrelia::logging::install();
  kestrelia::bridge::install(m);
  nb::object sys_modules = nb::module_::import_("sys").attr("modules");
  for (const char* name : {"models", "trader", "runtime"}) {
    nb::module_ sub = m.def_submodule(name);
    sys_modules[(std::string{"kestrelia."} + name).c_str()] = sub;
  }
  nb::module_ models = m.attr("models");
  kestrelia::models::models(models);
  nb::module_ trader = m.attr("trader");
  kestrelia::trader::binding::trader(trader);
  nb::module_ runtime = m.attr("runtime");
  kestrelia::runtime::binding::runtime(runtime);
#ifdef KESTRELIA_TEST_HOOKS
  kestrelia::bridge::add_test_module(m);
  nb::module_ testing = m.def_submodule("_testing");
  kestrelia::models::define_test_hooks(testing);
  kestrelia::trader::binding::define_test_hooks(testing);
  kestrelia::runtime::binding::define_test_hooks(testing);
#endif
}

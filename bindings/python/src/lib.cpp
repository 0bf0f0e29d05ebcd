// Module initialisation: the submodules models, trader and runtime, registered in sys.modules so that
// `import kestrelia.models` works although kestrelia is a single extension module.
#include <nanobind/nanobind.h>

#include "models/python.hpp"

namespace nb = nanobind;

NB_MODULE(kestrelia, m) {
  m.doc() = "kestrelia: algorithmic trading engine for cryptocurrency exchanges";
  nb::object sys_modules = nb::module_::import_("sys").attr("modules");
  for (const char* name : {"models", "trader", "runtime"}) {
    nb::module_ sub = m.def_submodule(name);
    sys_modules[(std::string{"kestrelia."} + name).c_str()] = sub;
  }
  nb::module_ models = m.attr("models");
  kestrelia::models::models(models);
#ifdef KESTRELIA_TEST_HOOKS
  nb::module_ testing = m.def_submodule("_testing");
  kestrelia::models::define_test_hooks(testing);
#endif
}

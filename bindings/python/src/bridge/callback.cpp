// The Python type behind NativeCallback.
#include "bridge/callback.hpp"

#include "bridge/no_constructor.hpp"
#include "zt_core/serial_executor.hpp"

namespace kestrelia::bridge {

void NativeCallback::operator()(nb::args args) {
  if (!fn_) return;
  // Every job the loop hands the module comes through here: the jobs of a drain, a socket of the run ready.
  const zt_core::DrainScope scope;
  if (args.size() > 0)
    fn_(nb::handle{PyTuple_GET_ITEM(args.ptr(), 0)});
  else
    fn_(nb::none());
}

nb::object NativeCallback::make(Fn fn) { return nb::cast(NativeCallback{std::move(fn)}, nb::rv_policy::move); }

void NativeCallback::register_type(nb::module_& scope) {
  nb::class_<NativeCallback>(scope, "_NativeCallback", nb::type_slots(kNoConstructorSlots))
      .def("__call__", &NativeCallback::operator());
}

}  // namespace kestrelia::bridge

// A Python callable around a native function: asyncio calls it as a done-callback or a reader callback. Its
// captures live as long as the Python object, so a capture's destructor tells when asyncio let go of it.
#pragma once

#include <functional>

#include <nanobind/nanobind.h>

namespace kestrelia::bridge {

namespace nb = nanobind;

class NativeCallback {
 public:
  // Called with the first positional argument (the future, for a done-callback), or None without one.
  using Fn = std::move_only_function<void(nb::handle argument)>;

  explicit NativeCallback(Fn fn) : fn_{std::move(fn)} {}
  void operator()(nb::args args);

  // A new Python callable running `fn`. Needs the lock.
  static nb::object make(Fn fn);
  // Registers the Python type in `scope`; once, at module initialisation.
  static void register_type(nb::module_& scope);

 private:
  Fn fn_;
};

}  // namespace kestrelia::bridge

// Bridge installation and the exit path.
#include "bridge/module.hpp"

#include <chrono>

#include "bridge/call_python.hpp"
#include "bridge/callback.hpp"
#include "bridge/event_loop.hpp"
#include "bridge/interpreter.hpp"
#include "bridge/task_registry.hpp"

namespace kestrelia::bridge {

namespace {

namespace nb = nanobind;

// Cancelled tasks end at their next suspension point, so this only bounds a task stuck in a blocking call.
constexpr std::chrono::milliseconds kTaskStopLimit{2000};

// atexit: runs before finalisation, on the main thread, lock held. After it no worker thread enters Python,
// no bridge task runs, and nothing is left queued for a loop.
void on_exit() {
  close_worker_entry();
  {
    nb::gil_scoped_release unlocked;
    (void)TaskRegistry::instance().shutdown(kTaskStopLimit);
  }
  EventLoop::close_all();
  detail::release_unfinished_calls();
  drain_releases();
}

}  // namespace

void install(nb::module_& module) {
  NativeCallback::register_type(module);
  detail::install_async(module);
  nb::module_::import_("atexit").attr("register")(nb::cpp_function(&on_exit, nb::name("_kestrelia_bridge_exit")));
  // After finalisation nothing may be touched: references still held by native objects are leaked from then on.
  if (Py_AtExit(&mark_interpreter_gone) != 0)
    throw nb::import_error("the kestrelia bridge could not register its finalisation hook");
}

}  // namespace kestrelia::bridge

// Watching the interrupt signal (SIGINT) without taking it away from whoever handled it before: the handler
// installed here records the signal and then calls the previous handler (Python's, in the Python module), so
// Ctrl+C still reaches Python as well. A default or ignoring disposition is not called, only replaced.
#pragma once

#include "kestrelia/error.hpp"
#include "zt_core/asio.hpp"
#include "zt_core/sync/broadcast.hpp"

namespace kestrelia::runtime::detail {

// One watcher's view of the interrupts that arrive after it began watching.
class InterruptWatch {
 public:
  explicit InterruptWatch(zt_core::sync::BroadcastReceiver<Result<>> events) : events_{std::move(events)} {}

  // Completes at the next interrupt; an error when watching failed (and every call after that fails too).
  [[nodiscard]] asio::awaitable<Result<>> next();

 private:
  zt_core::sync::BroadcastReceiver<Result<>> events_;
};

// Starts watching. Installs the handler on first use, and again whenever someone has replaced it since (Python
// code calling signal.signal, say), chaining to the new handler then.
[[nodiscard]] Result<InterruptWatch> watch_interrupts();

}  // namespace kestrelia::runtime::detail

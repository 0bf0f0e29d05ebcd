// Blocking a Python thread on native work: the interpreter lock is released for the whole wait, so the workers
// never wait on the blocked thread; what they handed over meanwhile (their log records) is done before the call
// returns.
//
//   auto update = bridge::block_on(stream->next());  // from a Python method, lock held on entry
#pragma once

#include <nanobind/nanobind.h>

#include "bridge/interpreter.hpp"
#include "zt_core/runtime.hpp"

namespace kestrelia::bridge {

// Runs `work` on the runtime and waits for it with the lock released. Call with the lock held, from a thread
// that is not one of the runtime's I/O threads.
template <class T>
T block_on(asio::awaitable<T> work) {
  struct HandedOver {
    ~HandedOver() { run_handed_over_work(); }  // after `unlocked` has taken the lock back
  } handed_over;
  nanobind::gil_scoped_release unlocked;
  return zt_core::block_on(std::move(work));
}

}  // namespace kestrelia::bridge

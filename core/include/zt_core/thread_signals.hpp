// The engine's threads leave the process's signals to the program's own threads. The kernel hands a signal sent to
// the process (Ctrl-C's SIGINT, a SIGTERM) to any thread that does not block it, and a program that embeds the
// engine acts on it in one thread of its own: Python runs its handlers in the main thread only, once that thread
// runs Python again. An engine thread that took Ctrl-C while Python's main thread slept in its event loop's select
// would leave the handler waiting for whatever woke the loop next (a ten-second connection timeout, say).
//
//   {
//     const zt_core::ThreadsTakeNoSignals made_here;  // threads made in this scope inherit the mask
//     threads_.emplace_back([this] { io_.run(); });
//   }
#pragma once

#include <csignal>

namespace zt_core {

// Blocks the process's asynchronous signals on this thread for as long as it lives, and restores the thread's
// mask after: a thread made meanwhile inherits the blocked mask, and so does every thread that one goes on to make
// (a library's own, gRPC's). Faults (SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGTRAP, SIGSYS, SIGABRT), SIGPIPE and the
// profilers' timers stay open: they concern the thread that caused them.
class ThreadsTakeNoSignals {
 public:
  ThreadsTakeNoSignals() noexcept;
  ~ThreadsTakeNoSignals();
  ThreadsTakeNoSignals(const ThreadsTakeNoSignals&) = delete;
  ThreadsTakeNoSignals& operator=(const ThreadsTakeNoSignals&) = delete;

 private:
  sigset_t previous_{};
  bool restore_ = false;
};

// Whether this thread blocks `signal`.
[[nodiscard]] bool thread_blocks_signal(int signal) noexcept;

}  // namespace zt_core

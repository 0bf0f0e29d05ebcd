// The engine's threads leave the process's signals to the program's own threads. The kernel hands a signal sent to
// the process (Ctrl-C's SIGINT, a SIGTERM) to any thread that does not block it, and a program that embeds the
// engine acts on it in one thread of its own: Python runs its handlers in the main thread only, once that thread
// runs Python again. An engine thread that took Ctrl-C while Python's main thread slept in its event loop's select
// would leave the handler waiting for whatever woke the loop next (a ten-second connection timeout, say).
//
//   {
//     const zt_core::ThreadsTakeNoSignals made_here;  // threads made in this scope inherit the mask
//     threads_.emplace_back([this, program = made_here.program_mask()] {
//       zt_core::runs_program_code_with(program);  // see ProgramSignalMask
//       io_.run();
//     });
//   }
#pragma once

#include <csignal>
#include <optional>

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

  // The mask of the thread that made this scope, as the program gave it: what a thread made here hands back to
  // the program's code it runs (ProgramSignalMask). None when the mask could not be changed.
  [[nodiscard]] std::optional<sigset_t> program_mask() const noexcept;

 private:
  sigset_t previous_{};
  bool restore_ = false;
};

// Called first on a thread the engine made under ThreadsTakeNoSignals, with that scope's program_mask(): the
// thread may then run the program's code under ProgramSignalMask.
void runs_program_code_with(const std::optional<sigset_t>& program) noexcept;

// For as long as it lives, this thread has the program's own mask, when it is one of the engine's threads that
// runs_program_code_with() marked; on any other thread it changes nothing. The engine's threads block the process's
// signals for the reason above, but a mask survives fork and exec: the program's code an engine thread runs (a
// Python logging handler) would hand the blocked mask to every thread and child process it starts, and a child
// blocking SIGTERM and SIGINT cannot be ended by them. That code runs, as it would on the program's own thread,
// with the program's mask; the thread blocks the signals again when it is done.
class ProgramSignalMask {
 public:
  ProgramSignalMask() noexcept;
  ~ProgramSignalMask();
  ProgramSignalMask(const ProgramSignalMask&) = delete;
  ProgramSignalMask& operator=(const ProgramSignalMask&) = delete;

 private:
  sigset_t engine_{};
  bool restore_ = false;
};

// Whether this thread blocks `signal`.
[[nodiscard]] bool thread_blocks_signal(int signal) noexcept;

}  // namespace zt_core

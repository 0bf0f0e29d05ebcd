#include "zt_core/thread_signals.hpp"

#include <csignal>

#include <pthread.h>

namespace zt_core {

namespace {

// The signals a program handles for the whole process: sent to it, not caused by a thread's own step.
sigset_t process_signals() {
  sigset_t set;
  sigemptyset(&set);
  for (const int signal : {SIGHUP, SIGINT, SIGQUIT, SIGTERM, SIGUSR1, SIGUSR2, SIGALRM, SIGCHLD, SIGCONT, SIGTSTP,
                           SIGTTIN, SIGTTOU, SIGWINCH, SIGURG})
    sigaddset(&set, signal);
  return set;
}

// Set once, as an engine thread begins: the mask its program's code runs with.
thread_local std::optional<sigset_t> t_program_mask;

}  // namespace

ThreadsTakeNoSignals::ThreadsTakeNoSignals() noexcept {
  const sigset_t blocked = process_signals();
  restore_ = ::pthread_sigmask(SIG_BLOCK, &blocked, &previous_) == 0;  // a mask left as it was is no worse
}

ThreadsTakeNoSignals::~ThreadsTakeNoSignals() {
  if (!restore_) return;
  (void)::pthread_sigmask(SIG_SETMASK, &previous_, nullptr);
}

std::optional<sigset_t> ThreadsTakeNoSignals::program_mask() const noexcept {
  if (!restore_) return std::nullopt;
  return previous_;
}

void runs_program_code_with(const std::optional<sigset_t>& program) noexcept { t_program_mask = program; }

ProgramSignalMask::ProgramSignalMask() noexcept {
  if (!t_program_mask) return;
  restore_ = ::pthread_sigmask(SIG_SETMASK, &*t_program_mask, &engine_) == 0;
}

ProgramSignalMask::~ProgramSignalMask() {
  if (!restore_) return;
  (void)::pthread_sigmask(SIG_SETMASK, &engine_, nullptr);
}

bool thread_blocks_signal(int signal) noexcept {
  sigset_t current;
  if (::pthread_sigmask(SIG_BLOCK, nullptr, &current) != 0) return false;
  return sigismember(&current, signal) == 1;
}

}  // namespace zt_core

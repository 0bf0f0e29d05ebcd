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

}  // namespace

ThreadsTakeNoSignals::ThreadsTakeNoSignals() noexcept {
  const sigset_t blocked = process_signals();
  restore_ = ::pthread_sigmask(SIG_BLOCK, &blocked, &previous_) == 0;  // a mask left as it was is no worse
}

ThreadsTakeNoSignals::~ThreadsTakeNoSignals() {
  if (!restore_) return;
  (void)::pthread_sigmask(SIG_SETMASK, &previous_, nullptr);
}

bool thread_blocks_signal(int signal) noexcept {
  sigset_t current;
  if (::pthread_sigmask(SIG_BLOCK, nullptr, &current) != 0) return false;
  return sigismember(&current, signal) == 1;
}

}  // namespace zt_core

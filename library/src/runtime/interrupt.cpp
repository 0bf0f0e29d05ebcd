// The process-wide SIGINT hub: a signal handler that writes to a self-pipe and passes the signal on to the
// program's disposition, one reader task that turns the pipe's bytes into events for every watcher, and the count
// of the runs that hold the handler.
#include "interrupt.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <cstdint>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <deque>
#include <mutex>
#include <optional>

#include <boost/asio/posix/stream_descriptor.hpp>
#include <fmt/format.h>

#include "zt_core/runtime.hpp"
#include "zt_core/immortal.hpp"
#include "zt_core/log.hpp"

namespace kestrelia::runtime::detail {

namespace {

// Read by the signal handler, hence plain lock-free atomics. The previous disposition points into the hub's
// dispositions, which are never freed: a handler running on another thread may still be reading one replaced.
std::atomic<int> g_pipe_write{-1};
std::atomic<std::uint64_t> g_received{0};
std::atomic<const struct sigaction*> g_previous{nullptr};
// The interrupts received when the latest run that keeps its stop's Ctrl-C from the program (StopInterrupt::
// KeptByRun) began, while such a run holds SIGINT: the next interrupt is that run's stop, and no one else's. A run
// that has not been stopped yet began when nothing had landed since, so the latest one speaks for each of them.
constexpr std::uint64_t kNoneKept = UINT64_MAX;
std::atomic<std::uint64_t> g_kept_after{kNoneKept};

// Ends the process as the default disposition would: it was the program's choice for Ctrl-C. The signal is
// blocked while its handler runs, so the one raised here is taken, by the default, once the handler returns.
void end_as_by_default(int signal) {
  struct sigaction by_default {};
  by_default.sa_handler = SIG_DFL;
  sigemptyset(&by_default.sa_mask);
  (void)::sigaction(signal, &by_default, nullptr);
  (void)::raise(signal);
}

extern "C" void on_interrupt(int signal, siginfo_t* info, void* context) {
  const int saved_errno = errno;
  const std::uint64_t before = g_received.fetch_add(1, std::memory_order_seq_cst);
  if (const int fd = g_pipe_write.load(std::memory_order_acquire); fd >= 0) {
    const char byte = 1;
    // A full pipe already holds an undelivered interrupt: losing this byte loses nothing.
    [[maybe_unused]] const auto written = ::write(fd, &byte, 1);
  }
  const bool runs_alone = g_kept_after.load(std::memory_order_seq_cst) == before;
  if (const struct sigaction* previous = g_previous.load(std::memory_order_acquire); previous && !runs_alone) {
    if (previous->sa_flags & SA_SIGINFO) {
      if (previous->sa_sigaction) previous->sa_sigaction(signal, info, context);
    } else if (previous->sa_handler == SIG_DFL) {
      end_as_by_default(signal);
    } else if (previous->sa_handler != SIG_IGN && previous->sa_handler) {
      previous->sa_handler(signal);
    }
  }
  errno = saved_errno;
}

bool is_ours(const struct sigaction& action) {
  return (action.sa_flags & SA_SIGINFO) && action.sa_sigaction == &on_interrupt;
}

Error os_error(std::string_view what) { return Error{fmt::format("{}: {}", what, std::strerror(errno))}; }

struct Hub {
  std::mutex mutex;
  std::optional<zt_core::sync::BroadcastSender<InterruptEvent>> events;
  std::optional<Error> failure;  // once reading the pipe failed, nothing more can be watched
  std::size_t holds = 0;         // the runs holding the handler
  std::size_t keeping = 0;       // those of them that keep their stop's Ctrl-C (StopInterrupt::KeptByRun)
  // Each disposition the program had when a run took SIGINT, kept once however often the runs take it back: a
  // program that runs many times holds one or two, not one a run.
  std::deque<struct sigaction> dispositions;
};

Hub& hub() {
  static zt_core::Immortal<Hub> instance;  // like the runtime its reader runs on
  return *instance;
}

asio::awaitable<void> read_pipe(int fd, zt_core::sync::BroadcastSender<InterruptEvent> events) {
  asio::posix::stream_descriptor pipe{zt_core::runtime().executor(), fd};
  char bytes[64];
  for (;;) {
    auto [ec, count] = co_await pipe.async_read_some(asio::buffer(bytes), zt_core::use_tuple);
    if (ec) {
      Error failure{fmt::format("Failed to read the interrupt signal: {}", ec.message())};
      {
        std::lock_guard lock{hub().mutex};
        hub().failure = failure;
      }
      (void)events.send(std::unexpected(std::move(failure)));
      co_return;
    }
    // Interrupts that came together count as one; the count read after their bytes covers each of them.
    if (count > 0) (void)events.send(g_received.load(std::memory_order_seq_cst));
  }
}

// Under the hub's mutex.
Result<> open_pipe(Hub& state) {
  if (state.events) return {};
  int fds[2];
  if (::pipe2(fds, O_CLOEXEC | O_NONBLOCK) != 0) return std::unexpected(os_error("Failed to create the interrupt pipe"));
  auto [events, unused] = zt_core::sync::broadcast<InterruptEvent>(16);
  state.events = events;
  g_pipe_write.store(fds[1], std::memory_order_release);
  zt_core::spawn(read_pipe(fds[0], std::move(events)), "interrupt-reader").detach();
  return {};
}

bool same_disposition(const struct sigaction& a, const struct sigaction& b) {
  if (a.sa_flags != b.sa_flags || std::memcmp(&a.sa_mask, &b.sa_mask, sizeof a.sa_mask) != 0) return false;
  return (a.sa_flags & SA_SIGINFO) ? a.sa_sigaction == b.sa_sigaction : a.sa_handler == b.sa_handler;
}

// Under the hub's mutex: where `disposition` is kept for the signal handler, for as long as the process lives.
const struct sigaction* kept(Hub& state, const struct sigaction& disposition) {
  for (const struct sigaction& known : state.dispositions)
    if (same_disposition(known, disposition)) return &known;
  return &state.dispositions.emplace_back(disposition);
}

// Under the hub's mutex.
Result<> install_handler(Hub& state) {
  struct sigaction current {};
  if (::sigaction(SIGINT, nullptr, &current) != 0) return std::unexpected(os_error("Failed to read the SIGINT handler"));
  if (is_ours(current)) return {};
  g_previous.store(kept(state, current), std::memory_order_release);
  struct sigaction ours {};
  ours.sa_sigaction = &on_interrupt;
  ours.sa_flags = SA_SIGINFO | SA_RESTART | SA_ONSTACK;
  sigemptyset(&ours.sa_mask);
  if (::sigaction(SIGINT, &ours, nullptr) != 0) return std::unexpected(os_error("Failed to install the SIGINT handler"));
  return {};
}

// Under the hub's mutex, once no run holds the handler. A disposition the program set while the runs held it is
// the program's already, and stays.
void restore_handler() {
  struct sigaction current {};
  if (::sigaction(SIGINT, nullptr, &current) != 0 || !is_ours(current)) return;
  const struct sigaction* previous = g_previous.load(std::memory_order_acquire);
  if (previous == nullptr) return;
  if (::sigaction(SIGINT, previous, nullptr) != 0)
    ZT_LOG_ERROR("kestrelia::runtime", "Failed to give SIGINT its handler back: {}", std::strerror(errno));
}

}  // namespace

asio::awaitable<Result<>> InterruptWatch::next() {
  for (;;) {
    auto event = co_await events_.recv();
    if (event) {
      if (!*event) co_return std::unexpected(std::move(event->error()));
      if (**event > since_) co_return Result<>{};
      continue;  // read after this watch began, but of interrupts that landed before
    }
    switch (event.error().kind) {
      case zt_core::sync::RecvError::Kind::Lagged:  // interrupts were missed: whether one of them is this watch's
        if (interrupted()) co_return Result<>{};
        continue;
      case zt_core::sync::RecvError::Kind::Closed: co_return fail("The interrupt signal is no longer watched");
      case zt_core::sync::RecvError::Kind::Cancelled: break;
    }
    co_return fail("The wait for the interrupt signal was cancelled");
  }
}

bool InterruptWatch::interrupted() const noexcept { return g_received.load(std::memory_order_seq_cst) > since_; }

InterruptHold::~InterruptHold() {
  if (!held_) return;
  Hub& state = hub();
  std::lock_guard lock{state.mutex};
  if (keeps_first_ && --state.keeping == 0) g_kept_after.store(kNoneKept, std::memory_order_seq_cst);
  if (--state.holds == 0) restore_handler();
}

Result<Interrupts> watch_interrupts(StopInterrupt first) {
  Hub& state = hub();
  std::lock_guard lock{state.mutex};
  if (state.failure) return std::unexpected(*state.failure);
  if (auto opened = open_pipe(state); !opened) return std::unexpected(opened.error());
  // Subscribed before the count is read, and the handler (re)installed after: an interrupt that the count does not
  // hold is sent to this subscription, and none after this point is missed.
  auto events = state.events->subscribe();
  const bool keeps = first == StopInterrupt::KeptByRun;
  std::uint64_t since = g_received.load(std::memory_order_seq_cst);
  // An interrupt landing between the count and the store is passed on, and is the program's: it came before the
  // watch's count, which is read again until none slipped in between.
  if (keeps) {
    for (;;) {
      g_kept_after.store(since, std::memory_order_seq_cst);
      const std::uint64_t now = g_received.load(std::memory_order_seq_cst);
      if (now == since) break;
      since = now;
    }
  }
  InterruptWatch watch{std::move(events), since};
  if (auto installed = install_handler(state); !installed) {
    if (keeps && state.keeping == 0) g_kept_after.store(kNoneKept, std::memory_order_seq_cst);
    return std::unexpected(installed.error());
  }
  ++state.holds;
  if (keeps) ++state.keeping;
  return Interrupts{std::move(watch), keeps};
}

}  // namespace kestrelia::runtime::detail

namespace kestrelia::runtime {

std::uint64_t interrupts_received() noexcept { return detail::g_received.load(std::memory_order_seq_cst); }

}  // namespace kestrelia::runtime

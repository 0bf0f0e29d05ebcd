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
std::atomic<const struct sigaction*> g_previous{nullptr};

// The interrupts received and the claims on the next one, in one word: whether an interrupt is a run's is decided
// in the very step that counts it. A run that keeps its stop's Ctrl-C from the program (StopInterrupt::KeptByRun)
// claims the next interrupt as it begins, and lets go of its claim as it ends unless that interrupt came. The
// handler counts the interrupt and takes every claim on it at once: a thread that sees the count (the run hearing
// its stop, the run ending and letting go) sees the claims taken, and nothing it does after can change whether
// the handler passes this interrupt on.
constexpr unsigned kClaimBits = 16;
constexpr std::uint64_t kClaims = (std::uint64_t{1} << kClaimBits) - 1;
std::atomic<std::uint64_t> g_interrupts{0};
static_assert(std::atomic<std::uint64_t>::is_always_lock_free);

constexpr std::uint64_t received_of(std::uint64_t word) noexcept { return word >> kClaimBits; }
constexpr std::uint64_t claims_of(std::uint64_t word) noexcept { return word & kClaims; }

std::uint64_t received() noexcept { return received_of(g_interrupts.load(std::memory_order_seq_cst)); }

// Counts an interrupt; whether any run had claimed it. Lock-free, for the signal handler.
bool count_interrupt() noexcept {
  std::uint64_t word = g_interrupts.load(std::memory_order_seq_cst);
  while (!g_interrupts.compare_exchange_weak(word, (received_of(word) + 1) << kClaimBits, std::memory_order_seq_cst))
    ;
  return claims_of(word) != 0;
}

// A claim on the next interrupt: the interrupts received before it, or nothing when the word holds no more claims.
std::optional<std::uint64_t> claim_next() noexcept {
  std::uint64_t word = g_interrupts.load(std::memory_order_seq_cst);
  do {
    if (claims_of(word) == kClaims) return std::nullopt;
  } while (!g_interrupts.compare_exchange_weak(word, word + 1, std::memory_order_seq_cst));
  return received_of(word);
}

// Gives back the claim made when `since` interrupts had been received, unless the interrupt it claimed has come.
void let_go_of_claim(std::uint64_t since) noexcept {
  std::uint64_t word = g_interrupts.load(std::memory_order_seq_cst);
  do {
    if (received_of(word) != since) return;  // the claimed interrupt came: taken with every other claim on it
  } while (!g_interrupts.compare_exchange_weak(word, word - 1, std::memory_order_seq_cst));
}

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
  const bool kept_by_a_run = count_interrupt();
  if (const int fd = g_pipe_write.load(std::memory_order_acquire); fd >= 0) {
    const char byte = 1;
    // A full pipe already holds an undelivered interrupt: losing this byte loses nothing.
    [[maybe_unused]] const auto written = ::write(fd, &byte, 1);
  }
  if (const struct sigaction* previous = g_previous.load(std::memory_order_acquire); previous && !kept_by_a_run) {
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
    if (count > 0) (void)events.send(received());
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

bool InterruptWatch::interrupted() const noexcept { return received() > since_; }

InterruptHold::~InterruptHold() {
  if (!held_) return;
  Hub& state = hub();
  std::lock_guard lock{state.mutex};
  if (claim_) let_go_of_claim(*claim_);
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
  // A claim is read with the count in one step: an interrupt that lands before it is passed on, and is the
  // program's; the next one is this run's.
  std::optional<std::uint64_t> claim;
  if (first == StopInterrupt::KeptByRun) {
    claim = claim_next();
    if (!claim) return fail("Too many runs keep their Ctrl-C at once");
  }
  InterruptWatch watch{std::move(events), claim ? *claim : received()};
  if (auto installed = install_handler(state); !installed) {
    if (claim) let_go_of_claim(*claim);
    return std::unexpected(installed.error());
  }
  ++state.holds;
  return Interrupts{std::move(watch), claim};
}

}  // namespace kestrelia::runtime::detail

namespace kestrelia::runtime {

std::uint64_t interrupts_received() noexcept { return detail::received(); }

}  // namespace kestrelia::runtime

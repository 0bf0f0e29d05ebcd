// The process-wide SIGINT hub: a signal handler that writes to a self-pipe and chains to the previous handler,
// and one reader task that turns the pipe's bytes into events for every watcher.
#include "interrupt.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <cstdint>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <mutex>
#include <optional>

#include <boost/asio/posix/stream_descriptor.hpp>
#include <fmt/format.h>

#include "zt_core/runtime.hpp"
#include "zt_core/immortal.hpp"

namespace kestrelia::runtime::detail {

namespace {

// Read by the signal handler, hence plain lock-free atomics. A replaced previous disposition is leaked on
// purpose: a handler running on another thread may still be reading it.
std::atomic<int> g_pipe_write{-1};
std::atomic<std::uint64_t> g_received{0};
std::atomic<const struct sigaction*> g_previous{nullptr};

extern "C" void on_interrupt(int signal, siginfo_t* info, void* context) {
  const int saved_errno = errno;
  g_received.fetch_add(1, std::memory_order_relaxed);
  if (const int fd = g_pipe_write.load(std::memory_order_acquire); fd >= 0) {
    const char byte = 1;
    // A full pipe already holds an undelivered interrupt: losing this byte loses nothing.
    [[maybe_unused]] const auto written = ::write(fd, &byte, 1);
  }
  if (const struct sigaction* previous = g_previous.load(std::memory_order_acquire)) {
    if (previous->sa_flags & SA_SIGINFO) {
      if (previous->sa_sigaction) previous->sa_sigaction(signal, info, context);
    } else if (previous->sa_handler != SIG_DFL && previous->sa_handler != SIG_IGN && previous->sa_handler) {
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
  std::optional<zt_core::sync::BroadcastSender<Result<>>> events;
  std::optional<Error> failure;  // once reading the pipe failed, nothing more can be watched
};

Hub& hub() {
  static zt_core::Immortal<Hub> instance;  // like the runtime its reader runs on
  return *instance;
}

asio::awaitable<void> read_pipe(int fd, zt_core::sync::BroadcastSender<Result<>> events) {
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
    if (count > 0) (void)events.send(Result<>{});  // interrupts that came together count as one
  }
}

// Under the hub's mutex.
Result<> open_pipe(Hub& state) {
  if (state.events) return {};
  int fds[2];
  if (::pipe2(fds, O_CLOEXEC | O_NONBLOCK) != 0) return std::unexpected(os_error("Failed to create the interrupt pipe"));
  auto [events, unused] = zt_core::sync::broadcast<Result<>>(16);
  state.events = events;
  g_pipe_write.store(fds[1], std::memory_order_release);
  zt_core::spawn(read_pipe(fds[0], std::move(events)), "interrupt-reader").detach();
  return {};
}

// Under the hub's mutex.
Result<> install_handler() {
  struct sigaction current {};
  if (::sigaction(SIGINT, nullptr, &current) != 0) return std::unexpected(os_error("Failed to read the SIGINT handler"));
  if (is_ours(current)) return {};
  g_previous.store(new struct sigaction(current), std::memory_order_release);
  struct sigaction ours {};
  ours.sa_sigaction = &on_interrupt;
  ours.sa_flags = SA_SIGINFO | SA_RESTART | SA_ONSTACK;
  sigemptyset(&ours.sa_mask);
  if (::sigaction(SIGINT, &ours, nullptr) != 0) return std::unexpected(os_error("Failed to install the SIGINT handler"));
  return {};
}

}  // namespace

asio::awaitable<Result<>> InterruptWatch::next() {
  auto event = co_await events_.recv();
  if (event) co_return std::move(*event);
  switch (event.error().kind) {
    case zt_core::sync::RecvError::Kind::Lagged: co_return Result<>{};  // interrupts were missed: one did come
    case zt_core::sync::RecvError::Kind::Closed: co_return fail("The interrupt signal is no longer watched");
    case zt_core::sync::RecvError::Kind::Cancelled: break;
  }
  co_return fail("The wait for the interrupt signal was cancelled");
}

Result<InterruptWatch> watch_interrupts() {
  Hub& state = hub();
  std::lock_guard lock{state.mutex};
  if (state.failure) return std::unexpected(*state.failure);
  if (auto opened = open_pipe(state); !opened) return std::unexpected(opened.error());
  // Subscribing before the handler is (re)installed: no interrupt after this point can be missed.
  InterruptWatch watch{state.events->subscribe()};
  if (auto installed = install_handler(); !installed) return std::unexpected(installed.error());
  return watch;
}

}  // namespace kestrelia::runtime::detail

namespace kestrelia::runtime {

std::uint64_t interrupts_received() noexcept { return detail::g_received.load(std::memory_order_relaxed); }

}  // namespace kestrelia::runtime

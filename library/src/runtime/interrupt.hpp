// Watching the interrupt signal (SIGINT) for the runs, without taking it away from the program: the handler
// installed here records the signal and then passes it on to the disposition the program had set. A handler of
// the program's (Python's, in the Python module) is called; the default ends the process, as it would have; an
// ignoring disposition is not called, and only the runs hear the signal. The handler is the engine's only while a
// run watches: once the last watch is gone, SIGINT's disposition is the program's again.
//
//   auto interrupts = detail::watch_interrupts();   // Result<Interrupts>: as the run begins
//   ... interrupts->watch.next() ...                 // an interrupt that landed since
#pragma once

#include <cstdint>
#include <optional>
#include <utility>

#include "kestrelia/error.hpp"
#include "kestrelia/runtime/stop_interrupt.hpp"
#include "zt_core/asio.hpp"
#include "zt_core/sync/broadcast.hpp"

namespace kestrelia::runtime::detail {

// What the hub sends each time it reads the pipe: the number of interrupts received by then (interrupts_received).
using InterruptEvent = Result<std::uint64_t>;

// One watcher's view of the interrupts that land after it began watching.
class InterruptWatch {
 public:
  // Over `events`; an event counts when it tells more interrupts than `since`, the interrupts received before the
  // watch began (interrupts_received()).
  InterruptWatch(zt_core::sync::BroadcastReceiver<InterruptEvent> events, std::uint64_t since)
      : events_{std::move(events)}, since_{since} {}

  // Completes at the first interrupt that landed after `since` (at once for one that landed before the call); an
  // error when watching failed (and every call after that fails too).
  [[nodiscard]] asio::awaitable<Result<>> next();
  // Whether an interrupt has landed since the watch began, told from the moment its handler ran, before next()
  // hears of it.
  [[nodiscard]] bool interrupted() const noexcept;
  // The interrupts received before the watch began.
  [[nodiscard]] std::uint64_t since() const noexcept { return since_; }

 private:
  zt_core::sync::BroadcastReceiver<InterruptEvent> events_;
  std::uint64_t since_;
};

// A run's hold of SIGINT: while any hold lives, the engine's handler takes the signal. The last one to go gives
// SIGINT back the disposition the program had set before (its handler, the default or "ignore"), unless the program
// has put one of its own in place meanwhile.
class InterruptHold {
 public:
  InterruptHold(InterruptHold&& other) noexcept
      : held_{std::exchange(other.held_, false)}, claim_{other.claim_} {}
  InterruptHold& operator=(InterruptHold&&) = delete;
  InterruptHold(const InterruptHold&) = delete;
  ~InterruptHold();

 private:
  friend struct Interrupts;
  explicit InterruptHold(std::optional<std::uint64_t> claim) : claim_{claim} {}
  bool held_ = true;
  // Taken with StopInterrupt::KeptByRun: the interrupts received when this hold claimed the next one, its own
  // claim, which no other run's beginning or end moves.
  std::optional<std::uint64_t> claim_;
};

// What a run takes as it begins: the hold, and the watch of the interrupts from that moment on.
struct Interrupts {
  InterruptHold hold;
  InterruptWatch watch;

 private:
  friend Result<Interrupts> watch_interrupts(StopInterrupt);
  Interrupts(InterruptWatch watch, std::optional<std::uint64_t> claim) : hold{claim}, watch{std::move(watch)} {}
};

// Starts watching: installs the handler when no run holds it, and again whenever someone has replaced it since
// (Python code calling signal.signal, say), passing the signal on to the new disposition then. With
// StopInterrupt::KeptByRun, the first interrupt from now on is the runs' alone (see StopInterrupt).
[[nodiscard]] Result<Interrupts> watch_interrupts(StopInterrupt first = StopInterrupt::PassedOn);

}  // namespace kestrelia::runtime::detail

// The background tasks of a run and the stop signals that end them: the heartbeat, and the interrupt watcher
// that turns SIGINT or its run's end (the shutdown signal) into the three stop signals.
#pragma once

#include <chrono>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>

#include "interrupt.hpp"
#include "kestrelia/runtime/runtime.hpp"
#include "kestrelia/server/server.hpp"
#include "zt_core/sync/event.hpp"

namespace kestrelia::runtime::detail {

// A one-shot stop signal without a value. The receiver completes when the sender sends or is dropped. A run's
// stop that `refuses` the strategy's calls refuses them as it is sent, on the sender's thread: a callback that
// keeps the run's own thread busy cannot have a call sent after the stop, however late that thread hears it.
// A stop that comes from more than one place (Ctrl-C through the interrupt watcher, the caller's cancellation) is
// sent by whichever comes first, from any thread: the others hold a handle, which sends it too.
class StopSender {
  struct Core;

 public:
  // Sends the same stop as the sender it came from, from any thread; dropped, it sends nothing.
  class Handle {
   public:
    // True when this call sent the stop, false when one of its senders had sent it already.
    bool send() const noexcept;
    // Whether the stop has been sent, by any of its senders.
    [[nodiscard]] bool sent() const noexcept;

   private:
    friend class StopSender;
    explicit Handle(std::shared_ptr<Core> core) : core_{std::move(core)} {}
    std::shared_ptr<Core> core_;
  };

  explicit StopSender(std::shared_ptr<zt_core::sync::Event> event,
                      std::optional<StrategyRequestFn::Refusal> refuses = {});
  StopSender(StopSender&&) noexcept = default;
  StopSender& operator=(StopSender&& other) noexcept {
    send();
    core_ = std::move(other.core_);
    return *this;
  }
  ~StopSender() { send(); }

  void send() noexcept;
  [[nodiscard]] Handle handle() const { return Handle{core_}; }

 private:
  std::shared_ptr<Core> core_;
};

class StopReceiver {
 public:
  // `interrupts_since`, for a run's stop: the interrupts received before the run's watch of Ctrl-C began.
  explicit StopReceiver(std::shared_ptr<zt_core::sync::Event> event,
                        std::optional<std::uint64_t> interrupts_since = std::nullopt)
      : event_{std::move(event)}, interrupts_since_{interrupts_since} {}

  // Whether the stop has come. A run's stop has come as soon as a Ctrl-C lands, from the moment its handler ran,
  // before the interrupt watcher hears of it and sends it (which then wakes what waits on it): the callbacks skip
  // on that same reading (RunStop::stopped), so a replay never goes on past a callback its stop skipped, nor
  // calls a pass the stop cut short finished.
  bool fired() const noexcept;
  asio::awaitable<void> wait() const;
  const zt_core::sync::Event& event() const noexcept { return *event_; }

 private:
  std::shared_ptr<zt_core::sync::Event> event_;
  std::optional<std::uint64_t> interrupts_since_;
};

[[nodiscard]] std::pair<StopSender, StopReceiver> stop_signal(
    std::optional<StrategyRequestFn::Refusal> refuses = std::nullopt);

// Counts one background task from its spawn to its end (see background_tasks()): made where the task is
// spawned and moved into it.
class CountedTask {
 public:
  CountedTask() noexcept;
  CountedTask(CountedTask&& other) noexcept : counting_{std::exchange(other.counting_, false)} {}
  CountedTask& operator=(CountedTask&&) = delete;
  ~CountedTask();

 private:
  bool counting_ = true;
};

// Logs "[HEARTBEAT] Runtime is alive" at once and then every `period` until `stop` completes.
asio::awaitable<void> heartbeat(StopReceiver stop, std::chrono::steady_clock::duration period,
                                CountedTask counted = {});

// Holds the shutdown receiver's lock for its whole life, waits for the shutdown signal or an interrupt, then
// fires the three stop signals in this order. A failure to watch interrupts is logged, and the watcher goes on
// with the shutdown signal alone.
asio::awaitable<void> watch_for_interrupt(std::shared_ptr<zt_core::sync::Mutex<ShutdownReceiver>> shutdown_rx,
                                          Result<InterruptWatch> interrupts, StopSender loop_stop,
                                          StopSender server_stop, StopSender heartbeat_stop,
                                          CountedTask counted = {});

// What a run that has ended does before start() returns: it stops its copy-trade server and waits for its end, so
// that the followers' last tries and the lines that name what they leave open come first. It fires the server's
// stop itself whatever ended the run: the watcher fires the loop's stop a moment before the server's (the
// copy-trade feed relies on that order), and a run that failed has no watcher's signal at all.
asio::awaitable<void> end_server(std::shared_ptr<zt_core::sync::Event> server_stop, StopReceiver server_ended);

// Why the copy-trade server stopped. Its task writes it before it drops the server, whose update channel then
// reports closed; the event loop reads it then, so that the run ends with the cause rather than the symptom.
class ServerStopCause {
 public:
  void set(Error error);
  [[nodiscard]] std::optional<Error> get() const;

 private:
  mutable std::mutex mutex_;
  std::optional<Error> error_;
};

// The copy-trade server of a Live run: serves HTTP and replays the leader's requests on the followers until
// `stop` completes or either of the two ends; the first of the three decides the log line, and a failure is
// logged at error and left in `cause`. `ended` fires once the server has stopped, its followers with it.
asio::awaitable<void> serve_copy_trading(StopReceiver stop, server::Server server,
                                         std::shared_ptr<ServerStopCause> cause, StopSender ended,
                                         CountedTask counted = {});

}  // namespace kestrelia::runtime::detail

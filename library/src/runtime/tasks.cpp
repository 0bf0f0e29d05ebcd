// The heartbeat and the interrupt watcher.
#include "tasks.hpp"

#include "zt_core/log.hpp"

namespace kestrelia::runtime::detail {

using namespace asio::experimental::awaitable_operators;

// What every sender of one stop shares. The first send takes the event and the refusal out under the lock and
// sends them outside it: the refusal wakes what waits on the strategy's calls, which may stop the run again.
struct StopSender::Core {
  std::mutex mutex;
  std::shared_ptr<zt_core::sync::Event> event;
  std::optional<StrategyRequestFn::Refusal> refuses;
  std::atomic<bool> sent{false};  // read without the lock, by whoever is about to begin a step of the run

  // True when this call sent it, false when it had been sent already.
  bool send() noexcept {
    std::shared_ptr<zt_core::sync::Event> sent;
    std::optional<StrategyRequestFn::Refusal> refusal;
    {
      const std::lock_guard lock{mutex};
      sent = std::exchange(event, nullptr);
      refusal = std::exchange(refuses, std::nullopt);
    }
    if (!sent) return false;
    this->sent.store(true, std::memory_order_release);
    // No call made from here on is taken; the stop's waiters then hear it first (the run's loop ends its branches
    // as on any stop), and only then are the calls still queued dropped and the one being served withdrawn.
    if (refusal) refusal->close();
    sent->set();
    if (refusal) refusal->refuse();
    return true;
  }
};

StopSender::StopSender(std::shared_ptr<zt_core::sync::Event> event, std::optional<StrategyRequestFn::Refusal> refuses)
    : core_{std::make_shared<Core>()} {
  core_->event = std::move(event);
  core_->refuses = std::move(refuses);
}

void StopSender::send() noexcept {
  if (core_) core_->send();
}

bool StopSender::Handle::send() const noexcept { return core_ && core_->send(); }

bool StopSender::Handle::sent() const noexcept { return core_ && core_->sent.load(std::memory_order_acquire); }

bool StopReceiver::fired() const noexcept {
  return event_->is_set() || (interrupts_since_ && interrupts_received() > *interrupts_since_);
}

asio::awaitable<void> StopReceiver::wait() const { (void)co_await event_->wait(); }

std::pair<StopSender, StopReceiver> stop_signal(std::optional<StrategyRequestFn::Refusal> refuses) {
  auto event = std::make_shared<zt_core::sync::Event>();
  return {StopSender{event, std::move(refuses)}, StopReceiver{event}};
}

namespace {

std::atomic<std::size_t> g_background_tasks{0};

}  // namespace

CountedTask::CountedTask() noexcept { g_background_tasks.fetch_add(1); }
CountedTask::~CountedTask() {
  if (counting_) g_background_tasks.fetch_sub(1);
}

namespace {

asio::awaitable<void> beat(std::chrono::steady_clock::duration period) {
  zt_core::SteadyTimer timer{co_await asio::this_coro::executor};
  auto due = std::chrono::steady_clock::now();
  for (;;) {
    ZT_LOG_INFO(kLogTarget, "[HEARTBEAT] Runtime is alive");
    due += period;
    timer.expires_at(due);
    if (auto [ec] = co_await timer.async_wait(); ec) co_return;
  }
}

// Completes when a shutdown message arrives or every sender of the shutdown channel is gone.
asio::awaitable<void> shutdown_signal(ShutdownReceiver& receiver) { (void)co_await receiver.recv(); }

}  // namespace

asio::awaitable<void> end_server(std::shared_ptr<zt_core::sync::Event> server_stop, StopReceiver server_ended) {
  server_stop->set();
  co_await server_ended.wait();
}

asio::awaitable<void> heartbeat(StopReceiver stop, std::chrono::steady_clock::duration period, CountedTask) {
  (void)co_await (stop.wait() || beat(period));
  ZT_LOG_INFO(kLogTarget, "Shutting down heartbeat task...");
}

asio::awaitable<void> watch_for_interrupt(std::shared_ptr<zt_core::sync::Mutex<ShutdownReceiver>> shutdown_rx,
                                          Result<InterruptWatch> interrupts, StopSender loop_stop,
                                          StopSender server_stop, StopSender heartbeat_stop, CountedTask) {
  // Each run has a watcher and a shutdown receiver of its own: the lock only keeps the receiver this one's.
  auto shutdown = co_await shutdown_rx->lock();
  if (!shutdown) co_return;
  std::optional<InterruptWatch> watch;
  if (interrupts)
    watch.emplace(std::move(*interrupts));
  else
    ZT_LOG_ERROR(kLogTarget, "Failed to watch the interrupt signal, only the shutdown signal stops the runtime: {}",
                 interrupts.error().message());

  bool interrupted = false;
  while (watch) {
    auto first = co_await (shutdown_signal(**shutdown) || watch->next());
    if (first.index() == 0) {
      // A Ctrl-C that stopped the run before this watcher heard it (one that landed as the run opened) is told all
      // the same.
      interrupted = watch->interrupted();
      break;
    }
    if (auto& event = std::get<1>(first); event) {
      interrupted = true;
      break;
    } else {
      ZT_LOG_ERROR(kLogTarget, "Failed to watch the interrupt signal, only the shutdown signal stops the runtime: {}",
                   event.error().message());
      watch.reset();
    }
  }
  if (!watch && !interrupted) co_await shutdown_signal(**shutdown);

  if (interrupted) ZT_LOG_WARN(kLogTarget, "Received SIGINT, shutting down...");
  loop_stop.send();
  server_stop.send();
  heartbeat_stop.send();
}

}  // namespace kestrelia::runtime::detail

namespace kestrelia::runtime {

std::size_t background_tasks() noexcept { return detail::g_background_tasks.load(); }

}  // namespace kestrelia::runtime

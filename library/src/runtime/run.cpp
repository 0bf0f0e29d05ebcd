// A run of a runtime: its call queue and request handler, made as it begins and ended with it.
#include "run.hpp"

#include <mutex>

#include "at_once_lane.hpp"
#include "kestrelia/trader/flags.hpp"
#include "request_handler.hpp"
#include "serve_gate.hpp"

namespace kestrelia::runtime::detail {

// What a run is built from, made in one place so that its queue, its request function and its handler share the
// one lane.
struct Run::Parts {
  RuntimeChannels channels;
  std::shared_ptr<AtOnceLane> lane;
  std::pair<zt_core::sync::mpsc::Sender<ShutdownSignal>, ShutdownReceiver> end;
  std::shared_ptr<zt_core::sync::Event> stop = std::make_shared<zt_core::sync::Event>();
};

Run::Run(const Runtime& runtime, const CallsOf& calls, std::shared_ptr<ServeGate> gate,
         Result<InterruptWatch> interrupts)
    : Run{runtime, calls, gate, std::move(interrupts),
          Parts{RuntimeChannels::create(calls.order),
                calls.at_once_lane ? std::make_shared<AtOnceLane>() : nullptr,
                zt_core::sync::mpsc::bounded<ShutdownSignal>(1)}} {}

Run::Run(const Runtime& runtime, const CallsOf& calls, std::shared_ptr<ServeGate> gate,
         Result<InterruptWatch> interrupts, Parts parts)
    : runtime_{runtime},
      interrupts_{std::move(interrupts)},
      watched_{parts.channels.strategy_req_rx},
      requests_{parts.channels, calls.timeout, gate, parts.lane},
      end_tx_{std::move(parts.end.first)},
      end_rx_{std::make_shared<zt_core::sync::Mutex<ShutdownReceiver>>(std::move(parts.end.second))},
      stop_tx_{parts.stop, calls.stop_refuses_calls ? std::optional{requests_.refusal()} : std::nullopt},
      stop_handle_{stop_tx_.handle()},
      stop_rx_{parts.stop, interrupts_ ? std::optional{interrupts_->since()} : std::nullopt},
      handler_{spawn_run_handler(HandlerChannels::take(parts.channels), std::move(gate), calls.handler_executor,
                                 std::move(parts.lane))} {}

Run::~Run() { requests_.refuse_calls(); }

asio::awaitable<void> Run::close() {
  requests_.refuse_calls();
  handler_.cancel();
  co_await handler_.join();
  (void)end_tx_.try_send(ShutdownSignal{});  // the run's end, which its watcher waits for
  co_await watcher_.join();
}

}  // namespace kestrelia::runtime::detail

namespace kestrelia::runtime {

// The run it stops while one is attached. `stopped` once sent, or once the run it stopped has ended: a stop sent
// before the run is attached is the run's as it is attached, and nothing begins on behalf of a run that has ended.
// The run's watch of Ctrl-C is taken as the stop is made, and kept until the run takes it.
struct RunStop::Core {
  std::mutex mutex;
  std::atomic<bool> stopped{false};
  std::optional<detail::StopSender::Handle> run;         // guarded by mutex
  std::optional<Result<detail::Interrupts>> interrupts;  // guarded by mutex
  std::optional<std::uint64_t> since;                    // the interrupts received before the watch began; const
};

RunStop::RunStop(StopInterrupt first) : core_{std::make_shared<Core>()} {
  auto interrupts = detail::watch_interrupts(first);
  if (interrupts) core_->since = interrupts->watch.since();
  core_->interrupts.emplace(std::move(interrupts));
}

bool RunStop::interrupted() const noexcept { return core_->since && interrupts_received() > *core_->since; }

std::optional<Result<detail::Interrupts>> RunStop::take_interrupts() const {
  const std::lock_guard lock{core_->mutex};
  return std::exchange(core_->interrupts, std::nullopt);
}

void RunStop::let_go() const noexcept { (void)take_interrupts(); }

void RunStop::send() const noexcept {
  std::optional<detail::StopSender::Handle> run;
  {
    const std::lock_guard lock{core_->mutex};
    core_->stopped.store(true, std::memory_order_release);
    run = core_->run;
  }
  // Outside the lock: the run's stop wakes what waits on it, which may end the run and detach this.
  if (run) run->send();
}

bool RunStop::stopped() const noexcept {
  if (core_->stopped.load(std::memory_order_acquire) || interrupted()) return true;
  const std::lock_guard lock{core_->mutex};
  return core_->run && core_->run->sent();
}

void RunStop::attach(const detail::Run& run) const {
  const detail::StopSender::Handle stop = run.stop_handle();
  bool sent = false;
  {
    const std::lock_guard lock{core_->mutex};
    core_->run = stop;
    sent = core_->stopped.load(std::memory_order_acquire) || interrupted();
  }
  if (sent) stop.send();
}

void RunStop::detach() const noexcept {
  std::optional<detail::StopSender::Handle> run;
  const std::lock_guard lock{core_->mutex};
  core_->stopped.store(true, std::memory_order_release);
  run = std::exchange(core_->run, std::nullopt);
}

}  // namespace kestrelia::runtime

namespace kestrelia::runtime::detail {

asio::awaitable<std::unique_ptr<Run>> open_run(const Runtime& runtime, const CallsOf& calls,
                                               std::shared_ptr<ServeGate> gate, Result<InterruptWatch> interrupts) {
  {
    auto turn = co_await gate->turn();
    if (!turn) co_return nullptr;
    gate->strategy().begin_run();
    trader::HEDGE_MODE.store(gate->strategy().trader()->state().hedge_mode);
  }
  co_return std::make_unique<Run>(runtime, calls, std::move(gate), std::move(interrupts));
}

}  // namespace kestrelia::runtime::detail

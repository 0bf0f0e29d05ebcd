// One start() of a runtime, as a value: made as the run begins and gone when start() returns, with everything of
// the run in it. Its own call queue to the strategy and the task serving it (the strategy's calls, the stop's
// refusal and a Python handle kept past the run all reach this run's queue, never the next run's), and the signal
// that ends its interrupt watcher with it. It opens the strategy's account anew as it is made
// (StatefulStrategy::begin_run): no step at a run's end has to undo what the run did, so a stop or an error that
// returns early leaves nothing for the next run. The runtime keeps only what outlives runs: its configuration,
// its strategy object and its trader's connections.
//
//   auto run = co_await detail::open_run(runtime, calls, gate, std::move(watch));  // null when cancelled
//   RunCallbacks callbacks{handler, run->requests(), stop};
#pragma once

#include <memory>
#include <optional>

#include "interrupt.hpp"
#include "kestrelia/runtime/runtime.hpp"
#include "tasks.hpp"
#include "zt_core/runtime.hpp"

namespace kestrelia::runtime::detail {

class ServeGate;

// The runtime's own requests to the strategy, over `requests` (a run's, or the runtime's between runs); see the
// methods of the same names on Runtime.
[[nodiscard]] std::optional<asio::awaitable<Result<>>> strategy_update_unless_served(
    const StrategyRequestFn& requests, DataRow update, CurrencyPair symbol,
    trader::RowClose close);
[[nodiscard]] std::optional<asio::awaitable<Result<>>> advance_clock_unless_served(const StrategyRequestFn& requests,
                                                                                   zt_core::utils::time::DateTime at);
[[nodiscard]] asio::awaitable<Result<>> update_backtest_performance(const StrategyRequestFn& requests);
[[nodiscard]] asio::awaitable<Result<bool>> start_backtest_pass(const StrategyRequestFn& requests);
[[nodiscard]] asio::awaitable<Result<>> write_backtest_result(const StrategyRequestFn& requests);

// How the queue and the handler of the runtime's runs are made; fixed by its mode and options.
struct CallsOf {
  CallOrder order;
  std::chrono::steady_clock::duration timeout;
  // The request handler's executor: a strand of its own over a host's executor, else the run's strand.
  zt_core::Executor handler_executor;
  // A backtest on a host's executor answers a request that never waits in its caller's call (AtOnceLane).
  bool at_once_lane;
  // A live or Paper run's stop refuses the strategy's calls the moment it is sent. A backtest's sends nothing out,
  // and its stop still writes the passes that finished through the strategy.
  bool stop_refuses_calls;
};

class Run {
 public:
  // `interrupts`: the run's watch of Ctrl-C, taken as the run began (RunStop).
  Run(const Runtime& runtime, const CallsOf& calls, std::shared_ptr<ServeGate> gate,
      Result<InterruptWatch> interrupts);
  Run(const Run&) = delete;
  Run& operator=(const Run&) = delete;
  // Its calls are refused for good: a handle kept past the run says the run has stopped. Its handler task is
  // stopped, and its watcher hears the run has ended.
  ~Run();
  // Refuses the run's calls and waits for its handler task and its interrupt watcher to end, so that nothing of the
  // run (the handler's last look at the strategy) outlives the start() it belongs to; the destructor alone only
  // asks them to stop.
  [[nodiscard]] asio::awaitable<void> close();

  const RuntimeOptions& options() const noexcept { return runtime_.options(); }
  // The run's way to the strategy, handed to every callback of the run.
  const StrategyRequestFn& requests() const noexcept { return requests_; }
  // A receiver of each request the handler takes, for the run's copy-trade server.
  [[nodiscard]] zt_core::sync::BroadcastReceiver<StrategyRequest> watch_requests() const {
    return watched_.resubscribe();
  }
  // What the run's interrupt watcher holds: its "shutdown signal" is the run's end.
  const std::shared_ptr<zt_core::sync::Mutex<ShutdownReceiver>>& end_signal() const noexcept { return end_rx_; }

  // The run's stop is a state of the run, not an event one step may miss: sent once by whichever comes first
  // (Ctrl-C, through the interrupt watcher that takes its sender; the caller's cancellation, through a handle),
  // and heard from then on by every step of the run, each of which looks at it before it waits.
  [[nodiscard]] StopSender take_stop_sender() { return std::move(stop_tx_); }
  // What the interrupt watcher waits on: the interrupts from the run's beginning on, however soon they came.
  [[nodiscard]] Result<InterruptWatch> take_interrupts() { return std::move(interrupts_); }
  // The run's interrupt watcher, which ends with the run: close() waits for it, so that what it tells of the
  // run's stop ("Received SIGINT") is told before start() returns, however the stop came first.
  void own_watcher(zt_core::Task watcher) { watcher_ = std::move(watcher); }
  [[nodiscard]] StopSender::Handle stop_handle() const { return stop_handle_; }
  const StopReceiver& stop() const noexcept { return stop_rx_; }
  // Whether the run's stop has come, however: sent (its refusal of the strategy's calls included, which comes
  // first), or a Ctrl-C that landed.
  [[nodiscard]] bool stopped() const noexcept { return stop_handle_.sent() || stop_rx_.fired(); }

  [[nodiscard]] std::optional<asio::awaitable<Result<>>> strategy_update_unless_served(
      DataRow update, CurrencyPair symbol,
      trader::RowClose close = {}) const {
    return detail::strategy_update_unless_served(requests_, std::move(update), std::move(symbol), close);
  }
  [[nodiscard]] std::optional<asio::awaitable<Result<>>> advance_clock_unless_served(
      zt_core::utils::time::DateTime at) const {
    return detail::advance_clock_unless_served(requests_, at);
  }
  [[nodiscard]] asio::awaitable<Result<>> update_backtest_performance() const {
    return detail::update_backtest_performance(requests_);
  }
  [[nodiscard]] asio::awaitable<Result<bool>> start_backtest_pass() const {
    return detail::start_backtest_pass(requests_);
  }
  [[nodiscard]] asio::awaitable<Result<>> write_backtest_result() const {
    return detail::write_backtest_result(requests_);
  }

 private:
  struct Parts;
  Run(const Runtime& runtime, const CallsOf& calls, std::shared_ptr<ServeGate> gate,
      Result<InterruptWatch> interrupts, Parts parts);

  const Runtime& runtime_;
  Result<InterruptWatch> interrupts_;  // until the interrupt watcher takes it
  zt_core::sync::BroadcastReceiver<StrategyRequest> watched_;
  StrategyRequestFn requests_;
  zt_core::sync::mpsc::Sender<ShutdownSignal> end_tx_;
  std::shared_ptr<zt_core::sync::Mutex<ShutdownReceiver>> end_rx_;
  StopSender stop_tx_;  // until the interrupt watcher takes it
  StopSender::Handle stop_handle_;
  StopReceiver stop_rx_;
  zt_core::Task watcher_;
  zt_core::Task handler_;  // last: stopped first
};

// A run of `runtime` over the strategy behind `gate`: made once the gate's turn is free (nothing of the runtime's
// own requests is being served), with the strategy's account opened anew under it. Null when cancelled.
[[nodiscard]] asio::awaitable<std::unique_ptr<Run>> open_run(const Runtime& runtime, const CallsOf& calls,
                                                             std::shared_ptr<ServeGate> gate,
                                                             Result<InterruptWatch> interrupts);

}  // namespace kestrelia::runtime::detail

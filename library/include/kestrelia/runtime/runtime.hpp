// Runtime: runs one strategy. create() (the runtime's "new") builds the trader and the strategy for the mode and
// keeps them; start() runs the strategy: on_init, the initial candle window, then the backtest replay or the live
// data loop beside the trader's event streams, until the data ends, a branch fails, or an interrupt or its caller
// stops it. Each start() is a run of its own: its call queue to the strategy, its stop, its streams and the
// strategy's account (the simulated trader's balance, orders and records) are made as it begins and gone with it,
// so nothing of a stopped or finished run reaches the next. The runtime keeps what outlives runs: its
// configuration, its strategy object and its trader's connections.
//
//   auto runtime = co_await Runtime::create(config, handler);   // Result<Runtime>
//   if (runtime) auto outcome = co_await runtime->start();        // Result<>: keep *runtime alive meanwhile
#pragma once

#include <atomic>
#include <chrono>
#include <memory>
#include <optional>
#include <variant>

#include "kestrelia/datasource/data_source_client.hpp"
#include "kestrelia/error.hpp"
#include "kestrelia/runtime/channels.hpp"
#include "kestrelia/runtime/config.hpp"
#include "kestrelia/runtime/handler.hpp"
#include "kestrelia/runtime/request_fn.hpp"
#include "kestrelia/runtime/stop_interrupt.hpp"
#include "kestrelia/server/server.hpp"
#include "kestrelia/strategy/strategy.hpp"
#include "kestrelia/trader/exchange_trader.hpp"
#include "kestrelia/trader/local_trader.hpp"
#include "kestrelia/trader/trader.hpp"
#include "zt_core/asio.hpp"
#include "zt_core/sync/mpsc.hpp"
#include "zt_core/sync/mutex.hpp"

namespace kestrelia::runtime {

namespace detail {
class Run;
class ServeGate;
struct Interrupts;
}  // namespace detail

using strategy::BacktestStrategyParams;
using strategy::LiveStrategyParams;

inline constexpr std::string_view kLogTarget = "kestrelia::runtime";

// The time constants of a run; tests shorten them.
struct RuntimeOptions {
  std::chrono::steady_clock::duration strategy_response_timeout = kStrategyResponseTimeout;
  // The longest wait for one on_candle_closed or on_datasource_interval call.
  std::chrono::steady_clock::duration callback_timeout = std::chrono::seconds{60};
  // How long a live run waits for the other candles that close at the time of one it has, before calling back.
  std::chrono::steady_clock::duration live_moment_grace = std::chrono::seconds{1};
  // What a live stream skipped is asked of the history: each request's time limit, how many times a page is
  // tried, and the wait before its second try (doubling after). Only that topic waits meanwhile.
  std::chrono::steady_clock::duration live_gap_timeout = std::chrono::seconds{15};
  unsigned live_gap_tries = 4;
  std::chrono::steady_clock::duration live_gap_first_retry = std::chrono::milliseconds{500};
  std::chrono::steady_clock::duration heartbeat_period = std::chrono::hours{1};
  // The sleep step of the copy-trade branch when no copy-trade server runs.
  std::chrono::steady_clock::duration idle_copy_trade_period = std::chrono::seconds{60};
  // The copy-trade server of a Live run: where it listens, its limits, how followers' traders are built.
  server::ServerOptions server;
  // The market-data client's time limits.
  datasource::DataSourceConfig datasource;
  // Where the simulated trader gets instrument information, and the length of its active-order minute.
  trader::LocalTraderOptions local_trader;
  // The live trader's time constants (Live and LiveTestnet).
  trader::ExchangeTraderOptions exchange_trader;
  // What the run, its request handler and its market-data stream execute on instead of the I/O threads. A run
  // only hands work between its callbacks, its trader and its stream, so a host can run it on its own thread
  // (the Python binding: the asyncio loop's, where the strategy's coroutines run): a candle then reaches the
  // strategy, and its order the socket, without waking another thread. A backtest's simulated trader forwards
  // its events there too. The run's work is serialised with a strand either way.
  std::optional<zt_core::Executor> run_executor;
};

// The unit message of the shutdown channel: a request handler sends it when its request channel closes, and a
// run's interrupt watcher ends when it comes (or its sender goes, at the run's end).
using ShutdownSignal = std::monostate;
using ShutdownReceiver = zt_core::sync::mpsc::Receiver<ShutdownSignal>;

// A host's way to stop one start() from any thread at the moment it decides to, in that very call: the Python
// binding sends it as the task awaiting start() is cancelled, not a turn of the loop and a hop to another thread
// later, so no callback begins and no order leaves after it. Sent before the run has opened, it is the run's stop
// as it opens; sent after the run has ended, it does nothing. Copies share one stop.
//
// It is made as the run begins, and so is the run's watch of Ctrl-C (SIGINT): a Ctrl-C that lands from then on is
// the run's stop, however soon it comes, before the run has opened or subscribed to anything. `first` tells
// whether the program's own SIGINT disposition hears that Ctrl-C too (StopInterrupt).
//
//   RunStop stop;
//   auto running = runtime.start(stop);  // elsewhere, any thread: stop.send();
class RunStop {
 public:
  explicit RunStop(StopInterrupt first = StopInterrupt::PassedOn);
  void send() const noexcept;
  // Gives back what the stop took for its run (the watch of Ctrl-C and the hold of SIGINT) where no start() will
  // take it: a host's call refused before it reached start(), or one given up before it began. Nothing once
  // start() has taken them.
  void let_go() const noexcept;
  // Whether the run has stopped, however it was stopped (this stop, Ctrl-C, its end), or this stop was sent: what
  // is about to begin a step of the run on its behalf (a callback's first step) begins nothing then.
  [[nodiscard]] bool stopped() const noexcept;

 private:
  friend class Runtime;
  // Whether a Ctrl-C has landed since the stop was made: from that moment on the run has stopped.
  [[nodiscard]] bool interrupted() const noexcept;
  // The run's watch of Ctrl-C and its hold of SIGINT, handed over once to the start() of the run.
  [[nodiscard]] std::optional<Result<detail::Interrupts>> take_interrupts() const;
  // The run of the start() in progress hears this stop from now on (at once when it was sent before), until
  // detached as the run ends.
  void attach(const detail::Run& run) const;
  void detach() const noexcept;

  struct Core;
  std::shared_ptr<Core> core_;
};

class Runtime {
 public:
  // Builds the trader and the strategy of config's mode and starts the runtime's own request handler task (see
  // strategy_request_fn). Backtest and Paper run on the simulated trader; Live and LiveTestnet on the live trader,
  // with the credential of the key file the parameters name or else the secret stored with the management service
  // (secret_id, access_token).
  [[nodiscard]] static asio::awaitable<Result<Runtime>> create(RuntimeConfig config, RuntimeHandler handler,
                                                               RuntimeOptions options);
  // With the default options. An overload rather than a default argument: GCC 12 destroys a temporary argument
  // twice when the call stands inside a co_await, and the options hold strings and shared state.
  [[nodiscard]] static asio::awaitable<Result<Runtime>> create(RuntimeConfig config, RuntimeHandler handler) {
    return create(std::move(config), std::move(handler), RuntimeOptions{});
  }
  // The same around a strategy built by the caller (its trader included): awaits its init(), subscribes to the
  // trader's four event streams and starts the runtime's own request handler task with it.
  [[nodiscard]] static asio::awaitable<Result<Runtime>> assemble(RuntimeConfig config, RuntimeHandler handler,
                                                                 std::unique_ptr<strategy::StatefulStrategy> strategy,
                                                                 RuntimeOptions options);
  [[nodiscard]] static asio::awaitable<Result<Runtime>> assemble(RuntimeConfig config, RuntimeHandler handler,
                                                                 std::unique_ptr<strategy::StatefulStrategy> strategy) {
    return assemble(std::move(config), std::move(handler), std::move(strategy), RuntimeOptions{});
  }

  Runtime(Runtime&&) noexcept = default;
  Runtime& operator=(Runtime&&) noexcept = default;
  Runtime(const Runtime&) = delete;
  Runtime& operator=(const Runtime&) = delete;
  ~Runtime();

  // Runs the strategy; the runtime must outlive the call. The run's heartbeat and interrupt watcher end with it.
  // A call made while another still runs fails with "Runtime.start() is already running"; a later run is allowed,
  // and begins as the first did: the strategy's account opened anew (StatefulStrategy::begin_run), with a call
  // queue, a stop and subscriptions of its own. The callbacks of a run are handed that run's request function: a
  // copy kept past the run refuses every call ("channel closed: the run has stopped, …").
  [[nodiscard]] asio::awaitable<Result<>> start() const { return start(RunStop{}); }
  // The same, stopped as well by `stop` (see RunStop) whenever it is sent.
  [[nodiscard]] asio::awaitable<Result<>> start(RunStop stop) const;

  // The requests below go over the runtime's own request function, strategy_request_fn(), which reaches the
  // strategy between runs only (a run's are its own). Each sends one request of its kind and waits for its
  // response. The error a response carries is the call's error, as is a failure of the request function itself
  // (time-out, closed or lagging channel).
  [[nodiscard]] asio::awaitable<Result<>> strategy_update(DataRow update, CurrencyPair symbol) const;
  // The same update served in this call when the strategy is idle, as a row usually finds it: nothing is left to
  // await then (nullopt), and a caller awaits no frame made only to say so, unless the trader refused the row
  // (the awaitable then yields its error at once). Otherwise the request over the bus, made once, for the caller
  // to await. `close`: when the row's candle closes, where the caller knows it, and whether it is forming.
  [[nodiscard]] std::optional<asio::awaitable<Result<>>> strategy_update_unless_served(
      DataRow update, CurrencyPair symbol, trader::RowClose close = {}) const;
  [[nodiscard]] asio::awaitable<Result<>> update_backtest_performance() const;
  // Starts the strategy's next backtest pass when one is due (true), see Strategy::start_backtest_pass.
  [[nodiscard]] asio::awaitable<Result<bool>> start_backtest_pass() const;
  // Tells the strategy the replay has reached `at` (see Strategy::advance_clock), served in this call when the
  // strategy is idle (nullopt), as strategy_update_unless_served is.
  [[nodiscard]] std::optional<asio::awaitable<Result<>>> advance_clock_unless_served(
      zt_core::utils::time::DateTime at) const;
  [[nodiscard]] asio::awaitable<Result<>> write_backtest_result() const;

  const RuntimeConfig& config() const noexcept { return config_; }
  const RuntimeOptions& options() const noexcept { return options_; }
  // The strategy's door outside runs: served before the first start() and after each run, refused while a run
  // runs (the run's callbacks hold the run's own), so that nothing reaches the strategy beside the run.
  const StrategyRequestFn& strategy_request_fn() const noexcept { return door_; }

 private:
  asio::awaitable<Result<>> run(detail::Run& run) const;
  // The copy-trade server of a Live run, over a fresh receiver of the run's requests; none in other modes.
  std::optional<server::Server> copy_trade_server(const detail::Run& run) const;

  struct TraderReceivers {
    trader::Receiver<UnifiedOrderUpdate> order_update_rx;
    trader::Receiver<trader::Trade> trades_rx;
    trader::Receiver<trader::MarketUpdate> market_update_rx;
    trader::Receiver<std::vector<trader::ActiveOrder>> active_order_interval_rx;
  };
  Runtime(RuntimeConfig config, RuntimeHandler handler, RuntimeOptions options, TraderReceivers receivers,
          std::shared_ptr<detail::ServeGate> gate, StrategyRequestFn door, zt_core::Executor strand);

  RuntimeConfig config_;
  RuntimeHandler handler_;
  // Never read: each run takes fresh subscriptions from them.
  TraderReceivers trader_rx_;
  // The strategy (and its trader), which each run's request handler serves in turn and the runtime's own drops
  // once the runtime and every copy of its request function are gone.
  std::shared_ptr<detail::ServeGate> gate_;
  StrategyRequestFn door_;
  RuntimeOptions options_;
  // The strand every run goes on, and, but on a host's executor (one thread already), the request handlers' too:
  // a request handed over and back stays on one thread.
  zt_core::Executor strand_;
  std::shared_ptr<std::atomic<bool>> running_ = std::make_shared<std::atomic<bool>>(false);
  // A live run that ended closed its trader's account streams; the next run opens them again.
  std::shared_ptr<std::atomic<bool>> streams_ended_ = std::make_shared<std::atomic<bool>>(false);
};

// How many background tasks of runtimes are still running in this process: request handlers, heartbeats and
// interrupt watchers. A run's end with it; a runtime's own request handler once the runtime and every copy of its
// request function are gone. An orderly exit (or a test) waits for 0 before static objects are destroyed.
[[nodiscard]] std::size_t background_tasks() noexcept;

// How many interrupts (SIGINT) the engine's handler has received in this process.
[[nodiscard]] std::uint64_t interrupts_received() noexcept;

// Runs the strategy operation a request names and answers with the response of the same name and id (a failed
// operation as its error's text). The copy-trade server applies it to each follower's strategy as well. A request
// that may reach the exchange is served under `limit`: its REST request waits for the pace and its attempts at
// most until the limit's deadline, and sends nothing once the limit is withdrawn (zt_core::under).
[[nodiscard]] asio::awaitable<StrategyResponse> handle_strategy_request(StrategyRequest request,
                                                                        strategy::StatefulStrategy& strategy,
                                                                        zt_core::CallLimit limit);

}  // namespace kestrelia::runtime

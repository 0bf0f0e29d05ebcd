// Runtime::start: background tasks, on_init, the initial candle window, then the event loop of the mode.
#include <boost/asio/strand.hpp>
#include <fmt/format.h>

#include "backtest_rows.hpp"
#include "callbacks.hpp"
#include "drivers.hpp"
#include "event_loop.hpp"
#include "interrupt.hpp"
#include "run.hpp"
#include "tasks.hpp"
#include "zt_core/log.hpp"
#include "zt_core/runtime.hpp"

namespace kestrelia::runtime {

namespace {

using detail::SharedRingBuffers;

// Loads the latest `data_count` candles of every candle topic into the buffers, holding their lock throughout.
// A backtest's window holds only candles that closed by its start: asked for one more, it keeps its candles
// whatever the service's reading of the anchor, and one that started by the start but closes after it (the
// period's first candle, which the replay brings when it closes) is dropped.
asio::awaitable<Result<detail::LateWindows>> load_initial_window(
    const std::vector<std::string>& candle_topics, std::uint16_t data_count,
    std::optional<zt_core::utils::time::DateTime> start, const std::string& api_key, const std::string& api_secret,
    zt_core::sync::Mutex<detail::RingBuffers>& shared_buffers, const datasource::DataSourceClient& client) {
  auto buffers = co_await shared_buffers.lock();
  if (!buffers) co_return fail("cancelled");
  detail::LateWindows late;
  // Nothing to ask for: a strategy of datasource topics alone has no candle window.
  if (candle_topics.empty()) co_return late;
  // One more than asked for keeps the window whole whatever the service's reading of its anchor; a live run's
  // anchor is the service's now.
  const std::uint64_t count = data_count > 0 ? data_count + 1u : data_count;
  auto window = co_await client.retrieve_historical_candles(candle_topics, count, start, api_key, api_secret);
  if (!window) co_return std::unexpected(window.error());
  const auto now = std::chrono::time_point_cast<std::chrono::milliseconds>(std::chrono::system_clock::now());
  for (auto& entry : *window) {
    const auto buffer = (*buffers)->find(detail::topic_key(entry.first));
    if (buffer == (*buffers)->end()) continue;
    if (start) {
      if (auto kept = detail::keep_closed_by(entry.first, *start, data_count, entry.second); !kept)
        co_return std::unexpected(kept.error());
    } else if (auto left = detail::join_live_window(entry.first, zt_core::utils::time::DateTime{now}, data_count,
                                                    entry.second)) {
      late.insert_or_assign(entry.first, *left);
    }
    for (DataRow& row : entry.second) buffer->second.push(std::move(row));
  }
  co_return late;
}

// The initial window raced with the run's stop, which the loop that answers it cannot hear yet: a stop ends a fetch
// under way at once (nullopt), instead of at the time limit of a request to a service that never answers.
asio::awaitable<std::optional<Result<detail::LateWindows>>> unless_stopped(
    detail::StopReceiver stop, asio::awaitable<Result<detail::LateWindows>> loading) {
  using namespace asio::experimental::awaitable_operators;
  // A stop that came before (during on_init) asks for nothing.
  if (!stop.fired()) {
    auto first = co_await (stop.wait() || std::move(loading));
    if (first.index() == 1) co_return std::move(std::get<1>(first));
  }
  ZT_LOG_INFO(kLogTarget, "Shutting down runtime...");
  co_return std::nullopt;
}

// Awaits the run on `strand` and closes it, however it ended (returned, threw, or its caller gave up), so that its
// handler has ended before start() returns: the runtime may be dropped next, and its own handler drops the
// strategy the run's handler looked at. The caller's cancellation (a task cancelled, a time-out) is the run's stop
// from the moment it lands, and one that landed before (while the run waited for its turn) is its stop at once:
// a cancellation that lands between two steps (as on_init returns) is heard by the next step, as Ctrl-C is, not
// lost to whichever step was awaiting. It also cuts the step awaiting when it lands, as any cancellation does.
asio::awaitable<Result<>> run_and_close(detail::Run& run, zt_core::Executor strand, asio::awaitable<Result<>> running) {
  const asio::cancellation_state state = co_await asio::this_coro::cancellation_state;
  const detail::StopSender::Handle stop = run.stop_handle();
  if (state.cancelled() != asio::cancellation_type::none) stop.send();
  auto cut = std::make_shared<asio::cancellation_signal>();
  asio::cancellation_slot outer = state.slot();
  if (outer.is_connected())
    outer.assign([cut, strand, stop](asio::cancellation_type type) {
      // A run that is stopping already (its host sent the stop as the caller's task was cancelled, or Ctrl-C) ends
      // by its stop alone, as on Ctrl-C: a cut landing now would cut its close short (a Live server's wait for its
      // followers' last tries).
      if (!stop.send()) return;
      asio::post(strand, [cut, type] { cut->emit(type); });
    });
  std::exception_ptr thrown;
  Result<> ran;
  try {
    auto awaited = zt_core::await_on(strand, std::move(running), cut);  // named: GCC 12
    ran = co_await std::move(awaited);
  } catch (...) {
    // Only a guard: the run returns its errors. What it threw is thrown on once the run is closed.
    thrown = std::current_exception();
  }
  if (outer.is_connected()) outer.clear();
  // What follows the caller's cancellation is no part of what it cancelled.
  if ((co_await asio::this_coro::cancellation_state).cancelled() != asio::cancellation_type::none)
    co_await asio::this_coro::reset_cancellation_state();
  co_await run.close();
  if (thrown) std::rethrow_exception(thrown);
  co_return ran;
}

template <class Params>
std::vector<std::string> all_topics(const Params& params) {
  std::vector<std::string> topics = params.candle_topics;
  topics.insert(topics.end(), params.datasource_topics.begin(), params.datasource_topics.end());
  return topics;
}

template <class Params>
SharedRingBuffers make_buffers(const Params& params) {
  return std::make_shared<zt_core::sync::Mutex<detail::RingBuffers>>(
      detail::make_ring_buffers(all_topics(params), params.data_count));
}

}  // namespace

asio::awaitable<Result<>> Runtime::start(RunStop stop) const {
  // The run's watch of Ctrl-C, taken with its stop: a Ctrl-C from then on is its stop, heard by its watcher however
  // soon it came. Its hold of SIGINT goes as start() returns, however it returns: once no run holds it, SIGINT's
  // disposition is the program's again.
  auto interrupts = stop.take_interrupts();
  if (!interrupts) interrupts.emplace(detail::watch_interrupts());
  Result<detail::InterruptWatch> watch = *interrupts
                                             ? Result<detail::InterruptWatch>{std::move((*interrupts)->watch)}
                                             : Result<detail::InterruptWatch>{std::unexpected(interrupts->error())};
  if (running_->exchange(true)) co_return fail("Runtime.start() is already running");
  // However the run ends (cancelled too), the runtime's own request function takes calls again once it has.
  struct Finished {
    std::shared_ptr<std::atomic<bool>> running;
    const StrategyRequestFn& door;
    ~Finished() {
      door.accept_calls();
      running->store(false);
    }
  } finished{running_, door_};
  // Nothing reaches the strategy beside the run: the runtime's own requests are refused until it has ended, and
  // the run begins once the one being served has.
  co_await door_.stop_serving();
  const bool backtest = std::holds_alternative<config::Backtest>(config_);
  const detail::CallsOf calls{
      .order = backtest ? CallOrder::AsMade : CallOrder::DeliveriesFirst,
      .timeout = options_.strategy_response_timeout,
      .handler_executor = options_.run_executor ? zt_core::make_strand(*options_.run_executor) : strand_,
      .at_once_lane = backtest && options_.run_executor.has_value(),
      .stop_refuses_calls = !backtest,
  };
  // The run's calls are served while it runs. However it ends (cancelled too), those not yet taken by the handler
  // fail at once and nothing more is sent (see Run): the run's streams are gone, and the strategy would never hear
  // what became of them. A live run ends its calls itself (stop_serving, in run()): the one being served is
  // withdrawn, and only what it already has on the wire gets its answer.
  auto opening = detail::open_run(*this, calls, gate_, std::move(watch));
  const std::unique_ptr<detail::Run> run = co_await std::move(opening);
  if (!run) co_return fail("cancelled");
  // The host's stop is this run's while it runs, and no later run's.
  stop.attach(*run);
  struct Detach {
    const RunStop& stop;
    ~Detach() { stop.detach(); }
  } detach{stop};
  // One strand for the run: the event loop's branches and the callbacks they await interleave at their waiting
  // points but never run at the same time, whatever thread awaits start(). Off a host's executor it is the
  // request handler's strand too.
  auto running = this->run(*run);
  co_return co_await run_and_close(*run, strand_, std::move(running));
}

std::optional<server::Server> Runtime::copy_trade_server(const detail::Run& run) const {
  const auto* live = std::get_if<config::Live>(&config_);
  if (live == nullptr) return std::nullopt;
  return server::Server::create(run.watch_requests(), run.requests().subscribe_responses(), live->params,
                                options_.server);
}

asio::awaitable<Result<>> Runtime::run(detail::Run& run) const {
  ZT_LOG_INFO(kLogTarget, "Starting {} Runtime on {}...", config_.mode(), to_string(config_.exchange()));
  if (const auto* backtest = std::get_if<config::Backtest>(&config_))
    if (auto period = detail::check_backtest_period(backtest->params); !period)
      co_return co_await detail::fail_before_passes(std::move(period));
  const detail::StopReceiver& stop = run.stop();
  // The server stops at the watcher's signal, or once the run has ended however it ended (see stop_server below).
  const auto server_stop = std::make_shared<zt_core::sync::Event>();
  auto heartbeat_stop = detail::stop_signal();
  // The watcher hears the run's end as its shutdown signal: it ends with the run, and no stop of this run can
  // reach a later one.
  run.own_watcher(zt_core::spawn(detail::watch_for_interrupt(run.end_signal(), run.take_interrupts(),
                                                             run.take_stop_sender(), detail::StopSender{server_stop},
                                                             std::move(heartbeat_stop.first)),
                                 "interrupt-watcher"));
  zt_core::spawn(detail::heartbeat(std::move(heartbeat_stop.second), options_.heartbeat_period), "heartbeat")
      .detach();
  // Only a Live run serves copy trading; elsewhere the server's stop signal is held, unread, until the run ends.
  std::optional<detail::CopyTradeFeed> copy_trades;
  // A Live run returns once its server has stopped, however the run ended (Ctrl-C, its caller cancelling it, an
  // error): the followers' last tries of what they owe (a cancel) and the lines that name what was left open come
  // before start() returns and the program may exit. Every return after the server is started goes through here.
  const detail::StopReceiver server_stopping{server_stop};
  std::optional<detail::StopReceiver> server_ended;
  // A run on the live trader that ended, however it ended, also ends its trader's account streams: the trader
  // lives on with the runtime, and nothing of the stopped run may dial again (the next run opens them anew). The
  // simulated trader of a Paper run keeps no stream: a subscription opened "anew" would only forward into a
  // channel nobody reads, and report it closed.
  const bool live =
      std::holds_alternative<config::Live>(config_) || std::holds_alternative<config::LiveTestnet>(config_);
  const auto stop_server = [&]() -> asio::awaitable<void> {
    // A caller's cancellation has ended the run; what follows it is no part of what it cancelled.
    if ((co_await asio::this_coro::cancellation_state).cancelled() != asio::cancellation_type::none)
      co_await asio::this_coro::reset_cancellation_state();
    if (server_ended) co_await detail::end_server(server_stop, *server_ended);
    if (!live) co_return;
    co_await run.requests().end_trader_streams();
    streams_ended_->store(true);
  };
  if (auto server = copy_trade_server(run)) {
    auto stop_cause = std::make_shared<detail::ServerStopCause>();
    auto updates = co_await server->subscribe_copy_trade_update();
    copy_trades = detail::CopyTradeFeed{std::move(updates), stop_cause};
    auto ended = detail::stop_signal();
    server_ended = std::move(ended.second);
    zt_core::spawn(detail::serve_copy_trading(server_stopping, std::move(*server), stop_cause,
                                              std::move(ended.first)),
                   "copy-trade-server")
        .detach();
  }

  // The order stream a stopped run closed is opened again under the run's stop: a dial that waits (a host that
  // takes no connection) ends at the stop, not at its connect limit, and nothing of the stopped run logs in later.
  // What a stop cut short is closed again with the run's other streams.
  if (live && streams_ended_->exchange(false)) {
    auto reopened = co_await zt_core::unless_set(stop.event(), [&] { return run.requests().reopen_trader_streams(); });
    if (!reopened) {
      co_await stop_server();
      co_return Result<>{};
    }
    if (!*reopened) {
      co_await stop_server();
      co_return std::unexpected(Error::wrap("Failed to open the trader's order stream again: " +
                                                reopened->error().message(), reopened->error()));
    }
  }

  // Every callback of the run, on_init first, is awaited under its stop: a Ctrl-C during an on_init that waits
  // (for ever, or for long) ends it there, and the load below then asks for nothing.
  const detail::RunCallbacks callbacks{handler_, run.requests(), stop};
  if (auto ready = co_await callbacks(&RuntimeHandler::on_init); !ready) {
    if (!std::holds_alternative<config::Backtest>(config_)) {
      co_await stop_server();
      co_return ready;
    }
    co_return co_await detail::fail_before_passes(std::move(ready));
  }

  // The live stream's connection shares the run's strand: the live loop reads the socket itself, so a row reaches
  // the strategy with no task, channel or hop between them. The loop never cancels a read (which would end the
  // connection): a read that must share its wait with a moment's grace runs on as a task of its own.
  datasource::DataSourceConfig datasource = options_.datasource;
  datasource.stream_executor = strand_;
  const datasource::DataSourceClient client{std::move(datasource)};
  // Taken just before the loop: what the trader published during on_init and the loading never reaches it.
  auto fresh_streams = [this] {
    return detail::TraderStreams{trader_rx_.order_update_rx.resubscribe(), trader_rx_.trades_rx.resubscribe(),
                                 trader_rx_.market_update_rx.resubscribe(),
                                 trader_rx_.active_order_interval_rx.resubscribe()};
  };

  if (const auto* backtest = std::get_if<config::Backtest>(&config_)) {
    const BacktestStrategyParams params = backtest->params;
    auto buffers = make_buffers(params);
    auto loaded = co_await unless_stopped(
        stop, load_initial_window(params.candle_topics, params.data_count, params.start_date,
                                              params.api_key, params.api_secret, *buffers, client));
    if (!loaded) co_return Result<>{};  // stopped before anything ran: nothing to write
    if (!*loaded) co_return co_await detail::fail_before_passes(std::unexpected(loaded->error()));
    ZT_LOG_INFO(kLogTarget, "[Runtime] Inserted retrieved requested data count");
    detail::TraderStreams streams = fresh_streams();
    detail::TraderEvents events{{std::move(streams.order_updates), std::move(streams.trades)}, callbacks};
    detail::BacktestProgress progress;
    auto ended = co_await detail::backtest_event_loop(
        stop, detail::replay_backtest(run, params, buffers, client, events, progress, stop),
        std::move(streams.market_updates), std::move(streams.active_orders), callbacks);
    // A stop ends the loop part way through a pass maybe, however it came: Ctrl-C, or the caller giving up on
    // start() (a task cancelled, a time-out). The passes that finished are kept, and no older performance.json
    // stays behind looking like this run's. The caller's cancellation has stopped the run; the writing that
    // follows it is no part of what was cancelled.
    const bool cancelled =
        (co_await asio::this_coro::cancellation_state).cancelled() != asio::cancellation_type::none;
    if (cancelled) co_await asio::this_coro::reset_cancellation_state();
    if (!ended && !cancelled) co_return ended;
    auto written = co_await detail::write_stopped_backtest(run, progress);
    co_return cancelled ? ended : written;
  }

  const LiveStrategyParams params =
      std::visit([](const auto& variant) -> LiveStrategyParams {
        if constexpr (std::is_same_v<std::decay_t<decltype(variant)>, config::Backtest>)
          return {};
        else
          return variant.params;
      }, config_);
  ZT_LOG_INFO(kLogTarget, "[Runtime] retrieving requested {} historical data.", params.data_count);
  auto buffers = make_buffers(params);
  auto loaded = co_await unless_stopped(stop,
                                       load_initial_window(params.candle_topics, params.data_count, std::nullopt,
                                                           params.api_key, params.api_secret, *buffers, client));
  if (!loaded) {
    co_await stop_server();
    co_return Result<>{};
  }
  if (!*loaded) {
    // A run that failed has ended: its server and followers stop with it, before start() raises.
    co_await stop_server();
    co_return std::unexpected(loaded->error());
  }
  ZT_LOG_INFO(kLogTarget, "[Runtime] Successfully retrieved and inserted requested data with data count.");
  detail::TraderStreams streams = fresh_streams();
  std::shared_ptr<detail::PaperEvents> paper;
  if (std::holds_alternative<config::Paper>(config_))
    paper = std::make_shared<detail::PaperEvents>(
        trader::StepEvents{std::move(streams.order_updates), std::move(streams.trades)},
        trader_rx_.order_update_rx.resubscribe(), callbacks);
  auto ended = co_await detail::live_event_loop(
      stop,
      detail::follow_live_data(run, callbacks, all_topics(params), params.api_key, params.api_secret, buffers, client,
                               std::move(**loaded), paper),
      std::move(streams), callbacks, config_, std::move(copy_trades),
      options_.idle_copy_trade_period, paper);
  // However the loop ended (a stop, or an error), the run is over: the strategy's calls send nothing more (one
  // waiting for the pace fails at once), what is on the wire has its answer, and its server and followers end with
  // it. A caller's cancellation has ended the run; what follows is no part of what it cancelled.
  if ((co_await asio::this_coro::cancellation_state).cancelled() != asio::cancellation_type::none)
    co_await asio::this_coro::reset_cancellation_state();
  co_await run.requests().stop_serving();
  co_await stop_server();
  co_return ended;
}

}  // namespace kestrelia::runtime

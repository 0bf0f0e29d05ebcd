// The backtest and live event loops and their consumers.
#include "event_loop.hpp"

#include <fmt/format.h>

#include "kestrelia/utils/log_err.hpp"
#include "zt_core/log.hpp"
#include "zt_core/runtime.hpp"
#include "zt_core/text/debug.hpp"

namespace kestrelia::runtime::detail {

namespace {

using namespace asio::experimental::awaitable_operators;
using zt_core::sync::RecvError;
using zt_core::text::dbg;

enum class Loop : unsigned char { Backtest, Paper, Live };

constexpr std::string_view kOrderUpdatesClosed = "Channel for order updates from exchange had been closed unexpectedly: ";
constexpr std::string_view kTradesClosed = "Channel for trades from exchange has been closed unexpectedly: ";
constexpr std::string_view kMarketUpdatesClosed = "Channel for market updates from exchange has been closed unexpectedly: ";
constexpr std::string_view kActiveOrdersClosed = "Active order interval channel from exchange has been closed unexpectedly: ";

std::string recv_error_text(const RecvError& error) {
  if (error.kind == RecvError::Kind::Lagged) return fmt::format("channel lagged by {}", error.skipped);
  return "channel closed";
}

RecvError received_error(const zt_core::sync::TryRecvError& error) {
  using Kind = zt_core::sync::TryRecvError::Kind;
  return RecvError{error.kind == Kind::Lagged ? RecvError::Kind::Lagged : RecvError::Kind::Closed, error.skipped};
}

std::string recv_error_debug(const RecvError& error) {
  if (error.kind == RecvError::Kind::Lagged) return fmt::format("Lagged({})", error.skipped);
  return "Closed";
}

// The error that ends a consumer whose receiver failed. A cancelled wait only happens to a branch that lost
// the race, whose outcome nobody reads.
Error stream_failure(std::string_view closed_text, const RecvError& error) {
  if (error.kind == RecvError::Kind::Cancelled) return Error{"cancelled"};
  std::string line = fmt::format("{}{}", closed_text, recv_error_text(error));
  ZT_LOG_ERROR(kLogTarget, "{}", line);
  return Error{std::move(line)};
}

bool cancelled(const asio::cancellation_state& state) { return state.cancelled() != asio::cancellation_type::none; }

asio::awaitable<Result<>> stop_branch(StopReceiver stop) {
  co_await stop.wait();
  co_return Result<>{};
}

// A live run's stop, heard: the strategy's calls are refused, and the one being served withdrawn, before the
// loop's other branches are cancelled. A call the stop cuts off so says the run stopped, however soon the
// strategy's callback, cancelled with the loop, gives up on it (before, whichever came first named it).
asio::awaitable<Result<>> live_stop_branch(StopReceiver stop, StrategyRequestFn request_fn) {
  co_await stop.wait();
  request_fn.refuse_calls();
  co_return Result<>{};
}

asio::awaitable<Result<>> consume_order_updates(trader::Receiver<UnifiedOrderUpdate> updates, RunCallbacks callbacks,
                                                Loop loop) {
  for (;;) {
    auto update = co_await updates.recv();
    if (!update) co_return std::unexpected(stream_failure(kOrderUpdatesClosed, update.error()));
    if (loop == Loop::Live) {
      // Built before the co_await: GCC 12 destroys a converted temporary of a co_await expression twice.
      StrategyRequest request = strategy::request::HandleOrderUpdate{strategy::new_request_id(), *update};
      auto bookkept = co_await callbacks.request_fn()(std::move(request));
      // A wait the loop's end cancelled (the run stops) is no failure of the bookkeeping, and nothing follows it.
      if (!bookkept && cancelled(co_await asio::this_coro::cancellation_state)) co_return fail("cancelled");
      // Refused by the run's stop, which refuses calls the moment it is set: no failure of the bookkeeping either,
      // and no callback follows; the loop, which hears the stop next, ends this branch.
      if (!bookkept && callbacks.request_fn().stopped()) continue;
      if (!bookkept) {
        (void)utils::log_err(std::move(bookkept));
      } else if (auto refused = bookkept->error()) {
        // The strategy is still called back: one order its trader could not book never ends a live run, and the
        // line says which order the trader's books no longer reflect.
        ZT_LOG_ERROR(kLogTarget, "Could not book order update (client order id {}, exchange order id {}, {}, {}): {}",
                     dbg(update->client_order_id), dbg(update->exchange_order_id), update->symbol.to_string(),
                     to_string(update->status), *refused);
      }
    }
    if (auto done = co_await callbacks(&RuntimeHandler::on_order_update, std::move(*update)); !done) co_return done;
  }
}

asio::awaitable<Result<>> consume_trades(trader::Receiver<trader::Trade> trades, RunCallbacks callbacks) {
  for (;;) {
    auto trade = co_await trades.recv();
    if (!trade) co_return std::unexpected(stream_failure(kTradesClosed, trade.error()));
    ZT_LOG_INFO(kLogTarget, "Received opened trade: {}", dbg(*trade));
    if (auto done = co_await callbacks(&RuntimeHandler::on_trade, std::move(*trade)); !done) co_return done;
  }
}

asio::awaitable<Result<>> consume_market_updates(trader::Receiver<trader::MarketUpdate> updates, RunCallbacks callbacks,
                                                 Loop loop) {
  for (;;) {
    auto update = co_await updates.recv();
    if (!update) co_return std::unexpected(stream_failure(kMarketUpdatesClosed, update.error()));
    const trader::ValueWithTime<double>& equity = update->first;
    const trader::ValueWithTime<double>& available = update->second;
    if (loop == Loop::Backtest)
      ZT_LOG_INFO(kLogTarget, "Received market update: {} & {}", dbg(equity), dbg(available));
    else
      ZT_LOG_INFO(kLogTarget, "Received market update: {}(equity) and {}(available_balance)", dbg(equity),
                  dbg(available));
    if (auto done = co_await callbacks(&RuntimeHandler::on_market_update, equity, available); !done) co_return done;
  }
}

asio::awaitable<Result<>> consume_active_orders(trader::Receiver<std::vector<trader::ActiveOrder>> ticks,
                                                RunCallbacks callbacks) {
  for (;;) {
    auto orders = co_await ticks.recv();
    if (!orders) co_return std::unexpected(stream_failure(kActiveOrdersClosed, orders.error()));
    ZT_LOG_INFO(kLogTarget, "Received active orders: {}", dbg(*orders));
    if (auto done = co_await callbacks(&RuntimeHandler::on_active_order_interval, std::move(*orders)); !done)
      co_return done;
  }
}

// What the strategy's own tasks publish between the feed's steps; the feed's steps hand on the rest themselves.
asio::awaitable<Result<>> consume_paper_events(std::shared_ptr<PaperEvents> paper) {
  for (;;) {
    auto rung = co_await paper->bell.recv();
    if (!rung && rung.error().kind == RecvError::Kind::Cancelled) co_return fail("cancelled");
    // A lag only means the bell rang many times: what it rang for is all in the events' own receivers.
    auto held = co_await hold_events(paper);
    if (!held) co_return std::unexpected(held.error());
    if (auto handed = co_await hand_on(*held); !handed) co_return handed;
    if (!rung && rung.error().kind == RecvError::Kind::Closed)
      co_return std::unexpected(stream_failure(kOrderUpdatesClosed, rung.error()));
  }
}

// Never ends the run through a failing callback: only a failing receiver does.
// The run's error once the server's update channel failed: with the server's own error when it stopped.
Error copy_trade_failure(const RecvError& error, const ServerStopCause& stop_cause) {
  ZT_LOG_ERROR(kLogTarget, "Could not receive CopyTradeUpdate from server: {}", recv_error_debug(error));
  auto cause = error.kind == RecvError::Kind::Closed ? stop_cause.get() : std::nullopt;
  if (!cause) return Error{fmt::format("Failed to receive CopyTradeUpdate from server: {}", recv_error_text(error))};
  return Error{fmt::format("Failed to receive CopyTradeUpdate from server: {}, the server stopped: {}",
                           recv_error_text(error), cause->message())};
}

// Never finishes: a branch with nothing more to consume, which only a cancellation ends.
asio::awaitable<Result<>> idle(std::chrono::steady_clock::duration idle_period) {
  const auto step = std::max<std::chrono::steady_clock::duration>(idle_period, std::chrono::milliseconds{1});
  while (co_await zt_core::sleep_for(step)) {
  }
  co_return fail("cancelled");
}

asio::awaitable<Result<>> consume_copy_trades(std::optional<CopyTradeFeed> feed, RunCallbacks callbacks,
                                              StopReceiver stop, std::chrono::steady_clock::duration idle_period) {
  if (!feed) co_return co_await idle(idle_period);
  for (;;) {
    auto update = co_await feed->updates.recv();
    if (!update) {
      if (update.error().kind == RecvError::Kind::Cancelled) co_return fail("cancelled");
      // The stop signal stops the server too, which closes its channel: that close is the stop, which the stop
      // branch answers, however the two wake-ups are ordered. The run's stop is sent before the server's, so it
      // has always fired by the time its server's channel is seen closed.
      if (update.error().kind == RecvError::Kind::Closed && stop.fired() && !feed->stop_cause->get()) {
        feed.reset();
        co_return co_await idle(idle_period);
      }
      auto failure = copy_trade_failure(update.error(), *feed->stop_cause);
      feed.reset();
      co_return std::unexpected(std::move(failure));
    }
    ZT_LOG_INFO(kLogTarget, "[COPY_TRADE] Received copy trade update: {}", update->debug());
    if (auto done = co_await callbacks(&RuntimeHandler::on_copy_trade_update, std::move(*update)); !done) {
      const bool logged_already = done.error().find_payload<CallbackErrorLogged>() != nullptr;
      ZT_LOG(logged_already ? zt_core::log::Level::Debug : zt_core::log::Level::Error, kLogTarget,
             "Failed to process `on_copy_trade_update`: {}", done.error().message());
    }
  }
}

// The first finished branch decides; branch 0 is always the stop signal.
template <class... T>
Result<> outcome(std::variant<T...> first) {
  if (first.index() == 0) {
    ZT_LOG_INFO(kLogTarget, "Shutting down runtime...");
    return {};
  }
  return std::visit([](auto& result) -> Result<> { return std::move(result); }, first);
}

}  // namespace

asio::awaitable<Result<>> backtest_event_loop(StopReceiver stop, asio::awaitable<Result<>> driver,
                                              trader::Receiver<trader::MarketUpdate> market_updates,
                                              trader::Receiver<std::vector<trader::ActiveOrder>> active_orders,
                                              const RunCallbacks& callbacks) {
  // A stop that came before the loop (during on_init or the initial window) wins before anything else runs.
  if (stop.fired()) {
    ZT_LOG_INFO(kLogTarget, "Shutting down runtime...");
    co_return Result<>{};
  }
  auto first = co_await (
      stop_branch(stop) || std::move(driver) ||
      consume_market_updates(std::move(market_updates), callbacks, Loop::Backtest) ||
      consume_active_orders(std::move(active_orders), callbacks));
  // A replay that saw the stop between two callbacks ends before the stop branch hears it: that end is the stop.
  if (first.index() == 1 && std::get<1>(first) && stop.fired()) {
    ZT_LOG_INFO(kLogTarget, "Shutting down runtime...");
    co_return Result<>{};
  }
  co_return outcome(std::move(first));
}

asio::awaitable<Result<HeldEvents>> hold_events(const std::shared_ptr<PaperEvents>& paper) {
  if (!paper) co_return HeldEvents{};
  if (auto held = paper->events.try_lock()) co_return HeldEvents{std::move(*held)};
  auto held = co_await paper->events.lock();
  if (!held) co_return fail("cancelled");
  co_return HeldEvents{std::move(*held)};
}

asio::awaitable<Result<>> hand_on(HeldEvents& held) {
  if (!held || (*held)->held_for_moment() || !(*held)->waiting()) co_return Result<>{};
  co_return co_await (*held)->deliver();
}

asio::awaitable<Result<>> TraderEvents::deliver() {
  using Kind = zt_core::sync::TryRecvError::Kind;
  auto& updates = events_.order_updates;
  auto& trades = events_.trades;
  for (;;) {
    const auto update_stamp = updates.next_stamp();
    const auto trade_stamp = trades.next_stamp();
    // Stamped messages go by their stamps; a trader without a send order has its updates taken before its
    // trades, and a lag or the closing surfaces once nothing stamped is left before it.
    const bool update_first = update_stamp && (!trade_stamp || *update_stamp < *trade_stamp);
    if (update_first || !trade_stamp) {
      auto update = updates.try_recv();
      if (update) {
        ZT_LOG_INFO(kLogTarget, "Received order update: {}", dbg(*update));
        if (auto done = co_await callbacks_(&RuntimeHandler::on_order_update, std::move(*update)); !done)
          co_return done;
        continue;
      }
      if (update.error().kind != Kind::Empty)
        co_return std::unexpected(stream_failure(kOrderUpdatesClosed, received_error(update.error())));
    }
    auto trade = trades.try_recv();
    if (!trade) {
      if (trade.error().kind == Kind::Empty) co_return Result<>{};
      co_return std::unexpected(stream_failure(kTradesClosed, received_error(trade.error())));
    }
    ZT_LOG_INFO(kLogTarget, "Received trade {}", dbg(*trade));
    if (auto done = co_await callbacks_(&RuntimeHandler::on_trade, std::move(*trade)); !done) co_return done;
  }
}

asio::awaitable<Result<>> live_event_loop(StopReceiver stop, asio::awaitable<Result<>> driver, TraderStreams streams,
                                          const RunCallbacks& callbacks, const RuntimeConfig& config,
                                          std::optional<CopyTradeFeed> copy_trades,
                                          std::chrono::steady_clock::duration idle_period,
                                          std::shared_ptr<PaperEvents> paper) {
  if (stop.fired()) {
    ZT_LOG_INFO(kLogTarget, "Shutting down runtime...");
    co_return Result<>{};
  }
  const Loop loop = std::holds_alternative<config::Paper>(config) ? Loop::Paper : Loop::Live;
  // A Paper run hands its order updates and trades on through `paper`, its trades with their updates.
  auto order_updates = paper ? consume_paper_events(paper)
                             : consume_order_updates(std::move(streams.order_updates), callbacks, loop);
  auto trades = paper ? idle(idle_period) : consume_trades(std::move(streams.trades), callbacks);
  auto first = co_await (
      live_stop_branch(stop, callbacks.request_fn()) || std::move(driver) || std::move(order_updates) ||
      std::move(trades) || consume_market_updates(std::move(streams.market_updates), callbacks, loop) ||
      consume_active_orders(std::move(streams.active_orders), callbacks) ||
      consume_copy_trades(std::move(copy_trades), callbacks, stop, idle_period));
  co_return outcome(std::move(first));
}

}  // namespace kestrelia::runtime::detail

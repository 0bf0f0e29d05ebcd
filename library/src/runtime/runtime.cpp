// Building a runtime around its strategy, and the three requests the runtime itself sends.
#include "kestrelia/runtime/runtime.hpp"

#include <fmt/format.h>

#include "request_handler.hpp"
#include "zt_core/log.hpp"

namespace kestrelia::runtime {

namespace {

// Awaits a request made with the request function and drops its response, whatever it holds.
asio::awaitable<Result<>> drop_response(asio::awaitable<Result<StrategyResponse>> exchange) {
  auto response = co_await std::move(exchange);
  if (!response) co_return std::unexpected(response.error());
  co_return Result<>{};
}

}  // namespace

Runtime::Runtime(RuntimeConfig config, RuntimeHandler handler, RuntimeOptions options,
                 std::shared_ptr<zt_core::sync::Mutex<ShutdownReceiver>> shutdown_rx, TraderReceivers receivers,
                 zt_core::sync::BroadcastReceiver<StrategyRequest> strategy_req_rx, StrategyRequestFn request_fn)
    : config_{std::move(config)},
      handler_{std::move(handler)},
      shutdown_rx_{std::move(shutdown_rx)},
      trader_rx_{std::move(receivers)},
      strategy_req_rx_{std::move(strategy_req_rx)},
      strategy_request_fn_{std::move(request_fn)},
      options_{std::move(options)} {}

Runtime::~Runtime() = default;

asio::awaitable<Result<Runtime>> Runtime::assemble(RuntimeConfig config, RuntimeHandler handler,
                                                   std::unique_ptr<strategy::StatefulStrategy> strategy,
                                                   RuntimeOptions options) {
  if (!strategy || !strategy->trader()) co_return fail("A runtime needs a strategy that holds a trader");
  auto channels = RuntimeChannels::create();
  trader::StatefulTrader& trader = *strategy->trader_mut();
  auto order_updates = co_await trader.subscribe_order_update();
  if (!order_updates) co_return std::unexpected(order_updates.error());
  auto trades = co_await trader.subscribe_trades();
  if (!trades) co_return std::unexpected(trades.error());
  auto market_updates = co_await trader.subscribe_market_update();
  if (!market_updates) co_return std::unexpected(market_updates.error());
  auto active_orders = co_await trader.subscribe_active_order_interval();
  if (!active_orders) co_return std::unexpected(active_orders.error());

  if (auto ready = co_await strategy->init(); !ready) co_return std::unexpected(ready.error());

  auto shutdown = zt_core::sync::mpsc::bounded<ShutdownSignal>(1);
  detail::spawn_request_handler(channels.strategy_req_rx.resubscribe(), std::move(strategy),
                                channels.strategy_resp_tx, std::move(shutdown.first));
  ZT_LOG_INFO(kLogTarget, "Spawned an async task for handling strategy requests");

  StrategyRequestFn request_fn{std::move(channels.strategy_req_tx), std::move(channels.strategy_resp_rx),
                               options.strategy_response_timeout};
  co_return Runtime{std::move(config),
                    std::move(handler),
                    options,
                    std::make_shared<zt_core::sync::Mutex<ShutdownReceiver>>(std::move(shutdown.second)),
                    TraderReceivers{std::move(*order_updates), std::move(*trades), std::move(*market_updates),
                                    std::move(*active_orders)},
                    std::move(channels.strategy_req_rx),
                    std::move(request_fn)};
}

asio::awaitable<Result<>> Runtime::strategy_update(DataRow update, CurrencyPair symbol) const {
  return drop_response(strategy_request_fn_(
      StrategyRequest{strategy::request::Update{strategy::new_request_id(), std::move(update), std::move(symbol)}}));
}

asio::awaitable<Result<>> Runtime::update_backtest_performance() const {
  return drop_response(
      strategy_request_fn_(StrategyRequest{strategy::request::UpdateBacktestPerformance{strategy::new_request_id()}}));
}

asio::awaitable<Result<>> Runtime::write_backtest_result() const {
  return drop_response(
      strategy_request_fn_(StrategyRequest{strategy::request::WriteBacktestResult{strategy::new_request_id()}}));
}

}  // namespace kestrelia::runtime

// The strategy-request bus: how the request function pairs responses with requests and fails, and the handler
// task in front of a strategy (dispatch, slow operations, lag, and the end of the request channel).
#include <gtest/gtest.h>

#include "kestrelia/runtime/runtime.hpp"
#include "runtime/request_handler.hpp"
#include "runtime/support.hpp"
#include "support/strategies.hpp"
#include "zt_core/log.hpp"
#include "zt_testing/support.hpp"

namespace kestrelia::runtime {
namespace {

using namespace std::chrono_literals;
using namespace asio::experimental::awaitable_operators;
using strategy::new_request_id;
using zt_core::block_on;
using Level = zt_core::log::Level;
namespace request = strategy::request;
namespace response = strategy::response;

StrategyRequest price_request() { return request::GetCurrentPrice{new_request_id(), testing::kBtc}; }

asio::awaitable<void> answer_in_reverse(zt_core::sync::BroadcastReceiver<StrategyRequest> requests,
                                        zt_core::sync::BroadcastSender<StrategyResponse> responses) {
  auto first = co_await requests.recv();
  auto second = co_await requests.recv();
  (void)responses.send(response::GetCurrentPrice{second->id(), 2.0});
  (void)responses.send(response::GetCurrentPrice{first->id(), 1.0});
}

TEST(StrategyRequestFn, EachCallerGetsTheResponseWithItsOwnId) {
  auto channels = RuntimeChannels::create();
  const StrategyRequestFn request_fn{channels.strategy_req_tx, channels.strategy_resp_rx};
  auto server = zt_core::spawn(answer_in_reverse(channels.strategy_req_rx, channels.strategy_resp_tx), "server");
  auto [first, second] = block_on(
      [&]() -> asio::awaitable<std::tuple<Result<StrategyResponse>, Result<StrategyResponse>>> {
        co_return co_await (request_fn(price_request()) && request_fn(price_request()));
      }());
  ASSERT_TRUE(first && second);
  EXPECT_EQ(*std::get<response::GetCurrentPrice>(*first).response, 1.0);
  EXPECT_EQ(*std::get<response::GetCurrentPrice>(*second).response, 2.0);
}

TEST(StrategyRequestFn, FailsOnTimeOutLagAndClosedChannels) {
  {
    SCOPED_TRACE("nobody answers within the limit");
    auto channels = RuntimeChannels::create();
    const StrategyRequestFn request_fn{channels.strategy_req_tx, channels.strategy_resp_rx, 1s};
    auto response = block_on(request_fn(price_request()));
    ASSERT_FALSE(response);
    EXPECT_EQ(response.error().message(), "Timeout(1 secs) waiting for strategy response: deadline has elapsed");
  }
  {
    SCOPED_TRACE("more than 256 other responses before its own");
    auto channels = RuntimeChannels::create();
    const StrategyRequestFn request_fn{channels.strategy_req_tx, channels.strategy_resp_rx};
    StrategyRequest request = price_request();
    const auto id = request.id();
    auto pending = request_fn(std::move(request));  // subscribes now, sends when awaited
    for (int i = 0; i < 300; ++i) (void)channels.strategy_resp_tx.send(response::GetCurrentPrice{new_request_id(), 0.0});
    (void)channels.strategy_resp_tx.send(response::GetCurrentPrice{id, 1.0});
    auto response = block_on(std::move(pending));
    ASSERT_FALSE(response);
    EXPECT_EQ(response.error().message(), "channel lagged by 45");
  }
  {
    SCOPED_TRACE("the response channel closes");
    auto channels = RuntimeChannels::create();
    const StrategyRequestFn request_fn{channels.strategy_req_tx, channels.strategy_resp_rx};
    auto pending = request_fn(price_request());
    { auto dropped = std::move(channels.strategy_resp_tx); }
    auto response = block_on(std::move(pending));
    ASSERT_FALSE(response);
    EXPECT_EQ(response.error().message(), "channel closed");
  }
}

TEST(StrategyRequestFn, AnUnsentRequestIsLoggedAndTimesOut) {
  zt_core::log::ScopedCapture capture{"kestrelia", Level::Error};
  auto channels = RuntimeChannels::create();
  const StrategyRequestFn request_fn{channels.strategy_req_tx, channels.strategy_resp_rx, 200ms};
  { auto no_receiver = std::move(channels.strategy_req_rx); }
  const StrategyRequest request = request::UpdateBacktestPerformance{new_request_id()};
  auto response = block_on(request_fn(request));
  ASSERT_FALSE(response);
  EXPECT_EQ(response.error().message(), "Timeout(200 ms) waiting for strategy response: deadline has elapsed");
  EXPECT_TRUE(testing::logged(capture.sink(), Level::Error, "Unable to send strategy_req_tx SendError(" + request.debug() + ")"));
}

// A runtime around a backtest strategy on the fake trader, built without the data service.
struct Assembled {
  Runtime runtime;
  testing::FakeTrader* trader;
};

Assembled assemble(RuntimeOptions options = {}) {
  auto trader = std::make_unique<testing::FakeTrader>(true);
  testing::FakeTrader* raw = trader.get();
  raw->know(testing::kBtc, 100.0);
  auto strategy = block_on(
      strategy::BacktestStrategy::builder().params(testing::backtest_params()).trader(std::move(trader)).build());
  EXPECT_TRUE(strategy.has_value());
  auto runtime = block_on([&]() -> asio::awaitable<std::optional<Runtime>> {
    RuntimeConfig config = config::Backtest{testing::backtest_params()};
    auto built = co_await Runtime::assemble(std::move(config), RuntimeHandler{}, std::move(*strategy), options);
    if (!built) co_return std::nullopt;
    co_return std::move(*built);
  }());
  EXPECT_TRUE(runtime.has_value());
  return {std::move(*runtime), raw};
}

datasource::DataRow candle(std::string_view close) {
  return datasource::Row::make({{"start", "1700000000000"}, {"close", close}, {"volume", "2"}});
}

// A handler whose gate lets a caller serve its request directly while the handler is idle, as in a Paper or live
// run: the request channel has the handler's receiver and `requests`, and nobody else's.
struct DirectBus {
  RuntimeChannels channels = RuntimeChannels::create();
  testing::FakeTrader* trader = nullptr;
  std::optional<StrategyRequestFn> request_fn;

  explicit DirectBus(std::chrono::steady_clock::duration timeout = kStrategyResponseTimeout) {
    auto built = testing::live();
    trader = built.trader;
    auto gate = std::make_shared<detail::ServeGate>(std::move(built.strategy), 2);
    detail::spawn_request_handler(channels.strategy_req_rx.resubscribe(), gate, channels.strategy_resp_tx,
                                  zt_core::sync::mpsc::bounded<ShutdownSignal>(1).first,
                                  asio::make_strand(zt_core::runtime().executor()));
    request_fn.emplace(channels.strategy_req_tx, channels.strategy_resp_rx, timeout, std::move(gate));
  }
  ~DirectBus() {
    request_fn.reset();
    { auto closed = std::move(channels); }
    EXPECT_TRUE(zt_testing::wait_until([] { return background_tasks() == 0; }));
  }
};

TEST(RequestHandler, AnIdleHandlersCallerIsServedDirectlyUnlessAnotherReceiverWatchesTheRequests) {
  testing::ModeGuard mode{false};
  DirectBus bus;
  auto responses = bus.channels.strategy_resp_rx.resubscribe();
  auto update = block_on((*bus.request_fn)(request::Update{new_request_id(), candle("102"), testing::kBtc}));
  ASSERT_TRUE(update);
  EXPECT_EQ(update->name(), "Update");
  auto price = block_on((*bus.request_fn)(price_request()));
  ASSERT_TRUE(price);
  EXPECT_EQ(*std::get<response::GetCurrentPrice>(*price).response, 102.0);
  // Served in the caller's strand: neither went through the handler, whose answers go on the response channel.
  EXPECT_EQ(responses.try_recv().error().kind, zt_core::sync::TryRecvError::Kind::Empty);

  // A watcher of the request channel (the copy-trade server's) must see every request, so they go over it.
  auto watcher = bus.channels.strategy_req_rx.resubscribe();
  const StrategyRequest watched = price_request();
  ASSERT_TRUE(block_on((*bus.request_fn)(watched)));
  auto seen = watcher.try_recv();
  ASSERT_TRUE(seen);
  EXPECT_EQ(seen->id(), watched.id());
  auto answered = responses.try_recv();
  ASSERT_TRUE(answered);
  EXPECT_EQ(answered->id(), watched.id());
}

TEST(RequestHandler, AnIdleLiveHandlersCallerIsServedInTheCallUnlessSomethingIsOutstandingOrWatched) {
  testing::ModeGuard mode{false};
  DirectBus bus;
  const auto price_at_once = [&]() -> std::optional<double> {
    StrategyRequest request = price_request();
    auto answer = bus.request_fn->serve_at_once(request);
    if (!answer) return std::nullopt;
    return *std::get<response::GetCurrentPrice>(*answer).response;
  };
  ASSERT_TRUE(block_on((*bus.request_fn)(request::Update{new_request_id(), candle("102"), testing::kBtc})));
  EXPECT_EQ(price_at_once(), 102.0);
  StrategyRequest update = request::Update{new_request_id(), candle("103"), testing::kBtc};
  EXPECT_FALSE(bus.request_fn->serve_at_once(update)) << "the fake trader's update may wait: it is not served here";
  EXPECT_EQ(bus.trader->updates.size(), 1u);

  {
    SCOPED_TRACE("an update still being served");
    bus.trader->hold_updates = std::make_shared<zt_core::sync::Event>();
    std::optional<Result<StrategyResponse>> updated;
    auto held = zt_core::spawn("update", [&]() -> asio::awaitable<void> {
      auto updating = (*bus.request_fn)(request::Update{new_request_id(), candle("105"), testing::kBtc});
      updated = co_await std::move(updating);
    });
    ASSERT_TRUE(zt_testing::wait_until([&] { return bus.trader->updates_started == 2; }));
    EXPECT_EQ(price_at_once(), std::nullopt);
    bus.trader->hold_updates->set();
    ASSERT_TRUE(zt_testing::wait_until([&] { return held.done(); }));
    ASSERT_TRUE(updated && *updated);
    EXPECT_EQ(price_at_once(), 105.0);
  }
  {
    SCOPED_TRACE("a watcher of the request channel");
    auto watcher = bus.channels.strategy_req_rx.resubscribe();
    EXPECT_EQ(price_at_once(), std::nullopt);
  }
}

TEST(RequestHandler, ADirectServeOutlivesItsTimedOutCallerAndTheRequestsBehindItWaitInOrder) {
  testing::ModeGuard mode{false};
  DirectBus bus{200ms};
  bus.trader->hold_updates = std::make_shared<zt_core::sync::Event>();
  auto late = block_on((*bus.request_fn)(request::Update{new_request_id(), candle("105"), testing::kBtc}));
  ASSERT_FALSE(late);
  EXPECT_EQ(late.error().message(), "Timeout(200 ms) waiting for strategy response: deadline has elapsed");
  ASSERT_EQ(bus.trader->updates_started, 1);

  // Made while the update still runs: they queue for the handler and are served after it, in the order made.
  std::vector<double> prices;
  std::optional<Result<StrategyResponse>> second_update;
  auto first = zt_core::spawn("price", [&]() -> asio::awaitable<void> {
    auto asking = (*bus.request_fn)(price_request());
    auto price = co_await std::move(asking);
    if (price) prices.push_back(*std::get<response::GetCurrentPrice>(*price).response);
  });
  ASSERT_TRUE(zt_testing::wait_until([&] { return bus.channels.strategy_req_rx.try_recv().has_value(); }));
  auto second = zt_core::spawn("update", [&]() -> asio::awaitable<void> {
    // Made outside the co_await: GCC 12 destroys the converted temporaries of a co_await expression twice.
    auto updating = (*bus.request_fn)(request::Update{new_request_id(), candle("106"), testing::kBtc});
    second_update = co_await std::move(updating);
  });
  ASSERT_TRUE(zt_testing::wait_until([&] { return bus.channels.strategy_req_rx.try_recv().has_value(); }));
  EXPECT_TRUE(bus.trader->updates.empty());
  bus.trader->hold_updates->set();
  ASSERT_TRUE(zt_testing::wait_until([&] { return first.done() && second.done(); }));
  EXPECT_EQ(prices, std::vector<double>{105.0});
  ASSERT_TRUE(second_update && *second_update);
  EXPECT_EQ(bus.trader->updates.size(), 2u);
}

TEST(RequestHandler, AnswersEachRequestWithTheResponseOfItsKind) {
  testing::ModeGuard mode{false};
  auto [runtime, trader] = assemble();
  const StrategyRequestFn& request_fn = runtime.strategy_request_fn();

  auto price = block_on(request_fn(price_request()));
  ASSERT_TRUE(price);
  EXPECT_EQ(price->name(), "GetCurrentPrice");
  EXPECT_EQ(*std::get<response::GetCurrentPrice>(*price).response, 100.0);

  auto position = block_on(request_fn(request::Position{new_request_id(), testing::kBtc}));
  ASSERT_TRUE(position);
  EXPECT_EQ(*std::get<response::Position>(*position).response, trader::Position{});

  auto update = block_on(request_fn(request::UpdateBacktestPerformance{new_request_id()}));
  ASSERT_TRUE(update);
  EXPECT_EQ(update->name(), "UpdateBacktestPerformance");

  // A failed strategy operation comes back as a response with the error's text.
  const CurrencyPair unknown = CurrencyPair::make("ETH", "USDT");
  auto refused = block_on(request_fn(request::Update{new_request_id(), candle("1"), unknown}));
  ASSERT_TRUE(refused);
  EXPECT_TRUE(refused->error().has_value());
  // ... which strategy_update does not pass on.
  EXPECT_TRUE(block_on(runtime.strategy_update(candle("1"), unknown)));
  EXPECT_TRUE(block_on(runtime.strategy_update(candle("101.5"), testing::kBtc)));
  EXPECT_EQ(*std::get<response::GetCurrentPrice>(*block_on(request_fn(price_request()))).response, 101.5);
  testing::settle(std::move(runtime));
}

TEST(RequestHandler, ASlowOperationTimesOutItsCallerAndHoldsUpTheNextRequest) {
  testing::ModeGuard mode{false};
  RuntimeOptions options;
  options.strategy_response_timeout = 200ms;
  auto [runtime, trader] = assemble(options);
  trader->hold_updates = std::make_shared<zt_core::sync::Event>();

  auto late = block_on(runtime.strategy_update(candle("105"), testing::kBtc));
  ASSERT_FALSE(late);
  EXPECT_EQ(late.error().message(), "Timeout(200 ms) waiting for strategy response: deadline has elapsed");
  // The price request waits behind the update still being served.
  std::optional<Result<StrategyResponse>> price;
  auto next = zt_core::spawn("price", [&]() -> asio::awaitable<void> {
    price = co_await runtime.strategy_request_fn()(price_request());
  });
  EXPECT_TRUE(trader->updates.empty());
  trader->hold_updates->set();
  ASSERT_TRUE(zt_testing::wait_until([&] { return next.done(); }));
  EXPECT_EQ(trader->updates.size(), 1u);
  ASSERT_TRUE(price && *price);
  EXPECT_EQ(*std::get<response::GetCurrentPrice>(**price).response, 105.0);
  testing::settle(std::move(runtime));
}

TEST(RequestHandler, ABacktestServesARequestAtOnceOnlyWhenNothingAskedBeforeItIsOutstanding) {
  testing::ModeGuard mode{false};
  RuntimeOptions options;
  options.run_executor = zt_core::runtime().executor();
  auto [runtime, trader] = assemble(options);
  const StrategyRequestFn& request_fn = runtime.strategy_request_fn();
  const auto price_at_once = [&]() -> std::optional<double> {
    StrategyRequest request = price_request();
    auto answer = request_fn.serve_at_once(request);
    if (!answer) return std::nullopt;
    return *std::get<response::GetCurrentPrice>(*answer).response;
  };
  // The handler takes a moment to start waiting.
  ASSERT_TRUE(zt_testing::wait_until([&] { return price_at_once().has_value(); }));
  EXPECT_EQ(price_at_once(), 100.0);
  StrategyRequest update = request::Update{new_request_id(), candle("105"), testing::kBtc};
  EXPECT_FALSE(request_fn.serve_at_once(update)) << "the fake trader's update may wait: it goes over the bus";

  {
    SCOPED_TRACE("an update still being served");
    trader->hold_updates = std::make_shared<zt_core::sync::Event>();
    std::optional<Result<>> updated;
    auto held = zt_core::spawn("update", [&]() -> asio::awaitable<void> {
      updated = co_await runtime.strategy_update(candle("105"), testing::kBtc);
    });
    ASSERT_TRUE(zt_testing::wait_until([&] { return trader->updates_started == 1; }));
    EXPECT_EQ(price_at_once(), std::nullopt);
    trader->hold_updates->set();
    ASSERT_TRUE(zt_testing::wait_until([&] { return held.done(); }));
    ASSERT_TRUE(updated && *updated);
    ASSERT_TRUE(zt_testing::wait_until([&] { return price_at_once().has_value(); }));
    EXPECT_EQ(price_at_once(), 105.0);
  }
  {
    SCOPED_TRACE("a request made and not yet awaited");
    auto asked = request_fn(request::Update{new_request_id(), candle("107"), testing::kBtc});
    EXPECT_EQ(price_at_once(), std::nullopt);
    ASSERT_TRUE(block_on(std::move(asked)));
    ASSERT_TRUE(zt_testing::wait_until([&] { return price_at_once().has_value(); }));
    EXPECT_EQ(price_at_once(), 107.0);
  }
  testing::settle(std::move(runtime));
}

TEST(RequestHandler, SkipsWhatItMissedAndSignalsShutdownOnceWhenTheChannelCloses) {
  testing::ModeGuard mode{false};
  zt_core::log::ScopedCapture capture{"kestrelia::runtime", Level::Warn};
  auto built = testing::backtest();
  auto* trader = built.trader;
  trader->hold_updates = std::make_shared<zt_core::sync::Event>();
  auto channels = RuntimeChannels::create();
  auto [shutdown_tx, shutdown_rx] = zt_core::sync::mpsc::bounded<ShutdownSignal>(1);
  detail::spawn_request_handler(channels.strategy_req_rx.resubscribe(), std::move(built.strategy),
                                channels.strategy_resp_tx, std::move(shutdown_tx));

  (void)channels.strategy_req_tx.send(request::Update{new_request_id(), candle("1"), testing::kBtc});
  ASSERT_TRUE(zt_testing::wait_until([&] { return trader->updates_started == 1; }));
  for (int i = 0; i < 300; ++i) (void)channels.strategy_req_tx.send(price_request());
  trader->hold_updates->set();
  ASSERT_TRUE(zt_testing::wait_until([&] { return testing::logged(capture.sink(), Level::Warn, "Strategy request channel was lagged by 44"); }));

  { auto closed = std::move(channels.strategy_req_tx); }
  EXPECT_TRUE(block_on(shutdown_rx.recv()).has_value());
  EXPECT_FALSE(block_on(shutdown_rx.recv()).has_value());  // the handler ended, dropping its sender
  // Handlers of runtimes that earlier tests dropped may log the same line meanwhile: only its presence is ours.
  EXPECT_TRUE(testing::logged(capture.sink(), Level::Warn, "Strategy request channel closed, shutting down..."));
}

}  // namespace
}  // namespace kestrelia::runtime

// A Paper run on a strategy of the fake trader, fed by the fake websocket stream: closed and forming candles,
// datasource rows, a candle row without "confirm" (a closed candle), order updates without bookkeeping requests,
// and the service's error frame that ends the run.
#include <gtest/gtest.h>

#include "runtime/support.hpp"
#include "support/strategies.hpp"
#include "zt_core/runtime.hpp"
#include "zt_testing/fake_ws_server.hpp"
#include "zt_testing/support.hpp"

namespace kestrelia::runtime {
namespace {

using namespace std::chrono_literals;
using testing::Fields;
using zt_testing::WsStep;
using Level = zt_core::log::Level;

using kestrelia::testing::kCandles;
const std::string kFunding = "funding|BTCUSDT|bybit|Normalized";

LiveStrategyParams paper_params() {
  LiveStrategyParams p;
  p.candle_topics = {kCandles};
  p.datasource_topics = {kFunding};
  p.data_count = 2;
  p.active_order_interval = 1;
  p.api_key = "data-key";
  p.api_secret = "data-secret";
  return p;
}

std::string frame(const std::string& topic, std::string_view row) { return "[\"" + topic + "\"," + std::string{row} + "]"; }

Fields paper_candle(std::string start, std::string close) {
  return {{"start", std::move(start)}, {"open", close}, {"high", close}, {"low", close}, {"close", close},
          {"volume", "1"}};
}

TEST(PaperRun, FollowsTheStreamRowByRowUntilTheServiceSendsAnError) {
  testing::ModeGuard mode{false};
  zt_core::log::ScopedCapture capture{"kestrelia::runtime", Level::Debug};
  testing::FakeDataService service;
  service.add_candles(kCandles, {paper_candle("1", "99"), paper_candle("2", "100"), paper_candle("3", "101")});
  zt_testing::FakeWsServer stream;
  zt_testing::ScopedEnv ws_url{"DATASOURCE_WS_URL", stream.url()};
  stream.script_next({
      WsStep::text(frame(kCandles, R"({"start":"60000","open":"110","high":"110","low":"110","close":"110","volume":"1","confirm":"true"})")),
      WsStep::text(frame(kCandles, R"({"start":"120000","open":"111","high":"111","low":"111","close":"111","volume":"1","confirm":"false"})")),
      WsStep::text(frame(kCandles, R"({"start":"120000","open":"112","high":"112","low":"112","close":"112","volume":"1","confirm":"False"})")),
      WsStep::text(frame(kFunding, R"({"start":"130000","rate":"0.3"})")),
      WsStep::text(frame(kCandles, R"({"start":"120000","open":"113","high":"113","low":"113","close":"113","volume":"1"})")),
      WsStep::text(R"({"_error":"quota exceeded"})"),
  });

  auto trader = std::make_unique<testing::FakeTrader>(true);
  testing::FakeTrader* fake = trader.get();
  auto order_updates = trader->order_update_tx;
  fake->know(testing::kBtc, 1.0);
  auto strategy =
      zt_core::block_on(strategy::LiveStrategy::builder().params(paper_params()).trader(std::move(trader)).build());
  ASSERT_TRUE(strategy.has_value());

  testing::EventLog log;
  RuntimeHandler handler;
  handler.on_candle_closed = [&](StrategyRequestFn, std::string topic, CurrencyPair pair,
                                 RowsByTopic rows) -> asio::awaitable<Result<>> {
    log.add(fmt::format("candle {} {} [{}]", topic, pair.to_string(), testing::closes(rows.at(topic))));
    if (log.count("candle") == 1) {
      UnifiedOrderUpdate update;
      update.client_order_id = "c1";
      (void)order_updates.send(update);
    }
    co_return Result<>{};
  };
  handler.on_datasource_interval = [&](StrategyRequestFn, std::string topic,
                                       RowsByTopic rows) -> asio::awaitable<Result<>> {
    log.add(fmt::format("data {} [{}]", topic, testing::closes(rows.at(topic))));
    // Lets the order update of the first candle reach its callback before the run ends.
    for (int i = 0; i < 500 && log.count("order") == 0; ++i) (void)co_await zt_core::sleep_for(10ms);
    co_return Result<>{};
  };
  handler.on_order_update = [&](StrategyRequestFn, UnifiedOrderUpdate update) -> asio::awaitable<Result<>> {
    log.add("order " + update.client_order_id);
    co_return Result<>{};
  };
  auto runtime = zt_core::block_on([&]() -> asio::awaitable<std::optional<Runtime>> {
    RuntimeConfig config = config::Paper{paper_params()};
    auto built = co_await Runtime::assemble(std::move(config), handler, std::move(*strategy));
    if (!built) co_return std::nullopt;
    co_return std::move(*built);
  }());
  ASSERT_TRUE(runtime.has_value());

  auto outcome = zt_core::block_on(zt_core::with_timeout(10s, runtime->start()));
  ASSERT_TRUE(outcome.has_value()) << "the run did not end";
  ASSERT_FALSE(*outcome);
  EXPECT_EQ(outcome->error().message(), "[Runtime] The data service sent an error: quota exceeded");
  EXPECT_TRUE(testing::logged(capture.sink(), Level::Error, "[Runtime] The data service sent an error: quota exceeded"));

  // The forming candles (111, 112: "confirm" reads either way) only reached the trader; the candle row without
  // "confirm" is the closed candle.
  auto events = log.events();
  std::erase(events, "order c1");
  EXPECT_EQ(events, (std::vector<std::string>{"candle candles-1m-BTC/USDT-bybit BTC/USDT [101,110]",
                                              "data funding|BTCUSDT|bybit [0.3]",
                                              "candle candles-1m-BTC/USDT-bybit BTC/USDT [110,113]"}));
  // The window's latest candle reached the trader before the stream's.
  ASSERT_EQ(fake->updates.size(), 5u);
  EXPECT_EQ(fake->updates[0]->get("close"), "101");
  EXPECT_EQ(fake->updates[2]->get("close"), "111");
  EXPECT_TRUE(testing::logged(capture.sink(), Level::Debug, "Calling on datasource: funding|BTCUSDT|bybit|Normalized"));

  // Paper mode hands order updates to the callback without a bookkeeping request.
  EXPECT_EQ(log.count("order c1"), 1u);
  EXPECT_TRUE(fake->applied.empty());

  // The initial window without a start time, and one subscription to every topic.
  EXPECT_EQ(service.queries("/historical_candles_normalized"),
            (std::vector<std::string>{R"(topics=["candles-1m-BTC/USDT-bybit|Normalized"]&count=3)"}));
  ASSERT_FALSE(stream.connections().empty());
  EXPECT_EQ(stream.connections()[0].first_message(),
            R"({"api_key":"data-key","api_secret":"data-secret","topics":["candles-1m-BTC/USDT-bybit|Normalized","funding|BTCUSDT|bybit|Normalized"]})");
  EXPECT_TRUE(testing::logged(capture.sink(), Level::Info, "Starting Paper Runtime on bybit_linear..."));
  EXPECT_TRUE(testing::logged(capture.sink(), Level::Info, "[Runtime] retrieving requested 2 historical data."));
  EXPECT_TRUE(testing::logged(capture.sink(), Level::Info,
                              "[Runtime] Successfully retrieved and inserted requested data with data count."));
  testing::settle(runtime);
}

// Each start() is a run of its own: the second run of a runtime is served through its own call queue, which no stop
// of the first reaches, however late it comes (a watcher that outlived its run, say); the first run's watcher and
// heartbeat end with it; and the first run's request function, kept past its run, is refused.
TEST(PaperRun, AStopOfAnEarlierRunReachesNoLaterRun) {
  testing::ModeGuard mode{false};
  zt_core::log::ScopedCapture capture{"kestrelia::runtime", Level::Info};
  testing::FakeDataService service;
  service.add_candles(kCandles, {paper_candle("1", "99"), paper_candle("2", "100")});
  zt_testing::FakeWsServer stream;  // connected and quiet: each run goes on until it is stopped
  zt_testing::ScopedEnv ws_url{"DATASOURCE_WS_URL", stream.url()};
  auto trader = std::make_unique<testing::FakeTrader>(true);
  trader->know(testing::kBtc, 100.0);
  LiveStrategyParams params = paper_params();
  params.datasource_topics.clear();
  auto strategy = zt_core::block_on(strategy::LiveStrategy::builder().params(params).trader(std::move(trader)).build());
  ASSERT_TRUE(strategy.has_value());

  struct Runs {
    std::mutex mutex;
    std::vector<StrategyRequestFn> requests;  // each run's, as its on_init was handed it
    std::size_t count() {
      std::lock_guard lock{mutex};
      return requests.size();
    }
    StrategyRequestFn of(std::size_t run) {
      std::lock_guard lock{mutex};
      return requests.at(run);
    }
  };
  auto runs = std::make_shared<Runs>();
  RuntimeHandler handler;
  handler.on_init = [runs](StrategyRequestFn fn) -> asio::awaitable<Result<>> {
    std::lock_guard lock{runs->mutex};
    runs->requests.push_back(std::move(fn));
    co_return Result<>{};
  };
  auto runtime = zt_core::block_on([&]() -> asio::awaitable<std::optional<Runtime>> {
    RuntimeConfig config = config::Paper{params};
    auto built = co_await Runtime::assemble(std::move(config), handler, std::move(*strategy));
    if (!built) co_return std::nullopt;
    co_return std::move(*built);
  }());
  ASSERT_TRUE(runtime.has_value());
  const auto price = [](const StrategyRequestFn& requests) {
    return zt_core::block_on(requests(strategy::request::GetCurrentPrice{strategy::new_request_id(), testing::kBtc}));
  };
  const auto started = [&runtime] {
    return zt_core::spawn("run", [&runtime]() -> asio::awaitable<void> { (void)co_await runtime->start(); });
  };

  auto first = started();
  ASSERT_TRUE(zt_testing::wait_until([&] { return runs->count() == 1 && stream.connections().size() == 1; }));
  first.cancel();
  ASSERT_TRUE(zt_testing::wait_until([&] { return first.done(); }));
  EXPECT_TRUE(zt_testing::wait_until(
      [&] { return testing::count_logged(capture.sink(), "Shutting down heartbeat task...") == 1; }))
      << "the first run's watcher and heartbeat outlived it";

  auto second = started();
  ASSERT_TRUE(zt_testing::wait_until([&] { return runs->count() == 2 && stream.connections().size() == 2; }));
  // The first run's stop, fired now: it refuses the calls of its own run.
  const StrategyRequestFn::Refusal late = runs->of(0).refusal();
  late.close();
  late.refuse();
  auto served = price(runs->of(1));
  ASSERT_TRUE(served) << served.error().message();
  EXPECT_EQ(*std::get<strategy::response::GetCurrentPrice>(*served).response, 100.0);
  auto refused = price(runs->of(0));
  ASSERT_FALSE(refused);
  EXPECT_TRUE(refused.error().message().starts_with(
      "channel closed: the run has stopped, and the strategy's requests are no longer served"))
      << refused.error().message();

  second.cancel();
  ASSERT_TRUE(zt_testing::wait_until([&] { return second.done(); }));
  testing::settle(runtime);
}

}  // namespace
}  // namespace kestrelia::runtime

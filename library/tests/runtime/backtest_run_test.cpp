// Backtest runs on a strategy of the fake trader against the fake market-data service: the order and content of
// the callbacks, the request bus inside them, several passes, the data callbacks' time limit and errors, the
// trader's event streams, fetch and ordering failures, and the interrupt.
#include <gtest/gtest.h>

#include <csignal>
#include <fstream>
#include <thread>

#include "runtime/support.hpp"
#include "support/strategies.hpp"
#include "zt_core/runtime.hpp"
#include "zt_testing/support.hpp"

namespace kestrelia::runtime {
namespace {

using namespace std::chrono_literals;
using testing::Fields;
using Level = zt_core::log::Level;
namespace request = strategy::request;
namespace response = strategy::response;

using kestrelia::testing::kMinute;
using kestrelia::testing::kT0;
using kestrelia::testing::kCandles;
const std::string kFunding = "funding|BTCUSDT|bybit|Normalized";

Fields candle_at(std::int64_t start, int close) {
  const std::string price = std::to_string(close);
  return {{"start", std::to_string(start)}, {"open", price}, {"high", price}, {"low", price}, {"close", price},
          {"volume", "5"}, {"confirm", "true"}};
}

BacktestStrategyParams params() {
  BacktestStrategyParams p;
  p.candle_topics = {kCandles};
  p.datasource_topics = {kFunding};
  p.start_date = zt_core::utils::time::DateTime{std::chrono::milliseconds{kT0}};
  p.end_date = zt_core::utils::time::DateTime{std::chrono::milliseconds{kT0 + 5 * kMinute}};
  p.initial_capital = 10'000.0;
  p.data_count = 3;
  p.active_order_interval = 1;
  p.api_key = "data-key";
  p.api_secret = "data-secret";
  p.permutation_id = "p0";
  return p;
}

// Eight one-minute candles, closes 100 to 107, the first three before the backtest starts; two funding rows.
void fill(testing::FakeDataService& service) {
  std::vector<Fields> candles;
  for (int i = 0; i < 8; ++i) candles.push_back(candle_at(kT0 + (i - 3) * kMinute, 100 + i));
  service.add_candles(kCandles, candles);
  service.add_data(kFunding, {{{"start", std::to_string(kT0 + kMinute)}, {"rate", "0.1"}},
                              {{"start", std::to_string(kT0 + 2 * kMinute + 30'000)}, {"rate", "0.2"}}});
}

struct Assembled {
  std::optional<Runtime> runtime;
  testing::FakeTrader* trader = nullptr;
  // Copies of the trader's senders, to publish events during the run.
  std::optional<trader::Sender<UnifiedOrderUpdate>> order_updates;
  std::optional<trader::Sender<trader::Trade>> trades;
  std::optional<trader::Sender<trader::MarketUpdate>> market_updates;
  std::optional<trader::Sender<std::vector<trader::ActiveOrder>>> active_orders;
};

Assembled assemble(RuntimeHandler handler, RuntimeOptions options = {}, BacktestStrategyParams p = params()) {
  auto trader = std::make_unique<testing::FakeTrader>(true);
  Assembled run;
  run.trader = trader.get();
  run.order_updates = trader->order_update_tx;
  run.trades = trader->trade_tx;
  run.market_updates = trader->market_update_tx;
  run.active_orders = trader->active_orders_tx;
  trader->know(testing::kBtc, 1.0);
  trader->state_mut().available_balances.push_back({p.initial_capital, {}});
  trader->permutations.push_back(*statistics::Performance::create(p.permutation_id, std::nullopt, p.candle_topics,
                                                                  p.start_date, p.end_date, p.initial_capital));
  auto strategy = zt_core::block_on(strategy::BacktestStrategy::builder().params(p).trader(std::move(trader)).build());
  EXPECT_TRUE(strategy.has_value());
  run.runtime = zt_core::block_on([&]() -> asio::awaitable<std::optional<Runtime>> {
    RuntimeConfig config = config::Backtest{p};
    auto built = co_await Runtime::assemble(std::move(config), std::move(handler), std::move(*strategy), options);
    EXPECT_TRUE(built.has_value()) << built.error().message();
    if (!built) co_return std::nullopt;
    co_return std::move(*built);
  }());
  return run;
}

asio::awaitable<double> current_price(StrategyRequestFn request_fn) {
  StrategyRequest price = request::GetCurrentPrice{strategy::new_request_id(), testing::kBtc};
  auto answer = co_await request_fn(std::move(price));
  if (!answer) co_return -1.0;
  auto& value = std::get<response::GetCurrentPrice>(*answer).response;
  co_return value ? *value : -2.0;
}

// Records every data callback and the price the strategy holds at that moment; asks for one more permutation at
// the end of the first pass.
RuntimeHandler recording(testing::EventLog& log) {
  RuntimeHandler handler;
  handler.on_init = [&log](StrategyRequestFn) -> asio::awaitable<Result<>> {
    log.add("init");
    co_return Result<>{};
  };
  handler.on_candle_closed = [&log](StrategyRequestFn fn, std::string topic, CurrencyPair pair,
                                    RowsByTopic rows) -> asio::awaitable<Result<>> {
    const double price = co_await current_price(fn);
    log.add(fmt::format("candle {} {} [{}] price {}", topic, pair.to_string(), testing::closes(rows.at(topic)), price));
    co_return Result<>{};
  };
  handler.on_datasource_interval = [&log](StrategyRequestFn, std::string topic,
                                          RowsByTopic rows) -> asio::awaitable<Result<>> {
    log.add(fmt::format("data {} [{}] entries {}", topic, testing::closes(rows.at(topic)), rows.size()));
    co_return Result<>{};
  };
  handler.on_backtest_complete = [&log](StrategyRequestFn fn) -> asio::awaitable<Result<>> {
    log.add("complete");
    if (log.count("complete") == 1) {
      StrategyRequest next = request::ContinuePermutation{strategy::new_request_id(), "p1", std::nullopt};
      auto answer = co_await fn(std::move(next));
      if (!answer || answer->error()) co_return fail("ContinuePermutation failed");
    }
    co_return Result<>{};
  };
  return handler;
}

// Under either reading of the service's anchor: the initial window is asked for one candle more and keeps those
// closed by the start date.
TEST(BacktestRun, ReplaysTheHistoryInTimeOrderOncePerPermutation) {
  for (const testing::Anchor anchor : {testing::Anchor::ClosedBy, testing::Anchor::StartedBy}) {
    SCOPED_TRACE(anchor == testing::Anchor::ClosedBy ? "anchored at the latest candle closed by the start"
                                                     : "anchored at the latest candle started by the start");
    testing::ModeGuard mode{false};
    testing::ScopedWorkingDirectory directory;
    zt_core::log::ScopedCapture capture{"kestrelia::runtime", Level::Info};
    testing::FakeDataService service{anchor};
    fill(service);
    testing::EventLog log;
    auto run = assemble(recording(log));

    auto outcome = zt_core::block_on(run.runtime->start());
    ASSERT_TRUE(outcome) << outcome.error().message();

    const std::string c = "candle candles-1m-BTC/USDT-bybit BTC/USDT ";
    const std::string d = "data funding|BTCUSDT|bybit ";
    // A candle comes when it closes, a funding row at its own time: the row of minute 1 follows the candle that
    // closes then (the one of minute 0), the row of minute 2.5 the candle of minute 1.
    const std::vector<std::string> pass = {
        c + "[101,102,103] price 103", d + "[0.1] entries 1",        c + "[102,103,104] price 104",
        d + "[0.1,0.2] entries 1",    c + "[103,104,105] price 105", c + "[104,105,106] price 106",
        c + "[105,106,107] price 107", "complete"};
    // Every pass starts from the window before the period: the second hands its callbacks the same rows, never
    // the rows the first ended with (the period's last candles ahead of its first, or a funding row to come).
    std::vector<std::string> expected{"init"};
    expected.insert(expected.end(), pass.begin(), pass.end());
    expected.insert(expected.end(), pass.begin(), pass.end());
    EXPECT_EQ(log.events(), expected);

    // One initial window at the start date (data_count and one more), one fetch per topic anchored at the end
    // date: the 5 candles that close in the period and one more.
    EXPECT_EQ(service.queries("/historical_candles_normalized"),
              (std::vector<std::string>{
                  R"(topics=["candles-1m-BTC/USDT-bybit|Normalized"]&count=4&start=1700000000000)",
                  R"(topics=["candles-1m-BTC/USDT-bybit|Normalized"]&count=6&start=1700000300000)"}));
    EXPECT_EQ(service.queries("/historical_data_normalized"),
              (std::vector<std::string>{R"(topics=["funding|BTCUSDT|bybit|Normalized"])"}));
    EXPECT_EQ(run.trader->updates.size(), 10u);  // candle rows only

    // Written once, after the last pass, with both permutations.
    std::ifstream file{"performance.json"};
    ASSERT_TRUE(file.good());
    const std::string written{std::istreambuf_iterator<char>{file}, {}};
    EXPECT_NE(written.find(R"("p0")"), std::string::npos) << written;
    EXPECT_NE(written.find(R"("p1")"), std::string::npos) << written;

    for (const char* line : {"Starting Backtest Runtime on bybit_linear...",
                             "[Runtime] Inserted retrieved requested data count",
                             "Retrieving for \"candles-1m-BTC/USDT-bybit|Normalized\"",
                             "[Runtime] Successfully retrieved backtest data", "[HEARTBEAT] Runtime is alive",
                             "Spawned an async task for handling strategy requests"})
      EXPECT_TRUE(testing::logged(capture.sink(), Level::Info, line)) << line;
    EXPECT_TRUE(capture.sink().contains(
        R"([Runtime] Processed backtest data: [("candles-1m-BTC/USDT-bybit|Normalized", {"close": "103", )"));
    EXPECT_FALSE(capture.sink().contains("Shutting down runtime..."));
    testing::settle(run.runtime);
  }
}

// The service answers a candle request with the candles closed by the end date, whatever the start date, and a
// data request with its whole series: the replay keeps what lies in the period and says what it is missing.
TEST(BacktestRun, ReplaysOnlyThePeriodAskedForAndWarnsWhenTheDataCoversLess) {
  struct Case {
    std::string_view name;
    std::int64_t from_minute, to_minute;  // the backtest period, in minutes after kT0
    std::vector<std::string> replayed;    // the last row of each callback of the first pass
    std::vector<std::string> warnings;
  };
  const std::string candles = "\"candles-1m-BTC/USDT-bybit|Normalized\"";
  const std::string funding = "\"funding|BTCUSDT|bybit|Normalized\"";
  const Case cases[] = {
      {"the period the service holds: nothing dropped but the data row after the end",
       0, 5, {"c103", "d0.1", "c104", "d0.2", "c105", "c106", "c107"}, {}},
      {"a period that begins inside the data and ends after it",
       2, 10, {"d0.2", "c105", "c106", "c107", "d0.3"},
       {"[Runtime] The backtest data for " + candles +
        " covers 2023-11-14T22:15:20Z to 2023-11-14T22:18:20Z only, less than the period 2023-11-14T22:15:20Z to "
        "2023-11-14T22:23:20Z"}},
      {"a period after all the data",
       10, 20, {},
       {"[Runtime] No backtest data for " + candles +
            " in the period 2023-11-14T22:23:20Z to 2023-11-14T22:33:20Z: the market-data service returned 8 rows "
            "from 2023-11-14T22:10:20Z to 2023-11-14T22:17:20Z, all outside it",
        "[Runtime] No backtest data for " + funding +
            " in the period 2023-11-14T22:23:20Z to 2023-11-14T22:33:20Z: the market-data service returned 3 rows "
            "from 2023-11-14T22:14:20Z to 2023-11-14T22:19:20Z, all outside it"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    testing::ModeGuard mode{false};
    testing::ScopedWorkingDirectory directory;
    zt_core::log::ScopedCapture capture{"kestrelia::runtime", Level::Warn};
    testing::FakeDataService service;
    fill(service);
    service.add_data(kFunding, {{{"start", std::to_string(kT0 + kMinute)}, {"rate", "0.1"}},
                                {{"start", std::to_string(kT0 + 2 * kMinute + 30'000)}, {"rate", "0.2"}},
                                {{"start", std::to_string(kT0 + 6 * kMinute)}, {"rate", "0.3"}}});
    auto p = params();
    p.start_date = zt_core::utils::time::DateTime{std::chrono::milliseconds{kT0 + c.from_minute * kMinute}};
    p.end_date = zt_core::utils::time::DateTime{std::chrono::milliseconds{kT0 + c.to_minute * kMinute}};
    std::mutex mutex;
    std::vector<std::string> replayed;
    bool first_pass = true;
    RuntimeHandler handler;
    handler.on_candle_closed = [&](StrategyRequestFn, std::string topic, CurrencyPair,
                                   RowsByTopic rows) -> asio::awaitable<Result<>> {
      std::lock_guard lock{mutex};
      if (first_pass) replayed.push_back("c" + std::string{rows.at(topic).back()->get("close").value_or("?")});
      co_return Result<>{};
    };
    handler.on_datasource_interval = [&](StrategyRequestFn, std::string topic,
                                         RowsByTopic rows) -> asio::awaitable<Result<>> {
      std::lock_guard lock{mutex};
      if (first_pass) replayed.push_back("d" + std::string{rows.at(topic).back()->get("rate").value_or("?")});
      co_return Result<>{};
    };
    handler.on_backtest_complete = [&](StrategyRequestFn) -> asio::awaitable<Result<>> {
      std::lock_guard lock{mutex};
      first_pass = false;
      co_return Result<>{};
    };
    auto run = assemble(handler, {}, p);

    auto outcome = zt_core::block_on(run.runtime->start());
    ASSERT_TRUE(outcome) << outcome.error().message();
    EXPECT_EQ(replayed, c.replayed);
    std::vector<std::string> warnings;
    for (const auto& record : capture.sink().records())
      if (record.level == Level::Warn && record.text().starts_with("[Runtime]")) warnings.push_back(record.text());
    EXPECT_EQ(warnings, c.warnings);
    testing::settle(run.runtime);
  }
}

TEST(BacktestRun, TheProcessedDataLineIsCutToItsBoundWithTheRowCount) {
  testing::ModeGuard mode{false};
  testing::ScopedWorkingDirectory directory;
  zt_core::log::ScopedCapture capture{"kestrelia::runtime", Level::Info};
  testing::FakeDataService service;
  constexpr int kRows = 400;
  std::vector<Fields> candles;
  for (int i = 0; i < kRows; ++i) candles.push_back(candle_at(kT0 + i * kMinute, 100 + i % 7));
  service.add_candles(kCandles, candles);
  auto p = params();
  p.datasource_topics.clear();
  p.end_date = zt_core::utils::time::DateTime{std::chrono::milliseconds{kT0 + kRows * kMinute}};
  auto run = assemble(RuntimeHandler{}, {}, p);

  auto outcome = zt_core::block_on(run.runtime->start());
  ASSERT_TRUE(outcome) << outcome.error().message();
  const std::string prefix = "[Runtime] Processed backtest data: ";
  std::vector<std::string> lines;
  for (const auto& record : capture.sink().records())
    if (record.text().starts_with(prefix)) lines.push_back(record.text());
  ASSERT_EQ(lines.size(), 1u);
  const std::string note = "... (400 rows, cut to the first 1500 characters)";
  EXPECT_EQ(lines[0].size(), prefix.size() + 1500 + note.size());
  EXPECT_TRUE(lines[0].ends_with(note)) << lines[0].substr(lines[0].size() - 80);
  EXPECT_TRUE(lines[0].starts_with(prefix + R"([("candles-1m-BTC/USDT-bybit|Normalized", {"close": "100", )"));
  testing::settle(run.runtime);
}

TEST(BacktestRun, DataCallbacksAreTimeLimitedAndTheirErrorsLoggedOnce) {
  testing::ModeGuard mode{false};
  testing::ScopedWorkingDirectory directory;
  zt_core::log::ScopedCapture capture{"kestrelia::runtime", Level::Warn};
  testing::FakeDataService service;
  fill(service);
  RuntimeHandler handler;
  std::atomic<int> candles{0};
  handler.on_candle_closed = [&](StrategyRequestFn, std::string, CurrencyPair, RowsByTopic) -> asio::awaitable<Result<>> {
    ++candles;
    co_return fail("no signal");
  };
  // The call itself takes longer than the limit (a callback that runs its first step at once), and what it leaves
  // to await would fit in one: the limit counts from before the call, so this is late too.
  handler.on_datasource_interval = [](StrategyRequestFn, std::string, RowsByTopic) -> asio::awaitable<Result<>> {
    std::this_thread::sleep_for(60ms);
    return []() -> asio::awaitable<Result<>> {
      (void)co_await zt_core::sleep_for(30ms);
      co_return Result<>{};
    }();
  };
  RuntimeOptions options;
  options.callback_timeout = 50ms;
  auto run = assemble(handler, options);

  auto outcome = zt_core::block_on(run.runtime->start());
  ASSERT_TRUE(outcome) << outcome.error().message();
  EXPECT_EQ(candles, 5);
  EXPECT_EQ(testing::count_logged(capture.sink(), "`on_candle_closed` failed: no signal"), 1u);
  EXPECT_EQ(testing::count_logged(capture.sink(), "datasource interval callback timed out!"), 2u);
  testing::settle(run.runtime);
}

TEST(BacktestRun, FetchAndOrderingFailuresEndTheRunBeforeAnyRowIsReplayedAndLeaveAnEmptyFile) {
  struct Case {
    std::string candle_reply;  // empty: the real series
    std::vector<Fields> funding;
    std::string message;
  };
  const Case cases[] = {
      {R"({"_error":"quota exceeded"})", {}, "Failed to retrieve historical data: "},
      {R"({"candles-1m-ETH/USDT-bybit|Normalized":[]})", {},
       R"(Failed to retrieve historical data: the data service's answer for "candles-1m-BTC/USDT-bybit|Normalized" )"
       R"(holds no rows for it (it holds "candles-1m-ETH/USDT-bybit|Normalized"))"},
      {"{}", {}, R"(Failed to retrieve historical data: the data service's answer for )"
                 R"("candles-1m-BTC/USDT-bybit|Normalized" holds no rows for it (it holds no topic))"},
      // A success that does not read names the service and the topic, not only where the reader stopped.
      {"<html>Welcome</html>", {}, R"(Failed to retrieve historical data: The data service's answer for )"
                                   R"("candles-1m-BTC/USDT-bybit|Normalized" does not read as rows by topic: )"},
      {"", {{{"rate", "1"}}}, "Start time not present in data."},
      {"", {{{"start", "17e11"}, {"rate", "1"}}}, "Received NaN time in data"},
      {"", {{{"start", "-1"}, {"rate", "1"}}}, "Received NaN time in data"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.message);
    testing::ModeGuard mode{false};
    testing::ScopedWorkingDirectory directory;
    testing::FakeDataService service;
    fill(service);
    if (!c.funding.empty()) service.add_data(kFunding, c.funding);
    testing::EventLog log;
    auto run = assemble(recording(log));
    // The initial window still loads; the history fetch gets the reply under test.
    if (!c.candle_reply.empty()) service.override_reply("/historical_candles_normalized", c.candle_reply, 1);
    auto outcome = zt_core::block_on(run.runtime->start());
    ASSERT_FALSE(outcome);
    EXPECT_EQ(outcome.error().message().substr(0, c.message.size()), c.message);
    EXPECT_EQ(log.count("candle"), 0u);
    // No pass ran: the file says so, rather than an older run's file standing in for this one's.
    std::ifstream file{"performance.json"};
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>{file}, {}), "[]");
    testing::settle(run.runtime);
  }
}

TEST(BacktestRun, AnEndDateBeforeTheStartDateFailsBeforeAnythingIsFetched) {
  testing::ModeGuard mode{false};
  testing::FakeDataService service;
  fill(service);
  auto p = params();
  std::swap(p.start_date, p.end_date);
  testing::EventLog log;
  auto run = assemble(recording(log), {}, p);
  auto outcome = zt_core::block_on(run.runtime->start());
  ASSERT_FALSE(outcome);
  EXPECT_EQ(outcome.error().message(),
            "The backtest ends before it starts: end_date 2023-11-14T22:13:20Z is earlier than start_date "
            "2023-11-14T22:18:20Z");
  EXPECT_EQ(service.server().request_count(), 0u);
  EXPECT_TRUE(log.events().empty());
  testing::settle(run.runtime);
}

TEST(BacktestRun, TraderEventsReachTheirCallbacks) {
  testing::ModeGuard mode{false};
  testing::ScopedWorkingDirectory directory;
  zt_core::log::ScopedCapture capture{"kestrelia::runtime", Level::Info};
  testing::FakeDataService service;
  fill(service);
  testing::EventLog log;
  Assembled run;
  RuntimeHandler handler;
  handler.on_order_update = [&log](StrategyRequestFn, UnifiedOrderUpdate update) -> asio::awaitable<Result<>> {
    log.add("order " + update.client_order_id);
    co_return Result<>{};
  };
  handler.on_trade = [&log](StrategyRequestFn, trader::Trade trade) -> asio::awaitable<Result<>> {
    log.add(fmt::format("trade {}", trade.quantity));
    co_return Result<>{};
  };
  handler.on_market_update = [&log](StrategyRequestFn, trader::ValueWithTime<double> equity,
                                    trader::ValueWithTime<double> available) -> asio::awaitable<Result<>> {
    log.add(fmt::format("market {} {}", equity.value, available.value));
    co_return Result<>{};
  };
  handler.on_active_order_interval = [&log](StrategyRequestFn,
                                            std::vector<trader::ActiveOrder> orders) -> asio::awaitable<Result<>> {
    log.add(fmt::format("active {}", orders.size()));
    co_return Result<>{};
  };
  handler.on_candle_closed = [&](StrategyRequestFn, std::string, CurrencyPair, RowsByTopic) -> asio::awaitable<Result<>> {
    if (log.count("published") == 0) {
      UnifiedOrderUpdate update;
      update.client_order_id = "c1";
      (void)run.order_updates->send(update);
      (void)run.trades->send(trader::Trade{.quantity = 2.0});
      (void)run.market_updates->send({{10'000.0, {}}, {9'000.0, {}}});
      (void)run.active_orders->send({trader::ActiveOrder{}});
      log.add("published");
      auto again = co_await run.runtime->start();
      log.add(again ? "started twice" : again.error().message());
    }
    co_return Result<>{};
  };
  // The run ends with the replay: let the consumers catch up first.
  handler.on_backtest_complete = [&log](StrategyRequestFn) -> asio::awaitable<Result<>> {
    for (int i = 0; i < 500 && log.events().size() < 6; ++i) (void)co_await zt_core::sleep_for(10ms);
    co_return Result<>{};
  };
  run = assemble(handler);

  auto outcome = zt_core::block_on(run.runtime->start());
  ASSERT_TRUE(outcome) << outcome.error().message();
  EXPECT_EQ(log.count("order c1"), 1u);
  EXPECT_EQ(log.count("trade 2"), 1u);
  EXPECT_EQ(log.count("market 10000 9000"), 1u);
  EXPECT_EQ(log.count("active 1"), 1u);
  EXPECT_EQ(log.count("Runtime.start() is already running"), 1u);
  EXPECT_TRUE(capture.sink().contains("Received order update: UnifiedOrderUpdate {"));
  EXPECT_TRUE(capture.sink().contains("Received trade Trade { quantity: 2.0,"));
  EXPECT_TRUE(capture.sink().contains("Received market update: ValueWithTime { value: 10000.0,"));
  EXPECT_TRUE(capture.sink().contains("Received active orders: [ActiveOrder {"));
  testing::settle(run.runtime);
}

// The replay hands a row's order updates and trades on before the next row, in the order they were published,
// whatever the callbacks publish meanwhile: a run of many rows never holds more than one row's events, though
// it publishes far more than the fake trader's channels keep (sixteen).
TEST(BacktestRun, EachRowsTraderEventsReachTheirCallbacksBeforeTheNextRow) {
  testing::ModeGuard mode{false};
  testing::ScopedWorkingDirectory directory;
  testing::FakeDataService service;
  constexpr int kRows = 40;
  std::vector<Fields> candles;
  for (int i = -3; i < kRows; ++i) candles.push_back(candle_at(kT0 + i * kMinute, 100 + i));
  service.add_candles(kCandles, candles);
  auto p = params();
  p.datasource_topics.clear();
  p.end_date = zt_core::utils::time::DateTime{std::chrono::milliseconds{kT0 + kRows * kMinute}};
  testing::EventLog log;
  Assembled run;
  auto update = [](std::string id) {
    UnifiedOrderUpdate published;
    published.client_order_id = std::move(id);
    return published;
  };
  RuntimeHandler handler;
  handler.on_candle_closed = [&](StrategyRequestFn, std::string, CurrencyPair, RowsByTopic) -> asio::awaitable<Result<>> {
    const std::size_t candle = log.count("candle") + 1;
    log.add(fmt::format("candle {}", candle));
    (void)run.order_updates->send(update(fmt::format("placed {}", candle)));
    (void)run.trades->send(trader::Trade{.quantity = double(candle)});
    (void)run.order_updates->send(update(fmt::format("filled {}", candle)));
    co_return Result<>{};
  };
  handler.on_order_update = [&](StrategyRequestFn, UnifiedOrderUpdate update) -> asio::awaitable<Result<>> {
    log.add(update.client_order_id);
    co_return Result<>{};
  };
  // What a callback of an event publishes reaches its callback in the same hand-over.
  handler.on_trade = [&](StrategyRequestFn, trader::Trade trade) -> asio::awaitable<Result<>> {
    log.add(fmt::format("trade {}", trade.quantity));
    if (trade.quantity == 1.0) (void)run.order_updates->send(update("reacted"));
    co_return Result<>{};
  };
  handler.on_backtest_complete = [&](StrategyRequestFn) -> asio::awaitable<Result<>> {
    log.add("complete");
    (void)run.trades->send(trader::Trade{.quantity = -1.0});
    co_return Result<>{};
  };
  run = assemble(handler, {}, p);

  auto outcome = zt_core::block_on(run.runtime->start());
  ASSERT_TRUE(outcome) << outcome.error().message();
  std::vector<std::string> expected;
  for (int candle = 1; candle <= kRows; ++candle) {
    for (std::string event : {"candle {}", "placed {}", "trade {}", "filled {}"})
      expected.push_back(fmt::format(fmt::runtime(event), candle));
    if (candle == 1) expected.push_back("reacted");  // published after the fill's report, during the trade's callback
  }
  expected.insert(expected.end(), {"complete", "trade -1"});
  EXPECT_EQ(log.events(), expected);
  testing::settle(run.runtime);
}

TEST(BacktestRun, AStepThatPublishesMoreThanAChannelKeepsEndsTheRun) {
  testing::ModeGuard mode{false};
  testing::ScopedWorkingDirectory directory;
  zt_core::log::ScopedCapture capture{"kestrelia::runtime", Level::Error};
  testing::FakeDataService service;
  fill(service);
  testing::EventLog log;
  Assembled run;
  RuntimeHandler handler;
  handler.on_trade = [&log](StrategyRequestFn, trader::Trade) -> asio::awaitable<Result<>> {
    log.add("trade");
    co_return Result<>{};
  };
  handler.on_candle_closed = [&](StrategyRequestFn, std::string, CurrencyPair, RowsByTopic) -> asio::awaitable<Result<>> {
    // Forty trades at once, where the fake trader's channel keeps sixteen.
    for (int i = 1; i <= 40; ++i) (void)run.trades->send(trader::Trade{.quantity = double(i)});
    log.add("published");
    co_return Result<>{};
  };
  run = assemble(handler);

  auto outcome = zt_core::block_on(run.runtime->start());
  ASSERT_FALSE(outcome);
  EXPECT_EQ(outcome.error().message(),
            "Channel for trades from exchange has been closed unexpectedly: channel lagged by 24");
  EXPECT_TRUE(testing::logged(capture.sink(), Level::Error, outcome.error().message()));
  EXPECT_EQ(log.events(), (std::vector<std::string>{"published"}));
  testing::settle(run.runtime);
}

// The previous SIGINT disposition, restored at the end; counts what reaches it through the chain.
std::atomic<int> g_previous_handler_calls{0};
extern "C" void count_interrupt(int) { ++g_previous_handler_calls; }

// SIGINT handed to a handler of the program's (`handler`) for the life of the object.
class ProgramsSigint {
 public:
  explicit ProgramsSigint(void (*handler)(int)) {
    struct sigaction counting {};
    counting.sa_handler = handler;
    sigemptyset(&counting.sa_mask);
    installed_ = ::sigaction(SIGINT, &counting, &previous_) == 0;
  }
  ~ProgramsSigint() { ::sigaction(SIGINT, &previous_, nullptr); }
  ProgramsSigint(const ProgramsSigint&) = delete;
  ProgramsSigint& operator=(const ProgramsSigint&) = delete;
  bool installed() const noexcept { return installed_; }

 private:
  struct sigaction previous_ {};
  bool installed_ = false;
};

// Two Ctrl-Cs during on_init, the second once the watcher has taken the first: the run stops before it fetches, and
// the program's handler hears both, or, where the run keeps its stop's Ctrl-C (a host whose own handler would stop
// the run a second way), only the second.
void ctrl_c_twice_during_on_init(StopInterrupt first) {
  testing::ModeGuard mode{false};
  zt_core::log::ScopedCapture capture{"kestrelia::runtime", Level::Info};
  g_previous_handler_calls = 0;
  std::optional<ProgramsSigint> programs{std::in_place, &count_interrupt};
  ASSERT_TRUE(programs->installed());
  const int heard = first == StopInterrupt::KeptByRun ? 1 : 2;
  testing::FakeDataService service;
  fill(service);
  testing::EventLog log;
  testing::CtrlC ctrl_c;
  RuntimeHandler handler = recording(log);
  // Each Ctrl-C is waited for where its handler runs, on the thread that takes it: a wait the stop could cut
  // short (on_init's own, which the stop cancels) would let the second land after the run had given SIGINT back.
  handler.on_init = [&ctrl_c, heard](StrategyRequestFn) -> asio::awaitable<Result<>> {
    const auto counted = interrupts_received();
    ctrl_c.send();
    for (int i = 0; i < 5000 && interrupts_received() == counted; ++i) std::this_thread::sleep_for(1ms);
    ctrl_c.send();
    for (int i = 0; i < 5000 && g_previous_handler_calls < heard; ++i) std::this_thread::sleep_for(1ms);
    co_return Result<>{};
  };
  auto run = assemble(handler);

  auto outcome = zt_core::block_on(run.runtime->start(RunStop{first}));
  programs.reset();
  ASSERT_TRUE(outcome) << outcome.error().message();
  EXPECT_EQ(g_previous_handler_calls, heard);
  EXPECT_EQ(log.count("candle"), 0u);
  EXPECT_EQ(service.queries("/historical_candles_normalized").size(), 0u);  // not even the initial window
  EXPECT_TRUE(testing::logged(capture.sink(), Level::Warn, "Received SIGINT, shutting down..."));
  EXPECT_TRUE(testing::logged(capture.sink(), Level::Info, "Shutting down runtime..."));
  EXPECT_TRUE(zt_testing::wait_until(
      [&] { return testing::logged(capture.sink(), Level::Info, "Shutting down heartbeat task..."); }));
  testing::settle(run.runtime);
}

TEST(BacktestRun, AnInterruptDuringOnInitStopsTheRunBeforeItFetchesAndReachesThePreviousHandler) {
  ctrl_c_twice_during_on_init(StopInterrupt::PassedOn);
}

// Before, each Ctrl-C reached the program's handler, and asyncio.run cancelled the task awaiting start() for the one
// that stopped the run, which the binding had then to tell from the program's own cancellations.
TEST(BacktestRun, AStopsCtrlCKeptByTheRunReachesThePreviousHandlerFromTheSecondOn) {
  ctrl_c_twice_during_on_init(StopInterrupt::KeptByRun);
}

// What start() returned, handed to the test's thread once `ended` is set.
struct Outcome {
  Result<> result;
  std::atomic<bool> ended{false};
};

// start() awaited as a caller that may give up awaits it, reading its cancellation itself.
asio::awaitable<void> start_into(const Runtime* runtime, std::shared_ptr<Outcome> outcome) {
  co_await asio::this_coro::throw_if_cancelled(false);
  outcome->result = co_await runtime->start();
  outcome->ended.store(true);
}

// Holds the strategy's turn as a live run's end does (its trader ends its streams under it) until the trader lets
// it go, then emits `cancel` in the same step that hands the turn on, before its next holder is resumed with it.
asio::awaitable<void> hold_turn_then_cancel(StrategyRequestFn door, std::shared_ptr<asio::cancellation_signal> cancel) {
  co_await door.end_trader_streams();
  cancel->emit(asio::cancellation_type::all);
}

// A caller's cancellation that lands while start() waits for the strategy's turn, and before start() is resumed
// with the turn it is then given, is the run's stop: the run fetches and calls back nothing, it is closed (its
// handler joined) before start() returns, and the next start() runs in full.
TEST(BacktestRun, ACancellationLandingAsStartIsGivenItsTurnStopsTheRunAndClosesIt) {
  testing::ModeGuard mode{false};
  testing::ScopedWorkingDirectory directory;
  testing::FakeDataService service;
  fill(service);
  testing::EventLog log;
  auto run = assemble(recording(log));
  const Runtime& runtime = *run.runtime;
  const std::size_t idle = background_tasks();
  run.trader->hold_end_streams = std::make_shared<zt_core::sync::Event>();
  const auto strand = asio::make_strand(zt_core::runtime().executor());
  auto cancel = std::make_shared<asio::cancellation_signal>();
  auto holder = zt_core::spawn(hold_turn_then_cancel(runtime.strategy_request_fn(), cancel), "turn-holder", strand);
  ASSERT_TRUE(zt_testing::wait_until([&] { return run.trader->end_streams_started == 1; }));

  auto outcome = std::make_shared<Outcome>();
  zt_core::spawn_detached(start_into(&runtime, outcome), "start", strand, cancel);
  // start() refuses the runtime's own calls and, in that same step on the strand, waits for the turn: the turn is
  // handed on only after it.
  ASSERT_TRUE(zt_testing::wait_until([&] { return runtime.strategy_request_fn().stopped(); }));
  run.trader->hold_end_streams->set();
  ASSERT_TRUE(zt_testing::wait_until([&] { return outcome->ended.load(); }));
  EXPECT_EQ(log.count("init"), 0u);
  EXPECT_EQ(log.count("candle"), 0u);
  EXPECT_EQ(service.queries("/historical_candles_normalized").size(), 0u);
  EXPECT_TRUE(zt_testing::wait_until([&] { return background_tasks() == idle; }));
  EXPECT_TRUE(zt_testing::wait_until([&] { return holder.done(); }));

  auto next = zt_core::block_on(runtime.start());
  ASSERT_TRUE(next) << next.error().message();
  EXPECT_EQ(log.count("complete"), 2u);
  EXPECT_EQ(log.count("candle"), 2 * 5u);
  testing::settle(run.runtime);
}

// The host's stop (the Python binding's, as its caller's task is cancelled) is heard by the step that comes next,
// whenever it is sent: one sent in a callback lets no callback after it begin, and one sent before start() has
// opened its run is the run's as it opens, before on_init and the initial window.
TEST(BacktestRun, AHostsStopIsTheRunsFromTheMomentItIsSent) {
  for (const bool before_start : {false, true}) {
    SCOPED_TRACE(before_start ? "sent before start()" : "sent in the first candle's callback");
    testing::ModeGuard mode{false};
    testing::FakeDataService service;
    fill(service);
    testing::EventLog log;
    RunStop stop;
    RuntimeHandler handler = recording(log);
    handler.on_candle_closed = [&log, stop](StrategyRequestFn, std::string, CurrencyPair,
                                            RowsByTopic) -> asio::awaitable<Result<>> {
      log.add("candle");
      stop.send();
      co_return Result<>{};
    };
    if (before_start) stop.send();
    auto run = assemble(handler);

    auto outcome = zt_core::block_on(run.runtime->start(stop));
    ASSERT_TRUE(outcome) << outcome.error().message();
    EXPECT_EQ(log.count("init"), before_start ? 0u : 1u);
    EXPECT_EQ(log.count("candle"), before_start ? 0u : 1u);
    EXPECT_EQ(log.count("data"), 0u);
    EXPECT_EQ(log.count("complete"), 0u);
    EXPECT_EQ(service.queries("/historical_candles_normalized").empty(), before_start);
    EXPECT_TRUE(stop.stopped());
    testing::settle(run.runtime);
  }
}

}  // namespace
}  // namespace kestrelia::runtime

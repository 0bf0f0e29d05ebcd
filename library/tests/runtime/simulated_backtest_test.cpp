// Whole backtests on the simulated trader, against the fake market-data service and the fake Bybit instrument
// list: rows it cannot trade on, a repeated candle, a result it cannot write, a run a callback's error ends,
// exits reached in their entry's own candle, and the markets of every exchange.
#include <gtest/gtest.h>

#include <csignal>
#include <fstream>
#include <functional>

#include "kestrelia/trader/order_pool.hpp"
#include "runtime/support.hpp"
#include "support/strategies.hpp"
#include "zt_core/runtime.hpp"
#include "zt_core/text/debug.hpp"
#include "zt_testing/env.hpp"
#include "zt_testing/support.hpp"

namespace kestrelia::runtime {
namespace {
namespace simulated_backtest {

using testing::Fields;
using Level = zt_core::log::Level;
using zt_core::domain::exchanges::entities::Exchange;
using zt_core::domain::exchanges::entities::OrderSide;
namespace request = strategy::request;
using strategy::OrderParams;

using kestrelia::testing::kCandles;
using kestrelia::testing::kMinute;
using kestrelia::testing::kT0;
const CurrencyPair kBtc = CurrencyPair::make("BTC", "USDT");

// Bybit's public instrument list, which the simulated trader loads whatever exchange a run names.
class FakeBybit {
 public:
  FakeBybit() : endpoints_{"api.bybit.com=" + server_.base_url()} {
    server_.route("GET", "/v5/market/instruments-info", [](const zt_testing::RecordedRequest&) {
      return zt_testing::FakeReply::json(
          zt_testing::load_fixture("library", "runtime", "http_get_market_instruments_info_linear.json"));
    });
  }

 private:
  zt_testing::FakeHttpServer server_;
  zt_testing::ScopedEndpoints endpoints_;
};

// A candle of minute `minute` of the run (0 is the first of the period).
Fields ohlc(int minute, std::string_view open, std::string_view high, std::string_view low, std::string_view close) {
  return {{"start", std::to_string(kT0 + minute * kMinute)},
          {"open", std::string{open}},
          {"high", std::string{high}},
          {"low", std::string{low}},
          {"close", std::string{close}},
          {"volume", "50"},
          {"confirm", "true"}};
}
Fields with_volume(Fields row, std::string_view volume) {
  for (auto& [name, value] : row)
    if (name == "volume") value = volume;
  return row;
}
Fields flat(int minute, int price) {
  const std::string text = std::to_string(price);
  return ohlc(minute, text, text, text, text);
}

// The calm series the cases change: a candle before the period, then minutes 0 to 3 at 100 to 103.
std::vector<Fields> calm() { return {flat(-1, 99), flat(0, 100), flat(1, 101), flat(2, 102), flat(3, 103)}; }

struct Scenario {
  std::vector<Fields> candles = calm();
  int minutes = 4;  // the period's length
  Exchange exchange = Exchange::BybitLinear;
  std::uint16_t data_count = 2;
  // Placed in the callback of the period's first candle.
  std::optional<StrategyRequest> order = std::nullopt;
  bool two_passes = false;
  // Replaces on_backtest_complete's outcome on the pass it names (1 or 2).
  int failing_pass = 0;
  // Interrupts the run (SIGINT) in the first candle of the pass it names, and waits there to be stopped.
  int interrupted_pass = 0;
};

struct Outcome {
  Result<> result;
  std::vector<std::string> log;  // "candle <closes of the window>", "trade <side> <quantity> @<price> m<minute>"
};

Outcome run(const Scenario& s) {
  testing::ModeGuard mode{false};
  testing::FakeDataService service;
  FakeBybit bybit;
  service.add_candles(kCandles, s.candles);
  BacktestStrategyParams p;
  p.candle_topics = {kCandles};
  p.start_date = zt_core::utils::time::DateTime{std::chrono::milliseconds{kT0}};
  p.end_date = zt_core::utils::time::DateTime{std::chrono::milliseconds{kT0 + s.minutes * kMinute}};
  p.exchange = s.exchange;
  p.initial_capital = 10'000.0;
  p.data_count = s.data_count;
  p.active_order_interval = 0;
  p.api_key = "data-key";
  p.api_secret = "data-secret";
  p.permutation_id = "p0";

  testing::EventLog log;
  testing::CtrlC ctrl_c;
  RuntimeHandler handler;
  handler.on_candle_closed = [&](StrategyRequestFn fn, std::string topic, CurrencyPair,
                                 RowsByTopic rows) -> asio::awaitable<Result<>> {
    log.add("candle " + testing::closes(rows.at(topic)));
    const auto candles = log.count("candle");
    if (s.interrupted_pass > 0 && candles == static_cast<std::size_t>(s.minutes * (s.interrupted_pass - 1) + 1)) {
      ctrl_c.send();
      for (int i = 0; i < 500; ++i)
        if (!co_await zt_core::sleep_for(std::chrono::milliseconds{10})) co_return fail("cancelled");
      log.add("not stopped");
      co_return Result<>{};
    }
    if (s.order && log.count("candle") % static_cast<std::size_t>(s.minutes) == 1) {
      StrategyRequest placed = *s.order;
      auto answer = co_await fn(std::move(placed));
      if (!answer || answer->error()) log.add("refused: " + (answer ? *answer->error() : answer.error().message()));
    }
    co_return Result<>{};
  };
  // The simulator reports every order and fill as Created: only the other statuses are logged.
  handler.on_order_update = [&](StrategyRequestFn, UnifiedOrderUpdate update) -> asio::awaitable<Result<>> {
    if (update.status != zt_core::domain::exchanges::entities::OrderStatus::Created)
      log.add(fmt::format("update {} {}/{}", zt_core::text::debug(update.status), update.filled_size, update.size));
    co_return Result<>{};
  };
  handler.on_trade = [&](StrategyRequestFn, trader::Trade trade) -> asio::awaitable<Result<>> {
    const auto stamp = std::chrono::floor<std::chrono::milliseconds>(trade.entry_time).time_since_epoch().count();
    log.add(fmt::format("trade {} {} @{} m{}", trade.side == OrderSide::Buy ? "buy" : "sell", trade.quantity,
                        trade.entry_price, (stamp - kT0) / kMinute));
    co_return Result<>{};
  };
  handler.on_backtest_complete = [&](StrategyRequestFn fn) -> asio::awaitable<Result<>> {
    log.add("complete");
    const auto pass = static_cast<int>(log.count("complete"));
    if (s.two_passes && pass == 1) {
      StrategyRequest next = request::ContinuePermutation{strategy::new_request_id(), "p1", std::nullopt};
      auto answer = co_await fn(std::move(next));
      if (!answer || answer->error()) co_return fail("ContinuePermutation failed");
    }
    if (pass == s.failing_pass) co_return fail("the strategy gave up");
    co_return Result<>{};
  };
  Outcome outcome;
  auto runtime = zt_core::block_on([&]() -> asio::awaitable<std::optional<Runtime>> {
    // Built before the co_await: GCC 12 destroys a converted temporary of a co_await expression twice.
    RuntimeConfig config = config::Backtest{p};
    auto built = co_await Runtime::create(std::move(config), std::move(handler));
    if (!built) {
      outcome.result = std::unexpected(built.error());
      co_return std::nullopt;
    }
    co_return std::move(*built);
  }());
  if (runtime) outcome.result = zt_core::block_on(runtime->start());
  outcome.log = log.events();
  testing::settle(runtime);
  return outcome;
}

std::string read_file(const std::filesystem::path& path) {
  std::ifstream file{path};
  return {std::istreambuf_iterator<char>{file}, {}};
}

// A row the simulator cannot trade on ends the run before any callback sees it, naming the topic, the row's
// start and the field; the candles before it were replayed.
TEST(SimulatedBacktest, ARowItCannotTradeOnEndsTheRunNamingItsPlace) {
  struct Case {
    Fields row;  // minute 2's
    std::string fault;
  };
  const Fields good = flat(2, 102);
  auto with = [&](std::string_view name, std::optional<std::string> value) {
    Fields row;
    for (const auto& field : good)
      if (field.first != name) row.push_back(field);
    if (value) row.emplace_back(name, *value);
    return row;
  };
  const Case cases[] = {
      {with("close", ""), R"("close" "" cannot be read: cannot parse float from empty string)"},
      {with("close", "abc"), R"("close" "abc" cannot be read: invalid float literal)"},
      {with("volume", std::nullopt), R"(the row has no "volume")"},
      {with("low", "x"), R"("low" "x" cannot be read: invalid float literal)"},
      {with("open", std::nullopt), R"(the row has no "open")"},
      {with("low", "NaN"), R"("low" "NaN" is not a finite number)"},
      {ohlc(2, "-5", "102", "-5", "-5"), R"("open" "-5" is not positive)"},
      {ohlc(2, "100", "90", "110", "100"), R"("high" 90 is below "low" 110)"},
      {ohlc(2, "100", "103", "99", "120"), R"("close" 120 lies outside [low 99, high 103])"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.fault);
    testing::ScopedWorkingDirectory directory;
    Scenario s;
    s.candles[3] = c.row;
    const auto outcome = run(s);
    ASSERT_FALSE(outcome.result);
    EXPECT_EQ(outcome.result.error().message(),
              "The candle of \"candles-1m-BTC/USDT-bybit|Normalized\" starting at 2023-11-14T22:15:20Z (start "
              "\"1700000120000\") cannot be replayed: failed to update: " +
                  c.fault);
    EXPECT_EQ(outcome.log, (std::vector<std::string>{"candle 99,100", "candle 100,101"}));
  }
}

// Traded on, an impossible candle would fill a resting buy at a price below zero, or never, or beyond its range.
TEST(SimulatedBacktest, AnImpossibleCandleIsNotTradedOn) {
  testing::ScopedWorkingDirectory directory;
  Scenario s;
  s.order = request::Open{strategy::new_request_id(), OrderParams{.side = OrderSide::Buy, .quantity = 1.0,
                          .limit = 100.0, .symbol = kBtc}, std::nullopt, std::nullopt};
  s.candles[2] = ohlc(1, "-5", "101", "-5", "-5");
  const auto outcome = run(s);
  ASSERT_FALSE(outcome.result);
  EXPECT_NE(outcome.result.error().message().find(R"("open" "-5" is not positive)"), std::string::npos);
  EXPECT_EQ(outcome.log, (std::vector<std::string>{"candle 99,100"}));
}

// A start that comes with two different candles is refused before anything is replayed: played twice, its second
// prices would trade on a moment already passed, and which is true nothing can tell. A row repeated unchanged (a
// service that stitches pages repeats the row on their seam) is replayed once, with a warning.
TEST(SimulatedBacktest, ACandleThatComesTwiceIsKeptOnceWhenIdenticalAndRefusedWhenNot) {
  {
    testing::ScopedWorkingDirectory directory;
    Scenario s;
    s.candles.insert(s.candles.begin() + 4, flat(2, 104));
    const auto outcome = run(s);
    ASSERT_FALSE(outcome.result);
    EXPECT_EQ(outcome.result.error().message(),
              "The backtest data of \"candles-1m-BTC/USDT-bybit|Normalized\" holds two different candles starting at "
              "2023-11-14T22:15:20Z (start \"1700000120000\"): each candle may come once");
    EXPECT_TRUE(outcome.log.empty());
  }
  // The same values, spelled alike or not: a number is compared as a number.
  const std::pair<const char*, Fields> repeats[] = {
      {"spelled alike", flat(2, 102)},
      {"spelled otherwise", with_volume(ohlc(2, "102.0", "102", "1.02e2", "102.00"), "50.0")}};
  for (const auto& [spelling, again] : repeats) {
    SCOPED_TRACE(spelling);
    testing::ScopedWorkingDirectory directory;
    zt_core::log::ScopedCapture capture{"kestrelia::runtime", Level::Warn};
    Scenario s;
    s.candles.insert(s.candles.begin() + 4, again);
    const auto outcome = run(s);
    ASSERT_TRUE(outcome.result) << outcome.result.error().message();
    EXPECT_EQ(outcome.log, (std::vector<std::string>{"candle 99,100", "candle 100,101", "candle 101,102",
                                                     "candle 102,103", "complete"}));
    EXPECT_TRUE(testing::logged(capture.sink(), Level::Warn,
                                "[Runtime] The backtest data of \"candles-1m-BTC/USDT-bybit|Normalized\" repeats 1 "
                                "candle row(s) unchanged, the first starting at 2023-11-14T22:15:20Z (start "
                                "\"1700000120000\"): each is replayed once"));
  }
}

// The window before the period holds its latest candles, however the service ordered them.
TEST(SimulatedBacktest, TheWindowHoldsTheLatestCandlesBeforeThePeriodInTheirOrder) {
  testing::ScopedWorkingDirectory directory;
  Scenario s;
  s.data_count = 3;
  s.candles = {flat(-1, 99), flat(-3, 97), flat(-2, 98), flat(0, 100), flat(1, 101), flat(2, 102), flat(3, 103)};
  const auto outcome = run(s);
  ASSERT_TRUE(outcome.result) << outcome.result.error().message();
  ASSERT_FALSE(outcome.log.empty());
  EXPECT_EQ(outcome.log.front(), "candle 98,99,100");
}

// The window keeps the replay's rule: a candle repeated unchanged is kept once, two different ones of a start refuse
// the run, where either would have handed the first callback a candle twice.
TEST(SimulatedBacktest, TheWindowKeepsARepeatedCandleOnceAndRefusesTwoDifferentOnes) {
  {
    testing::ScopedWorkingDirectory directory;
    Scenario s;
    s.data_count = 3;
    s.candles = {flat(-2, 98), flat(-1, 99), flat(-2, 97), flat(0, 100), flat(1, 101), flat(2, 102), flat(3, 103)};
    const auto outcome = run(s);
    ASSERT_FALSE(outcome.result);
    EXPECT_EQ(outcome.result.error().message(),
              "The backtest window of \"candles-1m-BTC/USDT-bybit|Normalized\" holds two different candles starting "
              "at 2023-11-14T22:11:20Z: each candle may come once");
    EXPECT_TRUE(outcome.log.empty());
  }
  const std::pair<const char*, Fields> repeats[] = {
      {"spelled alike", flat(-2, 98)},
      {"spelled otherwise", with_volume(ohlc(-2, "98.0", "9.8e1", "98", "98.000"), "5e1")}};
  for (const auto& [spelling, again] : repeats) {
    SCOPED_TRACE(spelling);
    testing::ScopedWorkingDirectory directory;
    zt_core::log::ScopedCapture capture{"kestrelia::runtime", Level::Warn};
    Scenario s;
    s.data_count = 3;
    s.candles = {flat(-2, 98), flat(-1, 99), again, flat(0, 100), flat(1, 101), flat(2, 102), flat(3, 103)};
    const auto outcome = run(s);
    ASSERT_TRUE(outcome.result) << outcome.result.error().message();
    ASSERT_FALSE(outcome.log.empty());
    EXPECT_EQ(outcome.log.front(), "candle 98,99,100");
    EXPECT_TRUE(testing::logged(capture.sink(), Level::Warn,
                                "[Runtime] The backtest window of \"candles-1m-BTC/USDT-bybit|Normalized\" repeats 1 "
                                "candle row(s) unchanged, the first starting at 2023-11-14T22:11:20Z: each is kept "
                                "once"));
  }
}

// The window reaches the first callback as the period's candles reach theirs, so it is held to their rule: a row
// before the start that cannot be read, or that cannot have traded, fails the run before any callback sees it,
// naming the topic, the row's start and the field.
TEST(SimulatedBacktest, AWindowRowItCannotReadEndsTheRunBeforeAnyCallback) {
  struct Case {
    Fields row;  // the window's last, minute -1
    std::string fault;
  };
  const Case cases[] = {
      {ohlc(-1, "99", "99", "99", "NaN"), R"("close" "NaN" is not a finite number)"},
      {ohlc(-1, "99", "90", "110", "99"), R"("high" 90 is below "low" 110)"},
      {with_volume(flat(-1, 99), "-1"), R"("volume" "-1" is negative)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.fault);
    testing::ScopedWorkingDirectory directory;
    Scenario s;
    s.data_count = 3;
    s.candles = {flat(-3, 97), flat(-2, 98), c.row, flat(0, 100), flat(1, 101), flat(2, 102), flat(3, 103)};
    const auto outcome = run(s);
    ASSERT_FALSE(outcome.result);
    EXPECT_EQ(outcome.result.error().message(),
              "The candle of \"candles-1m-BTC/USDT-bybit|Normalized\" starting at 2023-11-14T22:12:20Z (start "
              "\"1699999940000\") in the backtest window cannot be read: " + c.fault);
    EXPECT_TRUE(outcome.log.empty());
  }
}

// The result that cannot be written fails the run with the system's reason, naming the file; a folder of the
// file's name stands for a full disk or a read-only folder.
TEST(SimulatedBacktest, AResultThatCannotBeWrittenFailsTheRun) {
  testing::ScopedWorkingDirectory directory;
  std::filesystem::create_directory("performance.json");
  const auto outcome = run(Scenario{});
  ASSERT_FALSE(outcome.result);
  EXPECT_EQ(outcome.result.error().message(), "Unable to replace performance.json: Is a directory");
}

// A run that a callback's error ends keeps the passes it finished, and no older file stays looking like its own.
TEST(SimulatedBacktest, ARunEndedByAnErrorWritesThePassesItFinished) {
  testing::ScopedWorkingDirectory directory;
  zt_core::log::ScopedCapture capture{"kestrelia::runtime", Level::Error};
  { std::ofstream{"performance.json"} << R"([{"id":"an older run"}])"; }
  Scenario s;
  s.two_passes = true;
  s.failing_pass = 2;
  s.order = request::Open{strategy::new_request_id(), OrderParams{.side = OrderSide::Buy, .quantity = 1.0,
                          .symbol = kBtc}, std::nullopt, std::nullopt};
  const auto outcome = run(s);
  ASSERT_FALSE(outcome.result);
  EXPECT_EQ(outcome.result.error().message(), "the strategy gave up");
  const std::string written = read_file("performance.json");
  EXPECT_EQ(written.find("an older run"), std::string::npos) << written;
  EXPECT_NE(written.find(R"("id":"p0")"), std::string::npos) << written;
  EXPECT_NE(written.find(R"("id":"p1")"), std::string::npos) << written;
  EXPECT_NE(written.find(R"({"quantity":1.0,"side":"Buy","price":100.0,"time":"1700000000000"})"), std::string::npos)
      << written;
  EXPECT_TRUE(testing::logged(capture.sink(), Level::Error,
                              "[Runtime] The backtest ended with an error (the strategy gave up); "
                              "\"performance.json\" holds the passes that finished: 2"));

  // Ended in its first pass, it finished none: the file says so rather than keep the older run's.
  { std::ofstream{"performance.json"} << R"([{"id":"an older run"}])"; }
  s.two_passes = false;
  s.failing_pass = 0;
  Scenario early = s;
  early.candles[3] = ohlc(2, "100", "90", "110", "100");
  const auto ended = run(early);
  ASSERT_FALSE(ended.result);
  EXPECT_EQ(read_file("performance.json"), "[]");
}

// The previous SIGINT disposition, restored at the end; counts what reaches it through the chain.
std::atomic<int> g_interrupts_passed_on{0};
extern "C" void count_interrupt_passed_on(int) { ++g_interrupts_passed_on; }

// A run stopped by Ctrl-C in its second pass keeps the first, and no older file stays looking like its own; stopped
// in its first, it finished none.
TEST(SimulatedBacktest, ARunStoppedByAnInterruptWritesThePassesItFinished) {
  struct sigaction counting {}, previous{};
  counting.sa_handler = &count_interrupt_passed_on;
  sigemptyset(&counting.sa_mask);
  ASSERT_EQ(::sigaction(SIGINT, &counting, &previous), 0);
  for (const int pass : {2, 1}) {
    SCOPED_TRACE(pass);
    testing::ScopedWorkingDirectory directory;
    zt_core::log::ScopedCapture capture{"kestrelia::runtime", Level::Warn};
    { std::ofstream{"performance.json"} << R"([{"id":"an older run"}])"; }
    Scenario s;
    s.two_passes = true;
    s.interrupted_pass = pass;
    s.order = request::Open{strategy::new_request_id(), OrderParams{.side = OrderSide::Buy, .quantity = 1.0,
                            .symbol = kBtc}, std::nullopt, std::nullopt};
    const auto outcome = run(s);
    ASSERT_TRUE(outcome.result) << outcome.result.error().message();
    EXPECT_EQ(std::count(outcome.log.begin(), outcome.log.end(), "not stopped"), 0);
    EXPECT_EQ(std::count(outcome.log.begin(), outcome.log.end(), "complete"), pass - 1);
    const std::string written = read_file("performance.json");
    if (pass == 1) {
      EXPECT_EQ(written, "[]");
    } else {
      EXPECT_NE(written.find(R"("id":"p0")"), std::string::npos) << written;
      EXPECT_EQ(written.find(R"("id":"p1")"), std::string::npos) << written;
      EXPECT_NE(written.find(R"({"quantity":1.0,"side":"Buy","price":100.0,"time":"1700000000000"})"),
                std::string::npos) << written;
    }
    EXPECT_TRUE(testing::logged(capture.sink(), Level::Warn, "Received SIGINT, shutting down..."));
    EXPECT_TRUE(testing::logged(capture.sink(), Level::Warn,
                                fmt::format("[Runtime] The backtest was stopped; \"performance.json\" holds the passes "
                                            "that finished: {}", pass - 1)));
  }
  ::sigaction(SIGINT, &previous, nullptr);
  EXPECT_EQ(g_interrupts_passed_on, 2);
}

// Exits of an entry, reached in the entry's own candle. Only the candle's open, high, low and close are known:
// a stop-loss the candle certainly or possibly reached after the fill is booked there; a take-profit only where
// the candle certainly reached it after the fill, and never before the stop-loss.
TEST(SimulatedBacktest, ExitsReachedInTheirEntrysCandleAreBookedThereWithoutOverstating) {
  struct Case {
    std::string_view name;
    OrderSide side;
    double limit, take_profit, stop_loss;
    Fields entry_candle;  // minute 1
    Fields after;         // minute 2
    std::vector<std::string> trades;
  };
  const Case cases[] = {
      {"a limit reached on the way down to a low past the stop", OrderSide::Buy, 100, 110, 95,
       ohlc(1, "102", "102", "90", "100"), ohlc(2, "100", "111", "100", "110"),
       {"trade buy 1 @100 m1", "trade sell 1 @95 m1"}},
      {"an entry at the open, the low past the stop", OrderSide::Buy, 100, 110, 95, ohlc(1, "99", "100", "90", "96"),
       ohlc(2, "96", "111", "96", "110"), {"trade buy 1 @99 m1", "trade sell 1 @95 m1"}},
      {"an entry at the open, the high past the take-profit", OrderSide::Buy, 100, 110, 95,
       ohlc(1, "99", "111", "98", "105"), ohlc(2, "105", "106", "90", "100"),
       {"trade buy 1 @99 m1", "trade sell 1 @110 m1"}},
      {"an entry at the open reaching both: the stop-loss", OrderSide::Buy, 100, 110, 95,
       ohlc(1, "99", "111", "90", "105"), ohlc(2, "105", "106", "104", "105"),
       {"trade buy 1 @99 m1", "trade sell 1 @95 m1"}},
      {"a limit on the way down: the high may have come before it", OrderSide::Buy, 100, 110, 95,
       ohlc(1, "104", "111", "99", "101"), ohlc(2, "101", "112", "100", "110"),
       {"trade buy 1 @100 m1", "trade sell 1 @110 m2"}},
      {"a short on the way up to a high past the stop", OrderSide::Sell, 100, 90, 105,
       ohlc(1, "98", "110", "97", "100"), ohlc(2, "100", "100", "89", "90"),
       {"trade sell 1 @100 m1", "trade buy 1 @105 m1"}},
      {"neither reached", OrderSide::Buy, 100, 110, 95, ohlc(1, "102", "103", "99", "101"),
       ohlc(2, "101", "111", "100", "110"), {"trade buy 1 @100 m1", "trade sell 1 @110 m2"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    testing::ScopedWorkingDirectory directory;
    Scenario s;
    s.candles[2] = c.entry_candle;
    s.candles[3] = c.after;
    s.order = request::Open{strategy::new_request_id(), OrderParams{.side = c.side, .quantity = 1.0, .limit = c.limit,
                            .symbol = kBtc}, c.take_profit, c.stop_loss};
    const auto outcome = run(s);
    ASSERT_TRUE(outcome.result) << outcome.result.error().message();
    std::vector<std::string> trades;
    for (const std::string& event : outcome.log)
      if (event.starts_with("trade")) trades.push_back(event);
    EXPECT_EQ(trades, c.trades);
  }
}

// A market order is paid for at the price it fills at: one hinted above the close is refused at placement when
// its hinted value exceeds the balance. One larger than its candle's volume fills the rest at the next open,
// which may cost more than it could spend: refused then, it tells the strategy, and the warning names the true
// figures, what the rest would cost and what it could spend, its own reserve included.
TEST(SimulatedBacktest, AMarketOrderIsRefusedAtPlacementOrReportedWithTheTrueFigures) {
  auto market = [](double quantity, std::optional<double> hint) {
    return request::Order{strategy::new_request_id(),
                          strategy::OrderParams{.side = OrderSide::Buy, .quantity = quantity, .limit = std::nullopt,
                                                .stop = std::nullopt, .reduce = false, .symbol = kBtc,
                                                .market_price = hint}};
  };
  {
    testing::ScopedWorkingDirectory directory;
    Scenario s;
    s.candles[1] = with_volume(ohlc(0, "100", "110", "95", "100"), "1000");
    s.order = market(99.5, 105.0);
    const auto outcome = run(s);
    ASSERT_TRUE(outcome.result) << outcome.result.error().message();
    ASSERT_GE(outcome.log.size(), 2u);
    EXPECT_EQ(outcome.log[1],
              "refused: Insufficient available balance: the order's value 10447.5 (99.5 at 105) exceeds the "
              "available balance 10000");
  }
  testing::ScopedWorkingDirectory directory;
  zt_core::log::ScopedCapture capture{std::string{trader::kLocalTraderTarget}, Level::Warn};
  Scenario s;
  s.candles[1] = with_volume(ohlc(0, "100", "110", "95", "100"), "50");
  s.candles[2] = flat(1, 102);
  s.order = market(99.5, std::nullopt);
  const auto outcome = run(s);
  ASSERT_TRUE(outcome.result) << outcome.result.error().message();
  EXPECT_EQ(outcome.log, (std::vector<std::string>{"candle 99,100", "trade buy 50 @100 m0",
                                                   "update PartiallyFilledCancelled 50/99.5", "candle 100,102",
                                                   "candle 102,102", "candle 102,103", "complete"}));
  bool warned = false;
  for (const auto& record : capture.sink().records())
    warned = warned || (record.text().find(" refused: its opening part costs 5049 at 102, more than the 5000 it "
                                           "could spend") != std::string::npos);
  EXPECT_TRUE(warned);
}

// The simulated trader takes its instrument rules from Bybit's list, keyed by Bybit's symbols, whatever
// exchange the run names, and trades a pair as Bybit's linear market of that pair, its quantities in the base coin.
TEST(SimulatedBacktest, EveryExchangesMarketsBacktest) {
  for (const Exchange exchange : {Exchange::BybitLinear, Exchange::BybitSpot, Exchange::BinanceSpot,
                                  Exchange::BinanceLinear, Exchange::OkxSpot, Exchange::OkxLinear,
                                  Exchange::KucoinSpot, Exchange::KucoinLinear, Exchange::GateIoSpot,
                                  Exchange::GateIoLinear, Exchange::ZoomexLinear}) {
    SCOPED_TRACE(zt_core::text::debug(exchange));
    testing::ScopedWorkingDirectory directory;
    Scenario s;
    s.exchange = exchange;
    s.order = request::Open{strategy::new_request_id(), OrderParams{.side = OrderSide::Buy, .quantity = 1.0,
                            .symbol = kBtc}, std::nullopt, std::nullopt};
    const auto outcome = run(s);
    ASSERT_TRUE(outcome.result) << outcome.result.error().message();
    EXPECT_NE(std::find(outcome.log.begin(), outcome.log.end(), "trade buy 1 @100 m0"), outcome.log.end());
  }
}

// An inverse market counts quantities in USD: simulated on the linear rules, 1 would buy a whole coin. Such a run
// is refused when it is built, saying why, before anything is replayed or written.
TEST(SimulatedBacktest, AnInverseMarketIsRefusedSayingWhy) {
  for (const Exchange exchange : zt_core::domain::exchanges::entities::all_exchanges()) {
    if (!zt_core::domain::exchanges::entities::is_inverse(exchange)) continue;
    SCOPED_TRACE(zt_core::text::debug(exchange));
    testing::ScopedWorkingDirectory directory;
    Scenario s;
    s.exchange = exchange;
    s.order = request::Open{strategy::new_request_id(), OrderParams{.side = OrderSide::Buy, .quantity = 1.0,
                            .symbol = kBtc}, std::nullopt, std::nullopt};
    const auto outcome = run(s);
    ASSERT_FALSE(outcome.result);
    EXPECT_EQ(outcome.result.error().message(),
              fmt::format("Backtest and Paper runs simulate every market on Bybit's linear instrument rules, counting "
                          "quantities in the base coin; {} is an inverse market, which counts them in USD "
                          "(coin-settled contracts), and is not simulated: backtest the pair on a linear or spot "
                          "market",
                          zt_core::domain::exchanges::entities::to_string(exchange)));
    EXPECT_TRUE(outcome.log.empty());
    EXPECT_FALSE(std::filesystem::exists("performance.json"));
  }
}

}  // namespace simulated_backtest
}  // namespace
}  // namespace kestrelia::runtime

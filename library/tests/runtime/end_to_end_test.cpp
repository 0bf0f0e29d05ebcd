// Whole runs built by Runtime::create on the simulated trader, against the fake market-data service and a fake
// Bybit instrument list reached through KESTRELIA_ENDPOINTS: a backtest that trades through the request bus and
// writes performance.json, a Paper run on the fake stream, and the refusals of construction.
#include <gtest/gtest.h>

#include <fstream>

#include "kestrelia/trader/order_pool.hpp"
#include "runtime/support.hpp"
#include "support/strategies.hpp"
#include "zt_core/runtime.hpp"
#include "zt_core/text/debug.hpp"
#include "zt_testing/env.hpp"
#include "zt_testing/fake_ws_server.hpp"
#include "zt_testing/support.hpp"

namespace kestrelia::runtime {
namespace {

using namespace std::chrono_literals;
using testing::Fields;
using zt_testing::WsStep;
using Level = zt_core::log::Level;
using zt_core::domain::exchanges::entities::OrderSide;
namespace request = strategy::request;
namespace response = strategy::response;

using kestrelia::testing::kMinute;
using kestrelia::testing::kT0;
using kestrelia::testing::kCandles;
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
  std::size_t requests() const { return server_.request_count(); }

 private:
  zt_testing::FakeHttpServer server_;
  zt_testing::ScopedEndpoints endpoints_;
};

Fields candle(std::int64_t start, std::string_view low, std::string_view high, std::string_view close,
              std::string_view confirm = "true") {
  return {{"start", std::to_string(start)}, {"open", std::string{close}}, {"high", std::string{high}},
          {"low", std::string{low}},        {"close", std::string{close}}, {"volume", "50"},
          {"confirm", std::string{confirm}}};
}

BacktestStrategyParams backtest_params() {
  BacktestStrategyParams p;
  p.candle_topics = {kCandles};
  p.start_date = zt_core::utils::time::DateTime{std::chrono::milliseconds{kT0}};
  p.end_date = zt_core::utils::time::DateTime{std::chrono::milliseconds{kT0 + 4 * kMinute}};
  p.initial_capital = 10'000.0;
  p.data_count = 2;
  p.active_order_interval = 0;  // no active-order ticks
  p.api_key = "data-key";
  p.api_secret = "data-secret";
  p.permutation_id = "p0";
  return p;
}

std::optional<Runtime> create(RuntimeConfig config, RuntimeHandler handler, Result<>* error = nullptr) {
  return zt_core::block_on([&]() -> asio::awaitable<std::optional<Runtime>> {
    auto built = co_await Runtime::create(std::move(config), std::move(handler));
    if (!built) {
      if (error) *error = std::unexpected(built.error());
      co_return std::nullopt;
    }
    co_return std::move(*built);
  }());
}

asio::awaitable<std::string> send(StrategyRequestFn fn, StrategyRequest request) {
  auto answer = co_await fn(std::move(request));
  if (!answer) co_return "failed: " + answer.error().message();
  if (auto error = answer->error()) co_return "refused: " + *error;
  co_return std::string{answer->name()};
}

TEST(EndToEnd, ABacktestTradesThroughTheBusAndWritesThePerformanceFile) {
  testing::ModeGuard mode{false};
  testing::ScopedWorkingDirectory directory;
  testing::FakeDataService service;
  FakeBybit bybit;
  service.add_candles(kCandles, {candle(kT0 - kMinute, "99", "101", "100"), candle(kT0, "99", "101", "100"),
                                 candle(kT0 + kMinute, "100", "103", "102"), candle(kT0 + 2 * kMinute, "102", "106", "105"),
                                 candle(kT0 + 3 * kMinute, "104", "108", "107")});

  testing::EventLog log;
  RuntimeHandler handler;
  // Buys 0.5 at the first close, sells it at the third.
  handler.on_candle_closed = [&](StrategyRequestFn fn, std::string, CurrencyPair pair,
                                 RowsByTopic rows) -> asio::awaitable<Result<>> {
    const std::size_t seen = log.count("candle") + 1;
    log.add(fmt::format("candle {} rows {}", seen, rows.begin()->second.size()));
    // Requests are built before the co_await: GCC 12 destroys a converted temporary there twice.
    if (seen == 1) {
      StrategyRequest open = request::Open{strategy::new_request_id(), strategy::OrderParams{.side = OrderSide::Buy,
                                           .quantity = 0.5, .symbol = pair}, std::nullopt, std::nullopt};
      log.add(co_await send(fn, std::move(open)));
    }
    if (seen == 3) {
      StrategyRequest close = request::Close{strategy::new_request_id(), OrderSide::Buy, 0.5, pair};
      log.add(co_await send(fn, std::move(close)));
    }
    co_return Result<>{};
  };
  handler.on_trade = [&](StrategyRequestFn, trader::Trade trade) -> asio::awaitable<Result<>> {
    log.add(fmt::format("trade {} {}", trade.quantity, trade.entry_price));
    co_return Result<>{};
  };
  handler.on_order_update = [&](StrategyRequestFn, UnifiedOrderUpdate update) -> asio::awaitable<Result<>> {
    log.add(fmt::format("update {}/{} {}", update.filled_size, update.size, zt_core::text::debug(update.status)));
    co_return Result<>{};
  };
  handler.on_backtest_complete = [&](StrategyRequestFn) -> asio::awaitable<Result<>> {
    log.add("complete");
    co_return Result<>{};
  };

  zt_core::log::ScopedCapture trader_log{std::string{trader::kLocalTraderTarget}, Level::Debug};
  auto runtime = create(config::Backtest{backtest_params()}, handler);
  ASSERT_TRUE(runtime.has_value());
  auto outcome = zt_core::block_on(runtime->start());
  ASSERT_TRUE(outcome) << outcome.error().message();
  EXPECT_EQ(bybit.requests(), 1u);

  // The window holds the candle before the start; the history is the four candles of the span. An order's
  // report, its fill's trade and the fill's report (every report Created) reach the strategy in that order, once
  // the callback that placed it has returned and before the next candle.
  EXPECT_EQ(log.events(),
            (std::vector<std::string>{"candle 1 rows 2", "Open", "update 0/0.5 Created", "trade 0.5 100",
                                      "update 0.5/0.5 Created", "candle 2 rows 2", "candle 3 rows 2", "Close",
                                      "update 0/0.5 Created", "trade 0.5 105", "update 0.5/0.5 Created",
                                      "candle 4 rows 2", "complete"}));

  std::ifstream file{"performance.json"};
  ASSERT_TRUE(file.good());
  const std::string written{std::istreambuf_iterator<char>{file}, {}};
  EXPECT_EQ(written,
            R"([{"id":"p0","params":null,"symbols":["BTC/USDT"],"initial_capital":10000.0,)"
            R"("intervals":{"BTC/USDT":["OneMinute"]},"trades":{"BTC/USDT":[)"
            R"({"quantity":0.5,"side":"Buy","price":100.0,"time":"1700000000000"},)"
            R"({"quantity":0.5,"side":"Sell","price":105.0,"time":"1700000120000"}]},)"
            R"("start_time":"1700000000000","end_time":"1700000240000","version":"1.0.1alpha"}])");
  testing::settle(runtime);

  // A run that ended as it should reports no failure: the two subscriptions that forward (market updates and
  // active-order ticks; the replay reads the order updates and trades off the trader itself) end quietly with it.
  auto quiet_ends = [&] {
    std::size_t ends = 0;
    for (const auto& record : trader_log.sink().records())
      ends += record.level == Level::Debug && record.text().ends_with("channel closed after the last subscriber left");
    return ends;
  };
  EXPECT_TRUE(zt_testing::wait_until([&] { return quiet_ends() == 2; })) << quiet_ends();
  for (const auto& record : trader_log.sink().records())
    EXPECT_NE(record.level, Level::Error) << record.text();
}

// Two pairs on one clock: a callback of either pair finds both at that minute's prices. An ETH market order
// placed in BTC's callback fills at ETH's close of the same minute, not the minute before; an ETH buy limit
// placed there trades against the candles after that minute, not against the ETH candle of the same minute
// (which had closed already: filling there would be trading on a known low).
TEST(EndToEnd, EveryPairOfAMinuteReachesTheTraderBeforeAnyCallbackOfThatMinute) {
  testing::ModeGuard mode{false};
  testing::ScopedWorkingDirectory directory;
  testing::FakeDataService service;
  FakeBybit bybit;
  const std::string eth_topic = "candles-1m-ETH/USDT-bybit|Normalized";
  const CurrencyPair eth = CurrencyPair::make("ETH", "USDT");
  service.add_candles(kCandles, {candle(kT0 - kMinute, "99", "101", "100"), candle(kT0, "99", "101", "100"),
                                 candle(kT0 + kMinute, "100", "103", "102"), candle(kT0 + 2 * kMinute, "102", "106", "105"),
                                 candle(kT0 + 3 * kMinute, "104", "108", "107")});
  service.add_candles(eth_topic, {candle(kT0 - kMinute, "1995", "2005", "2000"), candle(kT0, "1995", "2005", "2000"),
                                  candle(kT0 + kMinute, "1980", "2012", "2010"),
                                  candle(kT0 + 2 * kMinute, "2005", "2020", "2015"),
                                  candle(kT0 + 3 * kMinute, "2010", "2025", "2020")});

  testing::EventLog log;
  RuntimeHandler handler;
  handler.on_candle_closed = [&](StrategyRequestFn fn, std::string, CurrencyPair pair,
                                 RowsByTopic) -> asio::awaitable<Result<>> {
    StrategyRequest ask = request::GetCurrentPrice{strategy::new_request_id(), eth};
    auto answer = co_await fn(std::move(ask));
    const auto& price = std::get<response::GetCurrentPrice>(*answer).response;
    log.add(fmt::format("candle {} eth {}", pair.to_string(), price ? *price : -1.0));
    if (pair == kBtc && log.count("candle BTC") == 2) {
      StrategyRequest buy = request::Open{strategy::new_request_id(), strategy::OrderParams{.side = OrderSide::Buy,
                                          .quantity = 1.0, .symbol = eth}, std::nullopt, std::nullopt};
      log.add(co_await send(fn, std::move(buy)));
      StrategyRequest limit = request::Open{strategy::new_request_id(), strategy::OrderParams{.side = OrderSide::Buy,
                                            .quantity = 1.0, .limit = 1985.0, .symbol = eth}, std::nullopt,
                                            std::nullopt};
      log.add(co_await send(fn, std::move(limit)));
    }
    co_return Result<>{};
  };
  handler.on_trade = [&](StrategyRequestFn, trader::Trade trade) -> asio::awaitable<Result<>> {
    log.add(fmt::format("trade {} {}", trade.quantity, trade.entry_price));
    co_return Result<>{};
  };
  auto p = backtest_params();
  p.candle_topics = {kCandles, eth_topic};
  auto runtime = create(config::Backtest{p}, handler);
  ASSERT_TRUE(runtime.has_value());
  auto outcome = zt_core::block_on(runtime->start());
  ASSERT_TRUE(outcome) << outcome.error().message();

  EXPECT_EQ(log.events(),
            (std::vector<std::string>{"candle BTC/USDT eth 2000", "candle ETH/USDT eth 2000",
                                      "candle BTC/USDT eth 2010", "Open", "Open", "trade 1 2010",
                                      "candle ETH/USDT eth 2010", "candle BTC/USDT eth 2015",
                                      "candle ETH/USDT eth 2015", "candle BTC/USDT eth 2020",
                                      "candle ETH/USDT eth 2020"}));
  testing::settle(runtime);
}

// A pass ends with its account settled into its record; the next pass starts from the initial capital. An order
// placed in on_backtest_complete is refused, so it neither fills at the last close into the next pass's account
// nor leaves that pass starting with a position: both passes, trading alike, record the same trades.
TEST(EndToEnd, AnOrderPlacedAfterAPassHasEndedIsRefusedAndEveryPassStartsClean) {
  testing::ModeGuard mode{false};
  testing::ScopedWorkingDirectory directory;
  testing::FakeDataService service;
  FakeBybit bybit;
  service.add_candles(kCandles, {candle(kT0 - kMinute, "99", "101", "100"), candle(kT0, "99", "101", "100"),
                                 candle(kT0 + kMinute, "100", "103", "102"), candle(kT0 + 2 * kMinute, "102", "106", "105"),
                                 candle(kT0 + 3 * kMinute, "104", "108", "107")});

  testing::EventLog log;
  RuntimeHandler handler;
  handler.on_candle_closed = [&](StrategyRequestFn fn, std::string, CurrencyPair pair,
                                 RowsByTopic) -> asio::awaitable<Result<>> {
    const std::size_t seen = log.count("candle") % 4 + 1;  // four candles a pass
    log.add(fmt::format("candle {}", seen));
    if (seen == 1) {
      StrategyRequest open = request::Open{strategy::new_request_id(), strategy::OrderParams{.side = OrderSide::Buy,
                                           .quantity = 0.5, .symbol = pair}, std::nullopt, std::nullopt};
      log.add(co_await send(fn, std::move(open)));
    }
    if (seen == 3) {
      StrategyRequest close = request::Close{strategy::new_request_id(), OrderSide::Buy, 0.5, pair};
      log.add(co_await send(fn, std::move(close)));
    }
    co_return Result<>{};
  };
  handler.on_backtest_complete = [&](StrategyRequestFn fn) -> asio::awaitable<Result<>> {
    log.add("complete");
    if (log.count("complete") == 1) {
      StrategyRequest next = request::ContinuePermutation{strategy::new_request_id(), "p1", std::nullopt};
      log.add(co_await send(fn, std::move(next)));
    }
    StrategyRequest late = request::Open{strategy::new_request_id(), strategy::OrderParams{.side = OrderSide::Buy,
                                         .quantity = 1.0, .symbol = kBtc}, std::nullopt, std::nullopt};
    log.add(co_await send(fn, std::move(late)));
    StrategyRequest stop = request::Order{
        strategy::new_request_id(),
        strategy::OrderParams{.side = OrderSide::Buy, .quantity = 1.0, .limit = std::nullopt,
                              .stop = strategy::StopParams{110.0, strategy::Direction::Up}, .reduce = false,
                              .symbol = kBtc, .market_price = std::nullopt}};
    log.add(co_await send(fn, std::move(stop)));
    co_return Result<>{};
  };
  auto runtime = create(config::Backtest{backtest_params()}, handler);
  ASSERT_TRUE(runtime.has_value());
  auto outcome = zt_core::block_on(runtime->start());
  ASSERT_TRUE(outcome) << outcome.error().message();

  const std::string refused =
      "refused: The backtest pass has ended: no order is taken until the next pass starts, so that every pass "
      "starts from a clean account";
  const std::vector<std::string> pass = {"candle 1", "Open", "candle 2", "candle 3", "Close", "candle 4", "complete"};
  std::vector<std::string> expected = pass;
  expected.insert(expected.end(), {"ContinuePermutation", refused, refused});
  expected.insert(expected.end(), pass.begin(), pass.end());
  expected.insert(expected.end(), {refused, refused});
  EXPECT_EQ(log.events(), expected);

  std::ifstream file{"performance.json"};
  ASSERT_TRUE(file.good());
  const std::string written{std::istreambuf_iterator<char>{file}, {}};
  const std::string trades = R"("trades":{"BTC/USDT":[)"
                             R"({"quantity":0.5,"side":"Buy","price":100.0,"time":"1700000000000"},)"
                             R"({"quantity":0.5,"side":"Sell","price":105.0,"time":"1700000120000"}]})";
  const auto first = written.find(trades);
  ASSERT_NE(first, std::string::npos) << written;
  EXPECT_NE(written.find(trades, first + 1), std::string::npos) << written;
  EXPECT_NE(written.find(R"("id":"p1")"), std::string::npos) << written;
  testing::settle(runtime);
}

// Candle tables on one clock, replayed through the whole run. Each callback logs the candle (or funding row) it
// was given and the price of every pair of the run at that moment ("BTC1m 101: BTC 101 ETH -1", -1 for a pair
// without one yet, whose price reads as an error; "funding 0.1: BTC -1"); the callbacks named in `buys` buy a
// pair, and each fill logs its
// quantity, its price and the minute it is stamped with.
struct Buy {
  std::string at;    // the callback
  std::string base;  // the base currency of the pair bought
  double quantity = 1.0;
  std::optional<double> limit = std::nullopt;  // a market order without one
  OrderSide side = OrderSide::Buy;             // a sell logs as "sell"
  std::optional<double> stop = std::nullopt;   // a stop order's trigger: a sell's falls to it, a buy's rises
};
struct ClockCase {
  std::string_view name;
  std::vector<std::pair<std::string, std::vector<Fields>>> topics;  // candle topics and their candles
  double minutes;                                                   // the period's length
  bool two_passes;
  std::vector<Buy> buys;
  std::vector<std::string> events;
  std::int64_t first = kT0;  // the period's start
  std::vector<Fields> funding = {};  // rows of a funding topic, each with a "rate"
  // Callbacks after whose orders the available balance and each pair's position are logged ("books: balance
  // 9900 BTC long 1@100 short 0@0").
  std::vector<std::string> books = {};
  std::string written_trades = {};  // what performance.json holds of the first pass's trades, where checked
};

const std::string kBtc5m = "candles-5m-BTC/USDT-bybit|Normalized";
const std::string kEth1m = "candles-1m-ETH/USDT-bybit|Normalized";
const std::string kEth5m = "candles-5m-ETH/USDT-bybit|Normalized";
const CurrencyPair kEth = CurrencyPair::make("ETH", "USDT");

// One candle per (step, close) at that step's start, opening, reaching and closing at its close.
std::vector<Fields> bars(std::vector<std::pair<int, int>> closes, std::int64_t first = kT0,
                         std::int64_t step = kMinute) {
  std::vector<Fields> rows;
  for (const auto& [at, close] : closes) {
    const std::string price = std::to_string(close);
    rows.push_back(candle(first + at * step, price, price, price));
  }
  return rows;
}
std::vector<Fields> minutes(int first, int last, int close_at_first) {
  std::vector<std::pair<int, int>> closes;
  for (int m = first; m <= last; ++m) closes.emplace_back(m, close_at_first + m - first);
  return bars(closes);
}

// "BTC1m" for "candles-1m-BTC/USDT-bybit|Normalized".
std::string short_name(std::string_view topic) {
  const auto interval = topic.find('-') + 1;
  const auto pair = topic.find('-', interval) + 1;
  return std::string{topic.substr(pair, topic.find('/') - pair)} +
         std::string{topic.substr(interval, pair - 1 - interval)};
}

const std::string kFunding = "funding|BTCUSDT|bybit|Normalized";

// A candle with an open of its own, at `start`.
Fields ohlc(std::int64_t start, std::string_view open, std::string_view high, std::string_view low,
            std::string_view close) {
  return {{"start", std::to_string(start)}, {"open", std::string{open}}, {"high", std::string{high}},
          {"low", std::string{low}},        {"close", std::string{close}}, {"volume", "50"},
          {"confirm", "true"}};
}

void run_clock_case(const ClockCase& c, testing::Anchor anchor = testing::Anchor::ClosedBy) {
  SCOPED_TRACE(fmt::format("{}, the anchor read as candles {}", c.name,
                           anchor == testing::Anchor::ClosedBy ? "closed by it" : "started by it"));
  testing::ModeGuard mode{false};
  testing::ScopedWorkingDirectory directory;
  testing::FakeDataService service{anchor};
  FakeBybit bybit;
  std::vector<CurrencyPair> pairs;
  auto p = backtest_params();
  p.candle_topics.clear();
  for (const auto& [topic, candles] : c.topics) {
    service.add_candles(topic, candles);
    p.candle_topics.push_back(topic);
    const CurrencyPair pair = short_name(topic).starts_with("BTC") ? kBtc : kEth;
    if (std::find(pairs.begin(), pairs.end(), pair) == pairs.end()) pairs.push_back(pair);
  }
  if (!c.funding.empty()) {
    service.add_data(kFunding, c.funding);
    p.datasource_topics = {kFunding};
  }
  p.start_date = zt_core::utils::time::DateTime{std::chrono::milliseconds{c.first}};
  p.end_date = zt_core::utils::time::DateTime{
      std::chrono::milliseconds{c.first + static_cast<std::int64_t>(c.minutes * kMinute)}};

  testing::EventLog log;
  auto prices = [&pairs](StrategyRequestFn fn) -> asio::awaitable<std::string> {
    std::string text;
    for (const CurrencyPair& pair : pairs) {
      StrategyRequest ask = request::GetCurrentPrice{strategy::new_request_id(), pair};
      auto answer = co_await fn(std::move(ask));
      const auto& price = std::get<response::GetCurrentPrice>(*answer).response;
      text += fmt::format(" {} {}", pair.base, price ? *price : -1.0);
    }
    co_return text;
  };
  auto books = [&pairs](StrategyRequestFn fn) -> asio::awaitable<std::string> {
    StrategyRequest ask = request::GetCurrentAvailableBalance{strategy::new_request_id(), pairs.front()};
    auto answer = co_await fn(std::move(ask));
    const auto& balance = std::get<response::GetCurrentAvailableBalance>(*answer).response;
    std::string text = fmt::format(" balance {}", balance ? *balance : -1.0);
    for (const CurrencyPair& pair : pairs) {
      StrategyRequest held = request::Position{strategy::new_request_id(), pair};
      auto position = co_await fn(std::move(held));
      const auto& sides = std::get<response::Position>(*position).response;
      if (!sides) continue;
      text += fmt::format(" {} long {}@{} short {}@{}", pair.base, sides->long_side.quantity,
                          sides->long_side.avg_price, sides->short_side.quantity, sides->short_side.avg_price);
    }
    co_return text;
  };
  auto called_back = [&](StrategyRequestFn fn, std::string name) -> asio::awaitable<Result<>> {
    log.add(name + ":" + co_await prices(fn));
    for (const Buy& order : c.buys) {
      if (order.at != name) continue;
      const CurrencyPair pair = order.base == "BTC" ? kBtc : kEth;
      const auto direction = order.side == OrderSide::Buy ? strategy::Direction::Up : strategy::Direction::Down;
      StrategyRequest placed =
          order.stop ? StrategyRequest{request::Order{
                           strategy::new_request_id(),
                           strategy::OrderParams{.side = order.side, .quantity = order.quantity, .limit = order.limit,
                                                 .stop = strategy::StopParams{*order.stop, direction},
                                                 .reduce = false, .symbol = pair, .market_price = std::nullopt}}}
                     : StrategyRequest{request::Open{
                           strategy::new_request_id(),
                           strategy::OrderParams{.side = order.side, .quantity = order.quantity, .limit = order.limit,
                                                 .symbol = pair},
                           std::nullopt, std::nullopt}};
      const std::string verb = order.side == OrderSide::Buy ? "buy " : "sell ";
      log.add(verb + order.base + ": " + co_await send(fn, std::move(placed)));
    }
    if (std::find(c.books.begin(), c.books.end(), name) != c.books.end()) log.add("books:" + co_await books(fn));
    co_return Result<>{};
  };
  RuntimeHandler handler;
  handler.on_candle_closed = [&](StrategyRequestFn fn, std::string topic, CurrencyPair,
                                 RowsByTopic rows) -> asio::awaitable<Result<>> {
    return called_back(fn, short_name(topic) + " " + std::string{rows.at(topic).back()->get("close").value_or("?")});
  };
  handler.on_datasource_interval = [&](StrategyRequestFn fn, std::string topic,
                                       RowsByTopic rows) -> asio::awaitable<Result<>> {
    return called_back(fn, "funding " + std::string{rows.at(topic).back()->get("rate").value_or("?")});
  };
  handler.on_trade = [&](StrategyRequestFn, trader::Trade trade) -> asio::awaitable<Result<>> {
    const auto stamp = std::chrono::floor<std::chrono::milliseconds>(trade.entry_time).time_since_epoch().count();
    log.add(fmt::format("trade {} @{} m{}", trade.quantity, trade.entry_price, (stamp - kT0) / kMinute));
    co_return Result<>{};
  };
  handler.on_backtest_complete = [&](StrategyRequestFn fn) -> asio::awaitable<Result<>> {
    log.add("complete:" + co_await prices(fn));
    if (c.two_passes && log.count("complete") == 1) {
      StrategyRequest next = request::ContinuePermutation{strategy::new_request_id(), "p1", std::nullopt};
      log.add(co_await send(fn, std::move(next)));
    }
    co_return Result<>{};
  };
  auto runtime = create(config::Backtest{p}, handler);
  ASSERT_TRUE(runtime.has_value());
  auto outcome = zt_core::block_on(runtime->start());
  ASSERT_TRUE(outcome) << outcome.error().message();
  EXPECT_EQ(log.events(), c.events);
  if (!c.written_trades.empty()) {
    std::ifstream file{"performance.json"};
    const std::string written{std::istreambuf_iterator<char>{file}, {}};
    EXPECT_NE(written.find(c.written_trades), std::string::npos) << written;
  }
  testing::settle(runtime);
}

// A market order of a pair before its first candle: refused, as its price is.
std::string no_price(std::string_view pair) {
  return fmt::format("refused: No price for {} yet: no candle of it has come; a pair has a price from its first "
                     "candle on", pair);
}

// A longer candle counts when it closes: the 1m callbacks before it never read its close, the callbacks of the
// moment it closes all find every pair at that moment's prices, and a market order fills at the close of the
// candle its pair last closed. A pair on two intervals stays at its latest candle when the longer one closes
// with it, so an order placed then is stamped with that candle, not with the start of the longer one. A month's
// candle closes with its calendar month: January's on February 1st, not thirty days after it began.
TEST(EndToEnd, ACandleReachesTheTraderAndTheStrategyWhenItCloses) {
  constexpr std::int64_t kJanuary2024 = 1'704'067'200'000;
  constexpr std::int64_t kDay = 1440 * kMinute;
  const ClockCase cases[] = {
      {"BTC on 1m and 5m",
       {{kCandles, minutes(0, 9, 100)}, {kBtc5m, bars({{0, 104}, {5, 109}})}},
       10,
       false,
       {{"BTC1m 100", "BTC"}, {"BTC5m 104", "BTC"}},
       {"BTC1m 100: BTC 100", "buy BTC: Open", "trade 1 @100 m0", "BTC1m 101: BTC 101", "BTC1m 102: BTC 102",
        "BTC1m 103: BTC 103", "BTC1m 104: BTC 104", "BTC5m 104: BTC 104", "buy BTC: Open", "trade 1 @104 m4",
        "BTC1m 105: BTC 105", "BTC1m 106: BTC 106", "BTC1m 107: BTC 107", "BTC1m 108: BTC 108",
        "BTC1m 109: BTC 109", "BTC5m 109: BTC 109", "complete: BTC 109"}},
      {"BTC on 1m without minute 4, and on 5m",
       {{kCandles, minutes(0, 3, 100)}, {kBtc5m, {candle(kT0, "99", "111", "110")}}},
       5,
       false,
       {{"BTC1m 102", "BTC", 1, 108.0, OrderSide::Sell}, {"BTC5m 110", "BTC", 2}},
       {"BTC1m 100: BTC 100", "BTC1m 101: BTC 101", "BTC1m 102: BTC 102", "sell BTC: Open", "BTC1m 103: BTC 103",
        "trade 1 @108 m4", "BTC5m 110: BTC 110", "buy BTC: Open", "trade 2 @110 m4", "complete: BTC 110"}},
      {"BTC on 5m and 1m, in that order, with minute 4 opening above the last close",
       {{kBtc5m, {candle(kT0, "99", "107", "106")}},
        {kCandles, [] {
           auto rows = minutes(0, 3, 100);
           rows.push_back(candle(kT0 + 4 * kMinute, "105", "107", "106"));
           return rows;
         }()}},
       5,
       false,
       {{"BTC1m 103", "BTC", 1, 104.0, OrderSide::Sell}},
       {"BTC1m 100: BTC 100", "BTC1m 101: BTC 101", "BTC1m 102: BTC 102", "BTC1m 103: BTC 103", "sell BTC: Open",
        "trade 1 @106 m4", "BTC5m 106: BTC 106", "BTC1m 106: BTC 106", "complete: BTC 106"}},
      {"BTC on 1m and ETH on 5m",
       {{kCandles, minutes(0, 9, 100)}, {kEth5m, bars({{0, 2004}, {5, 2009}})}},
       10,
       false,
       {{"BTC1m 102", "ETH"}, {"BTC1m 106", "ETH"}},
       {"BTC1m 100: BTC 100 ETH -1", "BTC1m 101: BTC 101 ETH -1", "BTC1m 102: BTC 102 ETH -1",
        "buy ETH: " + no_price("ETH/USDT"),
        "BTC1m 103: BTC 103 ETH -1", "BTC1m 104: BTC 104 ETH 2004", "ETH5m 2004: BTC 104 ETH 2004",
        "BTC1m 105: BTC 105 ETH 2004", "BTC1m 106: BTC 106 ETH 2004", "buy ETH: Open", "trade 1 @2004 m6",
        "BTC1m 107: BTC 107 ETH 2004", "BTC1m 108: BTC 108 ETH 2004", "BTC1m 109: BTC 109 ETH 2009",
        "ETH5m 2009: BTC 109 ETH 2009", "complete: BTC 109 ETH 2009"}},
      {"BTC on 1d and ETH on 1M, over January's end",
       {{"candles-1d-BTC/USDT-bybit|Normalized", bars({{29, 100}, {30, 101}}, kJanuary2024, kDay)},
        {"candles-1M-ETH/USDT-bybit|Normalized", bars({{0, 2000}}, kJanuary2024, kDay)}},
       32 * 1440,
       false,
       {},
       {"BTC1d 100: BTC 100 ETH -1", "BTC1d 101: BTC 101 ETH 2000", "ETH1M 2000: BTC 101 ETH 2000",
        "complete: BTC 101 ETH 2000"},
       kJanuary2024},
  };
  for (const ClockCase& c : cases) run_clock_case(c);
}

// A candle belongs to the period when it closes after its start and by its end, whichever candles the service
// anchors at the end: those closed by it or those started by it. A 1h run from 00:00 to 03:30 replays the hours
// closing at 01:00, 02:00 and 03:00, not the one closing at 04:00; a run from 00:30 replays the hour that closes
// at 01:00. A month run counts calendar months (February to April 2023 is 59 days, February 2024 29), and a
// span that is not a whole number of weeks keeps its last week.
TEST(EndToEnd, ARunReplaysTheCandlesThatCloseInItsPeriod) {
  constexpr std::int64_t kHour = 60 * kMinute;
  constexpr std::int64_t kDay = 24 * kHour;
  constexpr std::int64_t kJanuary2024 = 1'704'067'200'000;  // a Monday
  // One month candle per month of `year` from `first` on, at the month's first day.
  auto months = [](int year, unsigned first, std::vector<int> closes) {
    std::vector<Fields> rows;
    for (std::size_t i = 0; i < closes.size(); ++i) {
      const std::chrono::year_month_day day{std::chrono::year{year} / std::chrono::month{first} / 1 +
                                            std::chrono::months{static_cast<int>(i)}};
      const std::string price = std::to_string(closes[i]);
      rows.push_back(candle(std::chrono::sys_days{day}.time_since_epoch() / std::chrono::milliseconds{1}, price,
                            price, price));
    }
    return rows;
  };
  const std::string btc1h = "candles-1h-BTC/USDT-bybit|Normalized";
  const std::string btc1w = "candles-1w-BTC/USDT-bybit|Normalized";
  const std::string btc1M = "candles-1M-BTC/USDT-bybit|Normalized";
  const auto hours = bars({{-2, 98}, {-1, 99}, {0, 100}, {1, 101}, {2, 102}, {3, 103}, {4, 104}}, kJanuary2024, kHour);
  constexpr std::int64_t kFebruary2023 = 1'675'209'600'000;
  constexpr std::int64_t kFebruary2024 = 1'706'745'600'000;
  const ClockCase cases[] = {
      {"1h from 00:00 to 03:30",
       {{btc1h, hours}},
       210,
       false,
       {},
       {"BTC1h 100: BTC 100", "BTC1h 101: BTC 101", "BTC1h 102: BTC 102", "complete: BTC 102"},
       kJanuary2024},
      {"1h from 00:30 to 03:30",
       {{btc1h, hours}},
       180,
       false,
       {},
       {"BTC1h 100: BTC 100", "BTC1h 101: BTC 101", "BTC1h 102: BTC 102", "complete: BTC 102"},
       kJanuary2024 + 30 * kMinute},
      {"1m from minute 0 to 4:30",
       {{kCandles, minutes(-2, 6, 98)}},
       4.5,
       false,
       {},
       {"BTC1m 100: BTC 100", "BTC1m 101: BTC 101", "BTC1m 102: BTC 102", "BTC1m 103: BTC 103",
        "complete: BTC 103"}},
      {"1M from February to April 2023",
       {{btc1M, months(2022, 12, {98, 99, 100, 101, 102, 103})}},
       59 * 1440,
       false,
       {},
       {"BTC1M 100: BTC 100", "BTC1M 101: BTC 101", "complete: BTC 101"},
       kFebruary2023},
      {"1M over February 2024 alone",
       {{btc1M, months(2024, 1, {99, 100, 101})}},
       29 * 1440,
       false,
       {},
       {"BTC1M 100: BTC 100", "complete: BTC 100"},
       kFebruary2024},
      {"1w from day 3 to day 15, not a whole number of weeks",
       {{btc1w, bars({{-1, 99}, {0, 100}, {1, 101}, {2, 102}, {3, 103}}, kJanuary2024, 7 * kDay)}},
       12 * 1440,
       false,
       {},
       {"BTC1w 100: BTC 100", "BTC1w 101: BTC 101", "complete: BTC 101"},
       kJanuary2024 + 3 * kDay},
  };
  for (const ClockCase& c : cases)
    for (const auto anchor : {testing::Anchor::ClosedBy, testing::Anchor::StartedBy}) run_clock_case(c, anchor);
}

// ETH's first row comes at minute 3: in BTC's callback of minute 0 no pass knows a price of ETH, so a buy is
// refused in the second pass as in the first, instead of filling at the close the first pass ended with. That
// close is still read once the pass has ended.
TEST(EndToEnd, EveryPassStartsWithoutAPriceForAnyPair) {
  const std::vector<std::string> pass = {"BTC1m 100: BTC 100 ETH -1", "buy ETH: " + no_price("ETH/USDT"),
                                         "BTC1m 101: BTC 101 ETH -1", "BTC1m 102: BTC 102 ETH -1",
                                         "BTC1m 103: BTC 103 ETH 210", "ETH1m 210: BTC 103 ETH 210",
                                         "BTC1m 104: BTC 104 ETH 220", "ETH1m 220: BTC 104 ETH 220",
                                         "BTC1m 105: BTC 105 ETH 230", "ETH1m 230: BTC 105 ETH 230",
                                         "complete: BTC 105 ETH 230"};
  std::vector<std::string> events = pass;
  events.push_back("ContinuePermutation");
  events.insert(events.end(), pass.begin(), pass.end());
  run_clock_case({"ETH from minute 3",
                  {{kCandles, minutes(0, 5, 100)}, {kEth1m, bars({{3, 210}, {4, 220}, {5, 230}})}},
                  6,
                  true,
                  {{"BTC1m 100", "ETH"}},
                  events});
}

// A pass starts before its first row: a funding row at 00:00:30 comes before BTC's first candle closes, and its
// callback reads no BTC price and has a buy refused for the want of one in the second pass as in the first, not
// the first pass's last close and "The backtest pass has ended".
TEST(EndToEnd, APassStartsBeforeItsFirstRow) {
  const std::vector<std::string> pass = {"funding 0.1: BTC -1", "buy BTC: " + no_price("BTC/USDT"),
                                         "BTC1m 100: BTC 100", "BTC1m 101: BTC 101", "BTC1m 150: BTC 150",
                                         "complete: BTC 150"};
  std::vector<std::string> events = pass;
  events.push_back("ContinuePermutation");
  events.insert(events.end(), pass.begin(), pass.end());
  run_clock_case({"a funding row before the first candle closes",
                  {{kCandles, bars({{0, 100}, {1, 101}, {2, 150}})}},
                  3,
                  true,
                  {{"funding 0.1", "BTC"}},
                  events,
                  kT0,
                  {{{"start", std::to_string(kT0 + 30'000)}, {"rate", "0.1"}}}});
}

// ETH has no row at minute 2: an ETH market buy placed in BTC's callback of minute 2 fills at ETH's close of
// minute 1, and is stamped minute 2, when it was placed. An order trades against a candle once, however often
// the pair's orders are matched against it: the resting limit placed next leaves what the volume (50) cut off
// the first buy for ETH's next candle.
TEST(EndToEnd, AFillIsNeverStampedBeforeItsOrder) {
  run_clock_case({"ETH without minute 2",
                  {{kCandles, minutes(0, 3, 100)}, {kEth1m, bars({{0, 20}, {1, 21}, {3, 23}})}},
                  4,
                  false,
                  {{"BTC1m 102", "ETH", 60}, {"BTC1m 102", "ETH", 1, 10.0}},
                  {"BTC1m 100: BTC 100 ETH 20", "ETH1m 20: BTC 100 ETH 20", "BTC1m 101: BTC 101 ETH 21",
                   "ETH1m 21: BTC 101 ETH 21", "BTC1m 102: BTC 102 ETH 21", "buy ETH: Open", "buy ETH: Open",
                   "trade 50 @21 m2", "trade 10 @23 m3", "BTC1m 103: BTC 103 ETH 23", "ETH1m 23: BTC 103 ETH 23",
                   "complete: BTC 103 ETH 23"}});
}

// BTC on 5m, ETH on 1m. At 00:05 BTC buys 1 at 100 and rests a sell of 1.5 at 110; at 00:07 an ETH callback
// sells 0.5 BTC at BTC's last close, 100 (stamped 00:06); at 00:10 BTC's candle from 00:05 reaches 121 and fills
// the rest at 110. That fill is made after the one of 00:07, so it is booked after it and stamped no earlier:
// BTC goes long 1, long 0.5, short 1 at 110, and a buy of 1 at 100 at 00:15 gets back 120 (10,015). Stamped
// 00:05, the fill would fold before the sell of 00:07: short 1 at 105, and 10,005 after the buy.
TEST(EndToEnd, APairsFillsAreBookedInTheOrderTheyAreMade) {
  const ClockCase c{
      "BTC on 5m, ETH on 1m",
      {{kBtc5m,
        {ohlc(kT0, "100", "100", "100", "100"), ohlc(kT0 + 5 * kMinute, "100", "121", "100", "104"),
         ohlc(kT0 + 10 * kMinute, "104", "104", "100", "100.0")}},
       {kEth1m, minutes(0, 14, 2000)}},
      15,
      false,
      {{"BTC5m 100", "BTC"},
       {"BTC5m 100", "BTC", 1.5, 110.0, OrderSide::Sell},
       {"ETH1m 2006", "BTC", 0.5, std::nullopt, OrderSide::Sell},
       {"BTC5m 100.0", "BTC"}},
      {"ETH1m 2000: BTC -1 ETH 2000", "ETH1m 2001: BTC -1 ETH 2001", "ETH1m 2002: BTC -1 ETH 2002",
       "ETH1m 2003: BTC -1 ETH 2003", "BTC5m 100: BTC 100 ETH 2004", "buy BTC: Open", "sell BTC: Open",
       "trade 1 @100 m4", "ETH1m 2004: BTC 100 ETH 2004", "ETH1m 2005: BTC 100 ETH 2005",
       "ETH1m 2006: BTC 100 ETH 2006", "sell BTC: Open", "trade 0.5 @100 m6", "ETH1m 2007: BTC 100 ETH 2007",
       "ETH1m 2008: BTC 100 ETH 2008", "trade 1.5 @110 m6", "BTC5m 104: BTC 104 ETH 2009",
       "ETH1m 2009: BTC 104 ETH 2009", "ETH1m 2010: BTC 104 ETH 2010",
       "books: balance 9895 BTC long 0@0 short 1@110 ETH long 0@0 short 0@0", "ETH1m 2011: BTC 104 ETH 2011",
       "ETH1m 2012: BTC 104 ETH 2012", "ETH1m 2013: BTC 104 ETH 2013", "BTC5m 100.0: BTC 100 ETH 2014",
       "buy BTC: Open", "books: balance 10015 BTC long 0@0 short 0@110 ETH long 0@0 short 0@0",
       "trade 1 @100 m14", "ETH1m 2014: BTC 100 ETH 2014", "complete: BTC 100 ETH 2014"},
      kT0,
      {},
      {"ETH1m 2010", "BTC5m 100.0"},
      R"("BTC/USDT":[{"quantity":1.0,"side":"Buy","price":100.0,"time":"1700000240000"},)"
      R"({"quantity":0.5,"side":"Sell","price":100.0,"time":"1700000360000"},)"
      R"({"quantity":1.5,"side":"Sell","price":110.0,"time":"1700000360000"},)"
      R"({"quantity":1.0,"side":"Buy","price":100.0,"time":"1700000840000"}])"};
  for (const auto anchor : {testing::Anchor::ClosedBy, testing::Anchor::StartedBy}) run_clock_case(c, anchor);
}

// An order trades only on prices known to come after it was placed, whoever placed it. A candle that began
// before the order (the order was placed inside it) trades it only on what is known to come later: the move from
// the pair's last close to its close where the order was placed at that last close, its close alone otherwise;
// never on its open, high or low, which may have come before the order.
TEST(EndToEnd, AnOrderTradesOnlyOnPricesKnownToComeAfterIt) {
  constexpr std::int64_t kDay = 1440 * kMinute;
  constexpr std::int64_t kMonday29January2024 = 1'706'486'400'000;
  constexpr std::int64_t kFebruary2024 = 1'706'745'600'000;
  const std::string btc3m = "candles-3m-BTC/USDT-bybit|Normalized";
  const std::string btc1w = "candles-1w-BTC/USDT-bybit|Normalized";
  const std::string btc1M = "candles-1M-BTC/USDT-bybit|Normalized";
  const Buy limit95{"", "BTC", 1, 95.0};
  const Buy stop92{"", "BTC", 1, std::nullopt, OrderSide::Sell, 92.0};
  auto at = [](Buy order, std::string callback) {
    order.at = std::move(callback);
    return order;
  };
  const ClockCase cases[] = {
      // Minute 3 dips to 90 inside the 3m candle from minute 3; the orders placed at the 5m close (minute 5) see
      // only the move from that close, 100, to the 3m candle's, 100.2. A 5m close inside a 3m candle is the
      // pair's price, and trades no resting order.
      {"3m and 5m, which do not nest",
       {{btc3m,
         {ohlc(kT0, "100", "101", "99", "101"), ohlc(kT0 + 3 * kMinute, "101", "101", "90", "100.2"),
          ohlc(kT0 + 6 * kMinute, "100.2", "100.5", "99.5", "100.4")}},
        {kBtc5m, {ohlc(kT0, "100", "101", "90", "100"), ohlc(kT0 + 5 * kMinute, "100", "100.5", "99.5", "100.3")}}},
       10,
       false,
       {at(limit95, "BTC5m 100"), at(stop92, "BTC5m 100")},
       {"BTC3m 101: BTC 101", "BTC5m 100: BTC 100", "buy BTC: Open", "sell BTC: Order", "BTC3m 100.2: BTC 100.2",
        "BTC3m 100.4: BTC 100.4", "BTC5m 100.3: BTC 100.3", "complete: BTC 100.3"}},
      // February closes on Friday 1 March inside the week from Monday 26 February, whose low of 80 came on the
      // 27th: a limit buy at 85 and a stop sell at 90 placed at the month's close see only the move from the
      // month's close to the week's, and the month's close is the pair's price until the week closes.
      {"1w and 1M, the month closing inside a week",
       {{btc1w,
         {ohlc(kMonday29January2024, "100", "101", "99", "101"),
          ohlc(kMonday29January2024 + 7 * kDay, "101", "102", "100", "102"),
          ohlc(kMonday29January2024 + 14 * kDay, "102", "103", "101", "103"),
          ohlc(kMonday29January2024 + 21 * kDay, "103", "104", "102", "104"),
          ohlc(kMonday29January2024 + 28 * kDay, "104", "105", "80", "100.5")}},
        {btc1M, {ohlc(kFebruary2024, "101", "105", "80", "100")}}},
       32 * 1440,
       false,
       {{"BTC1M 100", "BTC", 1, 85.0}, {"BTC1M 100", "BTC", 1, std::nullopt, OrderSide::Sell, 90.0}},
       {"BTC1w 101: BTC 101", "BTC1w 102: BTC 102", "BTC1w 103: BTC 103", "BTC1w 104: BTC 104",
        "BTC1M 100: BTC 100", "buy BTC: Open", "sell BTC: Order", "BTC1w 100.5: BTC 100.5",
        "complete: BTC 100.5"},
       kFebruary2024},
      // A datasource row at minute 7 places its orders inside BTC's candle from minute 5, which dipped to 90 at
      // minute 6 and closes at 103: only that close is known to come after them, and only the limit sell at 101
      // fills, at 103.
      {"a datasource row inside a candle",
       {{kBtc5m, {ohlc(kT0, "100", "100", "100", "100"), ohlc(kT0 + 5 * kMinute, "100", "103", "90", "103")}}},
       10,
       false,
       {at(limit95, "funding 0.1"), at(stop92, "funding 0.1"), {"funding 0.1", "BTC", 1, 101.0, OrderSide::Sell}},
       {"BTC5m 100: BTC 100", "funding 0.1: BTC 100", "buy BTC: Open", "sell BTC: Order", "sell BTC: Open",
        "trade 1 @103 m5", "BTC5m 103: BTC 103", "complete: BTC 103"},
       kT0,
       {{{"start", std::to_string(kT0 + 7 * kMinute)}, {"rate", "0.1"}}}},
      // BTC's 1m candles 11 to 14 are missing; at minute 13 an ETH callback places a stop sell at 98 on BTC, which
      // stands at its close of minute 11, 100. The 5m close of minute 15, 96, is the only BTC price known to come
      // after the order: it fills there, not at 98 on the move from 100, most of which may have come before it.
      {"another pair's callback inside a pair's gap",
       {{kCandles, minutes(0, 10, 90)},
        {kBtc5m, {ohlc(kT0, "90", "94", "90", "94"), ohlc(kT0 + 5 * kMinute, "95", "99", "95", "99"),
                  ohlc(kT0 + 10 * kMinute, "100", "101", "95", "96")}},
        {kEth1m, minutes(0, 14, 2000)}},
       15,
       false,
       {{"ETH1m 2012", "BTC", 1, std::nullopt, OrderSide::Sell, 98.0}},
       [] {
         std::vector<std::string> events;
         for (int m = 0; m <= 10; ++m) {
           const std::string prices = fmt::format(": BTC {} ETH {}", 90 + m, 2000 + m);
           events.push_back(fmt::format("BTC1m {}", 90 + m) + prices);
           if (m == 4 || m == 9) events.push_back(fmt::format("BTC5m {}", 90 + m) + prices);
           events.push_back(fmt::format("ETH1m {}", 2000 + m) + prices);
         }
         events.insert(events.end(), {"ETH1m 2011: BTC 100 ETH 2011", "ETH1m 2012: BTC 100 ETH 2012",
                                      "sell BTC: Order", "ETH1m 2013: BTC 100 ETH 2013", "trade 1 @96 m14",
                                      "BTC5m 96: BTC 96 ETH 2014", "ETH1m 2014: BTC 96 ETH 2014",
                                      "complete: BTC 96 ETH 2014"});
         return events;
       }()},
  };
  for (const ClockCase& c : cases)
    for (const auto anchor : {testing::Anchor::ClosedBy, testing::Anchor::StartedBy}) run_clock_case(c, anchor);
}

TEST(EndToEnd, APaperRunFollowsTheStreamOnTheSimulatedTrader) {
  testing::ModeGuard mode{false};
  zt_core::log::ScopedCapture capture{"kestrelia::runtime", Level::Info};
  testing::FakeDataService service;
  FakeBybit bybit;
  service.add_candles(kCandles, {candle(kT0, "99", "101", "100")});
  zt_testing::FakeWsServer stream;
  zt_testing::ScopedEnv ws_url{"DATASOURCE_WS_URL", stream.url()};
  auto frame = [](const Fields& row) {
    std::string text = "[\"" + kCandles + "\",{";
    for (std::size_t i = 0; i < row.size(); ++i)
      text += fmt::format("{}\"{}\":\"{}\"", i ? "," : "", row[i].first, row[i].second);
    return text + "}]";
  };
  const std::string funding = "funding|BTCUSDT|bybit|Normalized";
  stream.script_next({
      WsStep::text(frame(candle(kT0 + kMinute, "100", "111", "110"))),
      WsStep::text(frame(candle(kT0 + 2 * kMinute, "110", "112", "111", "false"))),
      WsStep::text("[\"" + funding + R"(",{"start":"1700000130000","rate":"0.1"}])"),
      WsStep::text(frame(candle(kT0 + 2 * kMinute, "110", "113", "112"))),
      WsStep::text(R"({"_error":"subscription expired"})"),
  });

  testing::EventLog log;
  RuntimeHandler handler;
  auto price = [](StrategyRequestFn fn) -> asio::awaitable<std::string> {
    StrategyRequest ask = request::GetCurrentPrice{strategy::new_request_id(), kBtc};
    auto answer = co_await fn(std::move(ask));
    if (!answer) co_return answer.error().message();
    co_return fmt::format("{}", *std::get<response::GetCurrentPrice>(*answer).response);
  };
  handler.on_candle_closed = [&](StrategyRequestFn fn, std::string, CurrencyPair,
                                 RowsByTopic rows) -> asio::awaitable<Result<>> {
    log.add(fmt::format("candle [{}] price {}", testing::closes(rows.begin()->second), co_await price(fn)));
    co_return Result<>{};
  };
  handler.on_datasource_interval = [&](StrategyRequestFn fn, std::string topic,
                                       RowsByTopic) -> asio::awaitable<Result<>> {
    log.add(fmt::format("data {} price {}", topic, co_await price(fn)));
    co_return Result<>{};
  };
  LiveStrategyParams p;
  p.candle_topics = {kCandles};
  p.datasource_topics = {funding};
  p.data_count = 5;
  p.active_order_interval = 1;
  p.api_key = "data-key";
  p.api_secret = "data-secret";

  auto runtime = create(config::Paper{p}, handler);
  ASSERT_TRUE(runtime.has_value());
  auto outcome = zt_core::block_on(zt_core::with_timeout(10s, runtime->start()));
  ASSERT_TRUE(outcome.has_value()) << "the run did not end";
  ASSERT_FALSE(*outcome);
  EXPECT_EQ(outcome->error().message(), "[Runtime] The data service sent an error: subscription expired");
  EXPECT_TRUE(testing::logged(capture.sink(), Level::Error, "[Runtime] The data service sent an error: subscription expired"));
  // The forming candle moved the price (111) without a callback and without entering the buffer.
  EXPECT_EQ(log.events(), (std::vector<std::string>{"candle [100,110] price 110", "data funding|BTCUSDT|bybit price 111",
                                                    "candle [100,110,112] price 112"}));
  testing::settle(runtime);
}

TEST(EndToEnd, ConstructionRefusesWhatItCannotRun) {
  testing::ModeGuard mode{false};
  FakeBybit bybit;
  {
    SCOPED_TRACE("the live modes without a key file or a management service to ask");
    zt_testing::ScopedEnv no_service{"MANAGEMENT_API_URL", std::nullopt};
    zt_testing::ScopedEnv any_port{"KESTRELIA_SERVER_BIND", "127.0.0.1:0"};  // a Live run binds it first
    LiveStrategyParams p;
    p.candle_topics = {kCandles};
    for (RuntimeConfig config : {RuntimeConfig{config::Live{p, nullptr, "secret-id", "token"}},
                                 RuntimeConfig{config::LiveTestnet{p, nullptr, "secret-id", "token"}}}) {
      Result<> error;
      EXPECT_FALSE(create(config, {}, &error).has_value());
      ASSERT_FALSE(error);
      EXPECT_EQ(error.error().message(), "`MANAGEMENT_API_URL` must be defined in the environment for using Trader");
    }
    EXPECT_EQ(bybit.requests(), 0u);
  }
  {
    SCOPED_TRACE("a backtest that ends before it starts");
    auto p = backtest_params();
    std::swap(p.start_date, p.end_date);
    Result<> error;
    EXPECT_FALSE(create(config::Backtest{p}, {}, &error).has_value());
    ASSERT_FALSE(error);
    EXPECT_EQ(error.error().message().substr(0, 35), "The backtest ends before it starts:");
    EXPECT_EQ(bybit.requests(), 0u);
  }
  {
    SCOPED_TRACE("hedge mode is set for the process once the backtest's trader is built");
    auto p = backtest_params();
    p.hedge_mode = true;
    auto runtime = create(config::Backtest{p}, {});
    EXPECT_TRUE(runtime.has_value());
    EXPECT_TRUE(trader::HEDGE_MODE.load());
    testing::settle(runtime);
  }
}

}  // namespace
}  // namespace kestrelia::runtime

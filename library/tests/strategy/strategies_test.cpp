// The backtest and live strategies: opening positions, permutations, backtest results, order-update routing,
// builders and debug texts.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <limits>
#include <sstream>

#include "kestrelia/strategy/backtest_strategy.hpp"
#include "kestrelia/strategy/live_strategy.hpp"
#include "kestrelia/trader/flags.hpp"
#include "support/strategies.hpp"
#include "zt_core/text/debug.hpp"

namespace {

using namespace kestrelia::strategy;
using kestrelia::testing::kBtc;
using kestrelia::testing::ModeGuard;
using kestrelia::trader::Trade;
using kestrelia::trader::TradeType;
using zt_core::domain::exchanges::entities::ClientOrderId;
using zt_core::domain::exchanges::entities::ExtraParams;
using zt_core::domain::exchanges::entities::OrderType;
using namespace std::chrono_literals;

using kestrelia::testing::run;

TEST(BacktestStrategy, OpenPlacesTheEntryWithItsExitsAttached) {
  ModeGuard net{false};
  auto backtest = kestrelia::testing::backtest();
  auto opened = run(backtest.strategy->open(OrderSide::Buy, 1.0, 100.0, 110.0, 90.0, kBtc, std::nullopt));
  ASSERT_TRUE(opened.has_value());
  EXPECT_EQ(opened->client_order_id.value, "cid-1");

  // One order: the trader places the take-profit and the stop-loss as far as the entry fills.
  const auto& placed = backtest.trader->placed;
  ASSERT_EQ(placed.size(), 1u);
  EXPECT_EQ(placed[0].side, OrderSide::Buy);
  EXPECT_EQ(placed[0].order_type, OrderType::limit());
  EXPECT_EQ(placed[0].price, 100.0);
  EXPECT_FALSE(placed[0].reduce_only);
  EXPECT_EQ(placed[0].extra_params,
            (std::optional<ExtraParams>{{{"takeProfit", "110"}, {"stopLoss", "90"}, {"tpslMode", "partial"}}}));
  EXPECT_EQ(backtest.trader->state().active_orders->snapshot().size(), 1u);

  ASSERT_TRUE(
      run(backtest.strategy->open(OrderSide::Sell, 2.0, std::nullopt, std::nullopt, 120.0, kBtc, std::nullopt)));
  ASSERT_EQ(placed.size(), 2u);
  EXPECT_EQ(placed[1].order_type, OrderType::market());
  EXPECT_EQ(placed[1].extra_params, (std::optional<ExtraParams>{{{"stopLoss", "120"}, {"tpslMode", "partial"}}}));
}

TEST(BacktestStrategy, NoTakeProfitOrStopLossWithoutTheEntry) {
  ModeGuard net{false};
  auto backtest = kestrelia::testing::backtest();
  backtest.trader->refuse_orders = "Insufficient balance";
  auto opened = run(backtest.strategy->open(OrderSide::Buy, 1.0, 100.0, 110.0, 90.0, kBtc, std::nullopt));
  ASSERT_FALSE(opened.has_value());
  EXPECT_EQ(opened.error().message(), "Insufficient balance");
  EXPECT_EQ(backtest.trader->placed.size(), 1u);
}

TEST(Strategies, OpenRefusesAnUnusableTakeProfitOrStopLossBeforeTheEntry) {
  ModeGuard net{false};
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const double inf = std::numeric_limits<double>::infinity();
  struct Case {
    std::optional<double> take_profit, stop_loss;
    std::string message;
  };
  const Case cases[] = {
      {nan, 90.0, "The take_profit is invalid: NaN, take_profit must be a finite number above 0"},
      {110.0, inf, "The stop_loss is invalid: inf, stop_loss must be a finite number above 0"},
      {0.0, std::nullopt, "The take_profit is invalid: 0.0, take_profit must be a finite number above 0"},
      {std::nullopt, -90.0, "The stop_loss is invalid: -90.0, stop_loss must be a finite number above 0"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.message);
    auto backtest = kestrelia::testing::backtest();
    auto live = kestrelia::testing::live(false);
    for (auto* strategy : {static_cast<StatefulStrategy*>(backtest.strategy.get()),
                           static_cast<StatefulStrategy*>(live.strategy.get())}) {
      auto opened =
          run(strategy->open(OrderSide::Buy, 1.0, std::nullopt, c.take_profit, c.stop_loss, kBtc, std::nullopt));
      ASSERT_FALSE(opened.has_value());
      EXPECT_EQ(opened.error().message(), c.message);
    }
    EXPECT_TRUE(backtest.trader->placed.empty());
    EXPECT_TRUE(live.trader->placed.empty());
  }
}

TEST(LiveStrategy, OpenAttachesTakeProfitToTheEntry) {
  ModeGuard net{false};
  auto live = kestrelia::testing::live(false);
  ASSERT_TRUE(
      run(live.strategy->open(OrderSide::Buy, 1.0, std::nullopt, 110.0, std::nullopt, kBtc, std::nullopt)));
  ASSERT_EQ(live.trader->placed.size(), 1u);
  EXPECT_EQ(live.trader->placed[0].order_type, OrderType::market());
  EXPECT_EQ(live.trader->placed[0].extra_params,
            (std::optional<ExtraParams>{{{"takeProfit", "110"}, {"tpslMode", "partial"}}}));
  EXPECT_TRUE(live.trader->state().active_orders->snapshot().empty());
}

// Whether the strategy started a pass; a failure fails the test.
bool starts_a_pass(kestrelia::strategy::BacktestStrategy& strategy) {
  auto started = strategy.start_backtest_pass();
  EXPECT_TRUE(started.has_value()) << started.error().message();
  return started && *started;
}

TEST(BacktestStrategy, ContinuePermutationsAsksItsOwnRunForOneMorePass) {
  ModeGuard net{false};
  auto backtest = kestrelia::testing::backtest();
  auto other = kestrelia::testing::backtest();
  backtest.trader->permutations.push_back(
      *kestrelia::statistics::Performance::create("p0", std::nullopt, {}, {}, {}, 10'000.0));
  EXPECT_TRUE(starts_a_pass(*backtest.strategy));  // a run's first pass is always due
  EXPECT_FALSE(starts_a_pass(*backtest.strategy));
  EXPECT_TRUE(starts_a_pass(*other.strategy));
  // Two calls during a pass ask for the one pass after it, which the last names; the pass under way keeps its
  // record, and the other backtest's replay is not asked for any.
  const auto ids = [&] {
    std::vector<std::string> out;
    for (const auto& record : backtest.trader->permutations) out.push_back(record.id);
    return out;
  };
  ASSERT_TRUE(backtest.strategy->continue_permutations("p1", "{\"fast\":3}"));
  ASSERT_TRUE(backtest.strategy->continue_permutations("p2", std::nullopt));
  EXPECT_TRUE(kestrelia::trader::CONTINUE_BACKTEST.load());
  EXPECT_EQ(ids(), std::vector<std::string>{"p0"});
  EXPECT_FALSE(starts_a_pass(*other.strategy));
  EXPECT_TRUE(starts_a_pass(*backtest.strategy));
  EXPECT_EQ(ids(), (std::vector<std::string>{"p0", "p2"}));
  EXPECT_FALSE(kestrelia::trader::CONTINUE_BACKTEST.load());
  EXPECT_FALSE(starts_a_pass(*backtest.strategy));
  // A new run starts with its own first pass, and nothing asked in the last run carries over.
  ASSERT_TRUE(backtest.strategy->continue_permutations("p3", std::nullopt));
  backtest.strategy->begin_run();
  EXPECT_TRUE(starts_a_pass(*backtest.strategy));
  EXPECT_FALSE(starts_a_pass(*backtest.strategy));

  // Asked before the first pass, it is the second: the first runs under the record the trader was built with.
  backtest = kestrelia::testing::backtest();
  backtest.trader->permutations.push_back(
      *kestrelia::statistics::Performance::create("p0", std::nullopt, {}, {}, {}, 10'000.0));
  ASSERT_TRUE(backtest.strategy->continue_permutations("p1", "{\"fast\":3}"));
  EXPECT_TRUE(starts_a_pass(*backtest.strategy));
  EXPECT_EQ(ids(), std::vector<std::string>{"p0"});
  EXPECT_TRUE(kestrelia::trader::CONTINUE_BACKTEST.load());
  EXPECT_TRUE(starts_a_pass(*backtest.strategy));
  const auto& permutations = backtest.trader->permutations;
  ASSERT_EQ(permutations.size(), 2u);
  EXPECT_EQ(permutations[1].id, "p1");
  EXPECT_EQ(permutations[1].params, "{\"fast\":3}");
  EXPECT_EQ(permutations[1].symbols, std::vector<CurrencyPair>{kBtc});
  EXPECT_EQ(permutations[1].initial_capital, 10'000.0);
  EXPECT_FALSE(starts_a_pass(*backtest.strategy));
}

TEST(BacktestStrategy, UpdateBacktestPerformanceEndsThePermutation) {
  ModeGuard net{false};
  auto backtest = kestrelia::testing::backtest();
  auto& trader = *backtest.trader;
  auto& state = trader.state_mut();

  EXPECT_EQ(backtest.strategy->update_backtest_performance().error().message(),
            "Performance is guaranteed to be present during Backtest");
  trader.permutations.push_back(*kestrelia::statistics::Performance::create("p0", std::nullopt, {}, {}, {}, 10'000.0));
  EXPECT_EQ(backtest.strategy->update_backtest_performance().error().message(),
            "Running backtest will have available balance");

  const kestrelia::trader::DateTime t0{std::chrono::sys_days{std::chrono::year{2024} / 1 / 1}};
  state.available_balances = {{10'000.0, t0}, {9'000.0, t0 + 1min}};
  state.trades[kBtc] = {Trade{1, OrderSide::Buy, 100, t0, TradeType::Open}};
  state.tp_sl_orders = {{"tp", std::nullopt}};
  trader.order_pools[kBtc]["a"] = order_state::OpenCreated{{}, t0};
  trader.stop_orders[kBtc][{100.0, 90.0}].push_back({ClientOrderId{"s"}, OrderRequest{}});
  const std::vector<Trade> filed = state.trades.at(kBtc).trades();

  ASSERT_TRUE(backtest.strategy->update_backtest_performance());
  EXPECT_EQ(trader.permutations.back().trades, (std::map<std::decay_t<decltype(kBtc)>, std::vector<Trade>>{{kBtc, filed}}));
  EXPECT_TRUE(state.trades.at(kBtc).empty());
  EXPECT_EQ(state.available_balances.back().value, 10'000.0);
  EXPECT_EQ(state.available_balances.back().timestamp, t0 + 1min);
  EXPECT_TRUE(state.tp_sl_orders.empty());
  EXPECT_TRUE(trader.order_pools.at(kBtc).empty());
  EXPECT_TRUE(trader.stop_orders.at(kBtc).empty());

  // Without a new permutation the emptied histories replace the saved ones.
  ASSERT_TRUE(backtest.strategy->update_backtest_performance());
  EXPECT_TRUE(trader.permutations.back().trades.at(kBtc).empty());
}

TEST(BacktestStrategy, WriteBacktestResultWritesPerformanceJsonInTheWorkingDirectory) {
  ModeGuard net{false};
  auto backtest = kestrelia::testing::backtest();
  backtest.trader->permutations.push_back(
      *kestrelia::statistics::Performance::create("p0", std::nullopt, {"candles-1m-BTC/USDT-x"}, {}, {}, 1.5));
  const auto previous = std::filesystem::current_path();
  const auto dir = std::filesystem::temp_directory_path() / "kestrelia-backtest-result-test";
  std::filesystem::remove_all(dir);
  std::filesystem::create_directories(dir);
  std::filesystem::current_path(dir);
  auto written = backtest.strategy->write_backtest_result();
  std::filesystem::current_path(previous);
  ASSERT_TRUE(written.has_value()) << written.error().message();
  std::stringstream text;
  text << std::ifstream{dir / "performance.json"}.rdbuf();
  std::filesystem::remove_all(dir);
  EXPECT_EQ(text.str(),
            R"([{"id":"p0","params":null,"symbols":["BTC/USDT"],"initial_capital":1.5,)"
            R"("intervals":{"BTC/USDT":["OneMinute"]},"trades":{"BTC/USDT":[]},"start_time":"0","end_time":"0",)"
            R"("version":"1.0.1alpha"}])");
}

TEST(Strategies, OrderUpdatesReachTheBookkeepingOfTheTraderTheyHold) {
  ModeGuard net{false};
  UnifiedOrderUpdate update;
  update.symbol = kBtc;
  update.order_type = OrderType::market();
  update.status = zt_core::domain::exchanges::entities::OrderStatus::Filled;
  update.filled_size = 2;
  update.exchange_order_id = "x1";

  auto paper = kestrelia::testing::live(true);
  ASSERT_TRUE(run(paper.strategy->handle_order_update(update)));
  EXPECT_EQ(paper.trader->applied.size(), 1u);

  auto live = kestrelia::testing::live(false);
  ASSERT_TRUE(run(live.strategy->handle_order_update(update)));
  EXPECT_EQ(live.trader->state().trades.at(kBtc).size(), 1u);

  auto backtest = kestrelia::testing::backtest();
  ASSERT_TRUE(run(backtest.strategy->handle_order_update(update)));
  EXPECT_EQ(backtest.trader->applied.size(), 1u);
}

TEST(Strategies, BuildersHandOverTheTraderAndRefuseAMismatch) {
  auto trader = std::make_unique<kestrelia::testing::FakeTrader>(false);
  auto refused = run(BacktestStrategy::builder()
                         .params(kestrelia::testing::backtest_params())
                         .trader(std::move(trader))
                         .build());
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error().message(), "BacktestStrategy must hold a LocalTrader");

  auto own = std::make_unique<kestrelia::testing::FakeTrader>(false);
  auto* raw = own.get();
  auto hook = std::make_shared<Notification>();
  auto built = run(LiveStrategy::builder().notification(hook).trader(std::move(own)).params({}).build());
  ASSERT_TRUE(built.has_value());
  EXPECT_EQ((*built)->trader().get(), raw);
  EXPECT_EQ((*built)->trader_mut().get(), raw);
  EXPECT_EQ((*built)->notification(), hook);
  EXPECT_TRUE(raw->placed.empty());
}

TEST(Strategies, DebugTextsNeverShowTheMarketDataSecret) {
  auto backtest = kestrelia::testing::backtest();
  const std::string text = backtest.strategy->debug();
  EXPECT_EQ(text,
            "BacktestStrategy { params: BacktestStrategyParams { exchange: BybitLinear, datasource_topics: [], "
            "candle_topics: [\"candles-1m-BTC/USDT-bybit_linear\"], start_date: 1970-01-01T00:00:00Z, end_date: "
            "1970-01-01T00:00:00Z, initial_capital: 10000.0, data_count: 0, hedge_mode: false, "
            "active_order_interval: 0, api_key: \"key\", permutation_id: \"p0\" }, notification: None, trader: "
            "FakeTrader(local) }");

  LiveStrategyParams params;
  params.api_secret = "very-secret";
  params.exchange_keys_path = "keys.json";
  const std::string live = zt_core::text::debug(params);
  EXPECT_EQ(live.find("very-secret"), std::string::npos);
  EXPECT_NE(live.find("exchange_keys_path: Some(\"keys.json\")"), std::string::npos);
}

}  // namespace

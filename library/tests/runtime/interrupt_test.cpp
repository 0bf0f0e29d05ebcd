// A Ctrl-C while a callback awaits, in each mode: the callback is cut where it waits, and its watched call lets
// the run's stop go before the run does, so nothing touches the stop once start() has returned (the sanitizers
// would find the touch; the run's end and the callback's cut are what any build sees).
#include <gtest/gtest.h>

#include <csignal>

#include "runtime/support.hpp"
#include "server/support.hpp"
#include "kestrelia/strategy/live_strategy.hpp"
#include "support/fake_trader.hpp"
#include "support/strategies.hpp"
#include "zt_core/runtime.hpp"
#include "zt_testing/support.hpp"

namespace kestrelia::runtime::interrupt_test {
namespace {

using namespace std::chrono_literals;
using Level = zt_core::log::Level;

enum class Mode { Backtest, Paper, Live };

LiveStrategyParams live_params() {
  LiveStrategyParams p;
  p.candle_topics = {testing::kCandles};
  p.data_count = 1;
  p.api_key = "data-key";
  p.api_secret = "data-secret";
  return p;
}

BacktestStrategyParams backtest_params() {
  BacktestStrategyParams p;
  p.candle_topics = {testing::kCandles};
  p.data_count = 1;
  p.start_date = zt_core::utils::time::DateTime{std::chrono::milliseconds{testing::kT0}};
  p.end_date = zt_core::utils::time::DateTime{std::chrono::milliseconds{testing::kT0 + 5 * testing::kMinute}};
  p.initial_capital = 10'000.0;
  p.permutation_id = "p0";
  p.api_key = "data-key";
  p.api_secret = "data-secret";
  return p;
}

// The run of `mode` on the fake trader; a Live run serves copy trading on a port of its own.
std::optional<Runtime> assemble(Mode mode, const RuntimeHandler& handler, const RuntimeOptions& options) {
  return zt_core::block_on([&]() -> asio::awaitable<std::optional<Runtime>> {
    // Named, not temporaries in the awaited calls: GCC 12 mishandles temporaries in co_await arguments.
    auto trader = std::make_unique<testing::FakeTrader>(mode != Mode::Live);
    if (mode == Mode::Backtest) {
      BacktestStrategyParams params = backtest_params();
      trader->know(testing::kBtc, 1.0);
      trader->state_mut().available_balances.push_back({params.initial_capital, {}});
      trader->permutations.push_back(*statistics::Performance::create(params.permutation_id, std::nullopt,
                                                                      params.candle_topics, params.start_date,
                                                                      params.end_date, params.initial_capital));
      auto strategy = co_await strategy::BacktestStrategy::builder().params(params).trader(std::move(trader)).build();
      if (!strategy) co_return std::nullopt;
      RuntimeConfig config = config::Backtest{params};
      auto built = co_await Runtime::assemble(std::move(config), handler, std::move(*strategy), options);
      if (!built) co_return std::nullopt;
      co_return std::move(*built);
    }
    LiveStrategyParams params = live_params();
    auto strategy = co_await strategy::LiveStrategy::builder().params(params).trader(std::move(trader)).build();
    if (!strategy) co_return std::nullopt;
    RuntimeConfig config = mode == Mode::Paper ? RuntimeConfig{config::Paper{params}}
                                               : RuntimeConfig{config::Live{params, nullptr, "secret", "token"}};
    auto built = co_await Runtime::assemble(std::move(config), handler, std::move(*strategy), options);
    if (!built) co_return std::nullopt;
    co_return std::move(*built);
  }());
}

// SIGINT's disposition before the runs, restored after: the runtime passes each Ctrl-C on to it, and the default
// one would end the process.
extern "C" void ignore_passed_on(int) {}

TEST(RunInterrupt, ACtrlCDuringAnAwaitingCallbackCutsItBeforeTheRunLetsItsStopGo) {
  testing::ModeGuard guard{false};
  struct sigaction passing {}, previous{};
  passing.sa_handler = &ignore_passed_on;
  sigemptyset(&passing.sa_mask);
  ASSERT_EQ(::sigaction(SIGINT, &passing, &previous), 0);
  testing::FakeDataService service;
  testing::CtrlC ctrl_c;
  for (const Mode mode : {Mode::Backtest, Mode::Paper, Mode::Live}) {
    SCOPED_TRACE(mode == Mode::Backtest ? "backtest" : mode == Mode::Paper ? "paper" : "live");
    zt_core::log::ScopedCapture capture{"kestrelia::runtime", Level::Info};
    bool cut = false;
    RuntimeHandler handler;
    // Waits for ever unless the run's stop cuts it.
    handler.on_init = [&cut, &ctrl_c](StrategyRequestFn) -> asio::awaitable<Result<>> {
      ctrl_c.send();
      cut = !co_await zt_core::sleep_for(1h);
      co_return Result<>{};
    };
    RuntimeOptions options;
    options.server.bind_address = asio::ip::address_v4::loopback();
    options.server.port = 0;
    options.server.follower_traders = std::make_shared<testing::FakeFollowerTraders>();
    auto runtime = assemble(mode, handler, options);
    ASSERT_TRUE(runtime.has_value());

    auto outcome = zt_core::block_on(zt_core::with_timeout(20s, runtime->start()));
    ASSERT_TRUE(outcome.has_value()) << "the run outlived its stop";
    EXPECT_TRUE(*outcome) << outcome->error().message();
    EXPECT_TRUE(cut) << "the callback ended some other way than by the stop";
    EXPECT_TRUE(testing::logged(capture.sink(), Level::Warn, "Received SIGINT, shutting down..."));
    testing::settle(runtime);
  }
  ::sigaction(SIGINT, &previous, nullptr);
}

}  // namespace
}  // namespace kestrelia::runtime::interrupt_test

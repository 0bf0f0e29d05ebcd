// A Ctrl-C while a callback awaits, in each mode: the callback is cut where it waits, and its watched call lets
// the run's stop go before the run does, so nothing touches the stop once start() has returned (the sanitizers
// would find the touch; the run's end and the callback's cut are what any build sees). A Ctrl-C as a run opens is
// its stop; what the runs took of SIGINT the program has back once none holds it, and a default is honoured.
#include <gtest/gtest.h>

#include <atomic>
#include <csignal>
#include <cstdlib>
#include <thread>

#include "runtime/interrupt.hpp"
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

extern "C" void ignore_passed_on(int) {}

// SIGINT's disposition for a test's runs, one that takes what the runtime passes on (the default would end the
// process), and the one before it put back after.
class PassedOnSigint {
 public:
  PassedOnSigint() {
    struct sigaction passing {};
    passing.sa_handler = &ignore_passed_on;
    sigemptyset(&passing.sa_mask);
    EXPECT_EQ(::sigaction(SIGINT, &passing, &previous_), 0);
  }
  ~PassedOnSigint() { ::sigaction(SIGINT, &previous_, nullptr); }
  PassedOnSigint(const PassedOnSigint&) = delete;
  PassedOnSigint& operator=(const PassedOnSigint&) = delete;

 private:
  struct sigaction previous_ {};
};

TEST(RunInterrupt, ACtrlCDuringAnAwaitingCallbackCutsItBeforeTheRunLetsItsStopGo) {
  testing::ModeGuard guard{false};
  const PassedOnSigint passed_on;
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
}

// A Ctrl-C that lands once the run's stop is made and before start() is awaited (the Python binding makes the stop
// at start()'s first step; the run opens some loop turns later) is the run's stop: the run calls nothing, and ends.
// Before, the run's watcher subscribed only as the run opened, and the interrupt, counted, reached no one: the run
// went on to its end, or for ever.
TEST(RunInterrupt, ACtrlCAsTheRunOpensIsItsStop) {
  testing::ModeGuard guard{false};
  const PassedOnSigint passed_on;
  testing::FakeDataService service;
  testing::CtrlC ctrl_c;
  for (const Mode mode : {Mode::Backtest, Mode::Paper}) {
    SCOPED_TRACE(mode == Mode::Backtest ? "backtest" : "paper");
    zt_core::log::ScopedCapture capture{"kestrelia::runtime", Level::Info};
    bool called = false;
    RuntimeHandler handler;
    handler.on_init = [&called](StrategyRequestFn) -> asio::awaitable<Result<>> {
      called = true;
      co_return Result<>{};
    };
    auto runtime = assemble(mode, handler, RuntimeOptions{});
    ASSERT_TRUE(runtime.has_value());

    const RunStop stop;
    const auto before = interrupts_received();
    ctrl_c.send();
    ASSERT_TRUE(zt_testing::wait_until([&] { return interrupts_received() > before; }));
    auto outcome = zt_core::block_on(zt_core::with_timeout(20s, runtime->start(stop)));
    ASSERT_TRUE(outcome.has_value()) << "the Ctrl-C was lost";
    EXPECT_TRUE(*outcome) << outcome->error().message();
    EXPECT_FALSE(called) << "the run began after its stop";
    // Told by the run's watcher, which may hear of it only as the run ends.
    EXPECT_TRUE(zt_testing::wait_until(
        [&] { return testing::logged(capture.sink(), Level::Warn, "Received SIGINT, shutting down..."); }));
    testing::settle(runtime);
  }
}

struct sigaction sigint_disposition() {
  struct sigaction current {};
  (void)::sigaction(SIGINT, nullptr, &current);
  return current;
}

void set_sigint(void (*handler)(int)) {
  struct sigaction wanted {};
  wanted.sa_handler = handler;
  sigemptyset(&wanted.sa_mask);
  ASSERT_EQ(::sigaction(SIGINT, &wanted, nullptr), 0);
}

bool engine_holds_sigint() { return (sigint_disposition().sa_flags & SA_SIGINFO) != 0; }

extern "C" void the_programs_own(int) {}

// The engine's handler takes SIGINT while a run holds it, and once the last hold is gone SIGINT has the disposition
// the program had set: its handler, the default or "ignore" (a child started later inherits that). One the program
// set while the runs held it stays the program's. Before, the engine's handler stayed for the life of the process.
TEST(InterruptHub, TheLastRunToEndGivesTheProgramItsDisposition) {
  const struct sigaction before = sigint_disposition();
  struct Case {
    const char* name;
    void (*handler)(int);
  };
  for (const Case& set : {Case{"ignored", SIG_IGN}, Case{"the program's handler", &the_programs_own},
                          Case{"the default", SIG_DFL}}) {
    SCOPED_TRACE(set.name);
    set_sigint(set.handler);
    {
      auto first = detail::watch_interrupts();
      ASSERT_TRUE(first) << first.error().message();
      {
        auto second = detail::watch_interrupts();
        ASSERT_TRUE(second) << second.error().message();
        EXPECT_TRUE(engine_holds_sigint());
      }
      EXPECT_TRUE(engine_holds_sigint()) << "given back while a run still held it";
    }
    EXPECT_FALSE(engine_holds_sigint());
    EXPECT_EQ(sigint_disposition().sa_handler, set.handler);
  }
  {
    SCOPED_TRACE("set by the program during the run");
    set_sigint(SIG_IGN);
    auto held = std::optional{detail::watch_interrupts()};
    ASSERT_TRUE(*held);
    set_sigint(&the_programs_own);
    held.reset();
    EXPECT_EQ(sigint_disposition().sa_handler, &the_programs_own);
  }
  ::sigaction(SIGINT, &before, nullptr);
}

std::atomic<int> g_passed_on{0};
extern "C" void count_passed_on(int) { g_passed_on.fetch_add(1); }

// A Ctrl-C a run keeps from the program is never passed on, however soon the run hears it, ends and lets go of
// its claim: here the run ends the moment the count moves, from another thread, while the handler still runs on
// this one. Before, the handler counted the Ctrl-C and read the claim after; the run's end in between reset the
// claim, and the Ctrl-C that had stopped the run went on to the program as well (asyncio.run's handler then
// raised KeyboardInterrupt from a run that had returned).
TEST(InterruptHub, ACtrlCTheRunKeepsIsNeverPassedOnHoweverSoonTheRunEnds) {
  const struct sigaction before = sigint_disposition();
  set_sigint(&count_passed_on);
  g_passed_on = 0;
  // Before, nearly every try passed its Ctrl-C on; a few hundred show it on two loaded cores too.
  constexpr int kTries = 500;
  for (int attempt = 0; attempt < kTries; ++attempt) {
    std::optional<Result<detail::Interrupts>> held{detail::watch_interrupts(StopInterrupt::KeptByRun)};
    ASSERT_TRUE(*held) << (*held).error().message();
    const std::uint64_t since = (**held).watch.since();
    std::atomic<bool> spinning{false};
    std::thread run_end{[&] {
      spinning.store(true);
      while (interrupts_received() == since) std::this_thread::yield();
      held.reset();
    }};
    while (!spinning.load()) std::this_thread::yield();
    ::raise(SIGINT);
    run_end.join();
  }
  EXPECT_EQ(g_passed_on.load(), 0) << "Ctrl-Cs of " << kTries << " passed on";
  ::sigaction(SIGINT, &before, nullptr);
}

// A claim on the next Ctrl-C is its run's own. Two runs that claim it both have it; one that lets go of its claim
// unused (a call refused as it began) takes nothing from the other; a run whose Ctrl-C came leaves the next one
// the program's, whatever other runs claimed and let go meanwhile. Before, the claim was one slot of the process:
// a claim let go while another run held SIGINT stayed, and the program never heard the next Ctrl-C.
TEST(InterruptHub, EachClaimOnTheNextCtrlCIsItsRunsOwn) {
  const struct sigaction before = sigint_disposition();
  set_sigint(&count_passed_on);
  const auto keeping = [] {
    auto interrupts = detail::watch_interrupts(StopInterrupt::KeptByRun);
    EXPECT_TRUE(interrupts);
    return std::optional{std::move(interrupts)};
  };
  const auto ctrl_c_passed_on = [] {
    const int was = g_passed_on.load();
    ::raise(SIGINT);
    return g_passed_on.load() > was;
  };
  {
    SCOPED_TRACE("two runs claim it");
    auto first = keeping();
    auto second = keeping();
    EXPECT_FALSE(ctrl_c_passed_on());
    EXPECT_TRUE(ctrl_c_passed_on()) << "the second Ctrl-C is the program's";
  }
  {
    SCOPED_TRACE("a claim let go beside one kept");
    auto kept = keeping();
    keeping().reset();
    EXPECT_FALSE(ctrl_c_passed_on());
  }
  {
    SCOPED_TRACE("a claim let go after the first run's Ctrl-C");
    auto stopped = keeping();
    EXPECT_FALSE(ctrl_c_passed_on());
    keeping().reset();
    EXPECT_TRUE(ctrl_c_passed_on()) << "the refused run's claim took the program's Ctrl-C";
  }
  {
    SCOPED_TRACE("passed on, the program's");
    auto passing = detail::watch_interrupts(StopInterrupt::PassedOn);
    ASSERT_TRUE(passing);
    EXPECT_TRUE(ctrl_c_passed_on());
  }
  ::sigaction(SIGINT, &before, nullptr);
}

// A program that left SIGINT to its default disposition is ended by Ctrl-C during a run, as it would be without
// one: the engine hears the signal, and then lets the default take it. Before, the process lived on.
TEST(InterruptHubDeathTest, ADefaultDispositionEndsTheProcessAsItWould) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        set_sigint(SIG_DFL);
        auto interrupts = detail::watch_interrupts();
        if (!interrupts) std::_Exit(2);
        ::raise(SIGINT);
        std::_Exit(0);
      },
      ::testing::KilledBySignal(SIGINT), "");
}

}  // namespace
}  // namespace kestrelia::runtime::interrupt_test

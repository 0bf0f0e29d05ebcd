// Strategies built around a FakeTrader for the strategy tests, with the process-wide flags reset per test.
#pragma once

#include <gtest/gtest.h>

#include <memory>

#include "kestrelia/strategy/backtest_strategy.hpp"
#include "kestrelia/strategy/live_strategy.hpp"
#include "kestrelia/trader/flags.hpp"
#include "support/fake_trader.hpp"
#include "zt_core/runtime.hpp"

namespace kestrelia::testing {

inline const CurrencyPair kBtc = CurrencyPair::make("BTC", "USDT");

// Runs a strategy call to its end on the runtime.
template <class T>
T run(asio::awaitable<T> work) {
  return zt_core::block_on(std::move(work));
}

// Sets the process-wide mirror HEDGE_MODE for one test and clears it and CONTINUE_BACKTEST afterwards. No trader
// decides by them: a test of hedge-mode books builds its trader in hedge mode.
class ModeGuard {
 public:
  explicit ModeGuard(bool hedge) { trader::HEDGE_MODE.store(hedge); }
  ~ModeGuard() {
    trader::HEDGE_MODE.store(false);
    trader::CONTINUE_BACKTEST.store(false);
  }
};

template <class S>
struct Built {
  std::unique_ptr<S> strategy;
  FakeTrader* trader = nullptr;  // owned by the strategy
};

inline strategy::BacktestStrategyParams backtest_params() {
  strategy::BacktestStrategyParams params;
  params.candle_topics = {"candles-1m-BTC/USDT-bybit_linear"};
  params.initial_capital = 10'000.0;
  params.api_key = "key";
  params.api_secret = "very-secret";
  params.permutation_id = "p0";
  return params;
}

template <class S>
Built<S> build(bool local_trader, typename S::Params params) {
  auto trader = std::make_unique<FakeTrader>(local_trader);
  FakeTrader* raw = trader.get();
  raw->know(kBtc, 100.0);
  auto built = zt_core::block_on(S::builder().params(std::move(params)).trader(std::move(trader)).build());
  EXPECT_TRUE(built.has_value()) << built.error().message();
  return Built<S>{std::move(*built), raw};
}

inline Built<strategy::BacktestStrategy> backtest() {
  return build<strategy::BacktestStrategy>(true, backtest_params());
}
inline Built<strategy::LiveStrategy> live(bool local_trader = false) {
  return build<strategy::LiveStrategy>(local_trader, strategy::LiveStrategyParams{});
}

}  // namespace kestrelia::testing

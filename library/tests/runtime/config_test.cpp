// The run configuration: mode texts, the exchange of every variant, shared notification hooks, a debug text that
// never shows a secret, and the checks of its numeric settings.
#include "kestrelia/runtime/config.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <optional>

#include "kestrelia/runtime/runtime.hpp"
#include "kestrelia/strategy/strategy.hpp"
#include "zt_core/runtime.hpp"
#include "zt_core/text/debug.hpp"

namespace kestrelia::runtime {
namespace {

using zt_core::domain::exchanges::entities::Exchange;

strategy::LiveStrategyParams okx_live_params() {
  strategy::LiveStrategyParams params;
  params.exchange = Exchange::OkxLinear;
  params.api_key = "data-key";
  params.api_secret = "data-secret";
  return params;
}

class TestNotification : public strategy::Notification {};

TEST(RuntimeConfig, ModeAndExchangeOfEveryVariant) {
  strategy::BacktestStrategyParams backtest;
  backtest.exchange = Exchange::GateIoSpot;
  const RuntimeConfig configs[] = {config::Backtest{backtest}, config::Paper{okx_live_params()},
                                   config::Live{okx_live_params()}, config::LiveTestnet{okx_live_params()}};
  const std::string_view modes[] = {"Backtest", "Paper", "Live", "LiveTestnet"};
  const Exchange exchanges[] = {Exchange::GateIoSpot, Exchange::OkxLinear, Exchange::OkxLinear, Exchange::OkxLinear};
  for (std::size_t i = 0; i < std::size(configs); ++i) {
    SCOPED_TRACE(modes[i]);
    EXPECT_EQ(configs[i].index(), i);
    EXPECT_EQ(configs[i].mode(), modes[i]);
    EXPECT_EQ(configs[i].exchange(), exchanges[i]);
  }
}

TEST(RuntimeConfig, CopySharesTheNotificationHook) {
  const RuntimeConfig with{config::Paper{okx_live_params(), std::make_shared<TestNotification>()}};
  const RuntimeConfig copy = with;
  EXPECT_EQ(std::get<config::Paper>(copy).notification, std::get<config::Paper>(with).notification);
  EXPECT_NE(std::get<config::Paper>(copy).notification, nullptr);

  const RuntimeConfig without{config::Paper{okx_live_params()}};
  EXPECT_EQ(std::get<config::Paper>(RuntimeConfig{without}).notification, nullptr);
}

TEST(RuntimeConfig, DebugTextHidesTheSecrets) {
  const RuntimeConfig live{config::Live{okx_live_params(), nullptr, "secret-7", "token-value"}};
  const std::string text = zt_core::text::debug(live);
  EXPECT_TRUE(text.starts_with("Live { params: LiveStrategyParams { exchange: OkxLinear")) << text;
  EXPECT_NE(text.find("notification: None"), std::string::npos) << text;
  EXPECT_NE(text.find("secret_id: \"secret-7\""), std::string::npos) << text;
  EXPECT_EQ(text.find("token-value"), std::string::npos) << text;
  EXPECT_EQ(text.find("data-secret"), std::string::npos) << text;
}

// Each numeric setting that is no sound value is refused by name, with its value and what it must be, before a
// run is built: a NaN capital would otherwise run a backtest to its end on NaN balances, and an interval whose
// period the clock cannot hold would tick at once and forever.
TEST(RuntimeConfig, RefusesSettingsThatAreNoSoundValue) {
  const auto backtest = [](double capital, std::uint64_t interval) {
    strategy::BacktestStrategyParams params;
    params.initial_capital = capital;
    params.active_order_interval = interval;
    return RuntimeConfig{config::Backtest{params}};
  };
  const auto live = [](double capital, std::uint64_t interval) {
    strategy::LiveStrategyParams params = okx_live_params();
    params.initial_capital = capital;
    params.active_order_interval = interval;
    return params;
  };
  const auto with_topics = [](std::vector<std::string> candles, std::vector<std::string> data) {
    strategy::BacktestStrategyParams params;
    params.candle_topics = std::move(candles);
    params.datasource_topics = std::move(data);
    return RuntimeConfig{config::Backtest{params}};
  };
  const std::string kCandles = "candles-1m-BTC/USDT-bybit|Normalized";
  const std::string kFunding = "funding|BTCUSDT|bybit|Normalized";
  constexpr std::string_view kCapital = "`initial_capital` must be a finite number of at least 0, not ";
  constexpr std::string_view kInterval =
      "`active_order_interval` must be a whole number of minutes from 0 (no calls) to 525600 (a year), not ";
  struct Case {
    std::string_view name;
    RuntimeConfig config;
    std::optional<std::string> refusal;
  };
  const Case cases[] = {
      {"backtest", backtest(10'000, 60), std::nullopt},
      {"backtest at the bounds", backtest(0, 525'600), std::nullopt},
      {"negative capital", backtest(-100, 0), std::string{kCapital} + "-100"},
      {"NaN capital", backtest(std::nan(""), 0), std::string{kCapital} + "NaN"},
      {"infinite capital", backtest(std::numeric_limits<double>::infinity(), 0), std::string{kCapital} + "inf"},
      {"interval beyond a year", backtest(1, 525'601), std::string{kInterval} + "525601"},
      {"interval the clock cannot hold", backtest(1, std::numeric_limits<std::uint64_t>::max()),
       std::string{kInterval} + "18446744073709551615"},
      {"paper capital", RuntimeConfig{config::Paper{live(-1, 0)}}, std::string{kCapital} + "-1"},
      {"paper interval", RuntimeConfig{config::Paper{live(1, 600'000)}}, std::string{kInterval} + "600000"},
      // A live account trades what the exchange holds: its parameters' capital is never read.
      {"live capital", RuntimeConfig{config::Live{live(std::nan(""), 0)}}, std::nullopt},
      {"live interval", RuntimeConfig{config::LiveTestnet{live(1, 525'601)}}, std::string{kInterval} + "525601"},
      // A topic given twice: its second copy found its rows taken by the first, and the run failed at its start.
      {"a candle topic twice", with_topics({kCandles, kFunding, kCandles}, {}),
       R"(`candle_topics` lists "candles-1m-BTC/USDT-bybit|Normalized" twice: give each topic once)"},
      {"a datasource topic twice", with_topics({kCandles}, {kFunding, kFunding}),
       R"(`datasource_topics` lists "funding|BTCUSDT|bybit|Normalized" twice: give each topic once)"},
      {"a topic in both lists", with_topics({kCandles}, {kCandles}),
       R"(`datasource_topics` lists "candles-1m-BTC/USDT-bybit|Normalized", which `candle_topics` lists too: )"
       "give each topic once"},
      {"each once", with_topics({kCandles, kFunding}, {"funding|ETHUSDT|bybit|Normalized"}), std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto checked = check_settings(c.config);
    ASSERT_EQ(checked.has_value(), !c.refusal.has_value());
    if (c.refusal) EXPECT_EQ(checked.error().message(), *c.refusal);
  }
  // The runtime refuses it before it builds a trader, which would ask the exchange for its instruments.
  auto created = zt_core::block_on(Runtime::create(backtest(std::nan(""), 0), {}));
  ASSERT_FALSE(created);
  EXPECT_EQ(created.error().message(), std::string{kCapital} + "NaN");
}

}  // namespace
}  // namespace kestrelia::runtime

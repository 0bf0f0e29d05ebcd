// The run configuration: mode texts, the exchange of every variant, shared notification hooks, and a debug
// text that never shows a secret.
#include "kestrelia/runtime/config.hpp"

#include <gtest/gtest.h>

#include "kestrelia/strategy/strategy.hpp"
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

}  // namespace
}  // namespace kestrelia::runtime

// Reading interval and pair out of candle topics.
#include <gtest/gtest.h>

#include "kestrelia/datasource/topic.hpp"

namespace {

using kestrelia::datasource::parse_topic_interval;
using kestrelia::datasource::parse_topic_symbol;
using zt_core::domain::exchanges::entities::CurrencyPair;
using zt_core::domain::exchanges::entities::Interval;

TEST(Topic, ReadsIntervalAndPair) {
  struct Case {
    const char* topic;
    Interval interval;
    CurrencyPair pair;
  };
  const Case cases[] = {
      {"candles-1h-ETH/USDT-binance_linear", Interval::OneHour, CurrencyPair::make("ETH", "USDT")},
      {"candles-1m-BTC/USDT-bybit_linear", Interval::OneMinute, CurrencyPair::make("BTC", "USDT")},
      {"candles-m-BTC/-x", Interval::OneMonth, CurrencyPair::make("BTC", "")},
      {"candles-1d-A/B/C-x", Interval::OneDay, CurrencyPair::make("A", "B")},
      {"candles-60-A/B", Interval::OneHour, CurrencyPair::make("A", "B")},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.topic);
    EXPECT_EQ(parse_topic_interval(c.topic).value_or(Interval::Tick), c.interval);
    auto pair = parse_topic_symbol(c.topic);
    ASSERT_TRUE(pair.has_value()) << pair.error().message();
    EXPECT_EQ(*pair, c.pair);
  }
}

TEST(Topic, RefusesTopicsWithoutTheParts) {
  // Two parts carry an interval but no pair.
  EXPECT_EQ(parse_topic_interval("candles-5m").value_or(Interval::Tick), Interval::FiveMinute);
  EXPECT_EQ(parse_topic_symbol("candles-5m").error().message(), "Invalid symbol from topic.");
  EXPECT_EQ(parse_topic_symbol("candles-5m-BTCUSDT-x").error().message(), "Invalid symbol from topic.");

  const std::string intervals =
      "the intervals are 1m, 3m, 5m, 15m, 30m, 1h, 2h, 4h, 6h, 12h, 1d, 3d, 1w, 1M (a candle topic reads "
      "candles-<interval>-BASE/QUOTE-<exchange>)";
  const std::pair<const char*, std::string> cases[] = {
      {"candles", "No interval in topic \"candles\": " + intervals},
      {"candles-5min-BTC/USDT-x", "Invalid interval \"5min\" in topic \"candles-5min-BTC/USDT-x\": " + intervals},
      {"candles-2m-BTC/USDT-x", "Invalid interval \"2m\" in topic \"candles-2m-BTC/USDT-x\": " + intervals},
      {"candles--BTC/USDT-x", "Invalid interval \"\" in topic \"candles--BTC/USDT-x\": " + intervals},
  };
  for (const auto& [topic, message] : cases) {
    SCOPED_TRACE(topic);
    auto interval = parse_topic_interval(topic);
    ASSERT_FALSE(interval.has_value());
    EXPECT_EQ(interval.error().message(), message);
    ASSERT_NE(interval.error().cause(), nullptr);
  }
  const auto refused = parse_topic_interval("candles-5min-BTC/USDT-x");
  ASSERT_FALSE(refused.has_value());
  ASSERT_NE(refused.error().cause(), nullptr);
  EXPECT_EQ(refused.error().cause()->message(), "Invalid interval: 5min");
}

}  // namespace

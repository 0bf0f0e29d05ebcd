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

  for (const char* topic : {"candles", "candles-5min-BTC/USDT-x", "candles--BTC/USDT-x"}) {
    SCOPED_TRACE(topic);
    auto interval = parse_topic_interval(topic);
    ASSERT_FALSE(interval.has_value());
    EXPECT_EQ(interval.error().message(), "Invalid interval from topic.");
    ASSERT_NE(interval.error().cause(), nullptr);
  }
  EXPECT_EQ(parse_topic_interval("candles-5min-BTC/USDT-x").error().cause()->message(), "Invalid interval: 5min");
}

}  // namespace

// Reading candle rows into MarketData snapshots.
#include <gtest/gtest.h>

#include <cmath>

#include "kestrelia/trader/market.hpp"
#include "zt_core/text/debug.hpp"

namespace market_test {
namespace {

using kestrelia::datasource::DataRow;
using kestrelia::datasource::Row;
using kestrelia::trader::MarketData;

TEST(MarketData, ReadsACandleRowAndKeepsEveryKey) {
  const MarketData previous{Row::make({{"start", "1"}}), 1.0, 1.0, {}};
  auto next = previous.apply_update(Row::make({{"start", "999"}, {"close", "37.5"}, {"volume", "12"}, {"open", "36"}}));
  ASSERT_TRUE(next.has_value()) << next.error().message();
  EXPECT_EQ(zt_core::text::debug(*next),
            R"(MarketData { candle: Some({"close": "37.5", "open": "36", "start": "999", "volume": "12"}), )"
            R"(last_price: 37.5, last_volume: 12.0, current_time: 1970-01-01T00:00:00.999Z })");
  // The previous snapshot has no say in the result.
  EXPECT_EQ(*next, *MarketData{}.apply_update(*next->candle));
}

TEST(MarketData, RefusesRowsItCannotRead) {
  struct Case {
    DataRow row;
    const char* message;
  };
  const Case cases[] = {
      {Row::make({{"close", "1"}, {"volume", "1"}}), "Failed to parse start time from candle data"},
      {Row::make({{"start", "1.5"}, {"close", "1"}, {"volume", "1"}}), "invalid digit found in string"},
      {Row::make({{"start", "-1"}, {"close", "1"}, {"volume", "1"}}), "invalid digit found in string"},
      {Row::make({{"start", ""}, {"close", "x"}, {"volume", "1"}}), "cannot parse integer from empty string"},
      {Row::make({{"start", "99999999999999999999"}, {"close", "1"}}), "number too large to fit in target type"},
      {Row::make({{"start", "18446744073709551615"}, {"close", "1"}}), "Failed to parse timestamp from candle data"},
      {Row::make({{"start", "+1"}, {"close", "abc"}, {"volume", "1"}}), "invalid float literal"},
      {Row::make({{"start", "1"}, {"close", "1"}, {"volume", ""}}), "cannot parse float from empty string"},
      {Row::make({{"start", "1"}, {"close", "0x10"}, {"volume", "1"}}), "invalid float literal"},
      {Row::make({{"start", "1"}, {"volume", "1"}}), "update can only have candle data"},
      {Row::make({{"start", "1"}, {"close", "1"}}), "update can only have candle data"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.message);
    auto snapshot = MarketData{}.apply_update(c.row);
    ASSERT_FALSE(snapshot.has_value());
    EXPECT_EQ(snapshot.error().message(), c.message);
  }
}

TEST(MarketData, ReadsTheFloatSpellingsOfTheDataService) {
  struct Case {
    const char* text;
    double value;
  };
  const Case cases[] = {{"-1.5e3", -1500.0}, {"+2", 2.0}, {".5", 0.5}, {"1.", 1.0}, {"inf", INFINITY},
                        {"-Infinity", -INFINITY}, {"1e400", INFINITY}, {"1e-400", 0.0}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    auto snapshot = MarketData{}.apply_update(Row::make({{"start", "0"}, {"close", c.text}, {"volume", "NaN"}}));
    ASSERT_TRUE(snapshot.has_value()) << snapshot.error().message();
    EXPECT_EQ(snapshot->last_price, c.value);
    EXPECT_TRUE(std::isnan(snapshot->last_volume));
  }
}

}  // namespace
}  // namespace market_test

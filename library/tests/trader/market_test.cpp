// Reading candle rows into MarketData snapshots.
#include <gtest/gtest.h>

#include "kestrelia/trader/market.hpp"
#include "zt_core/text/debug.hpp"

namespace market_test {
namespace {

using kestrelia::datasource::DataRow;
using kestrelia::datasource::Row;
using kestrelia::trader::MarketData;

TEST(MarketData, ReadsACandleRowWithAllItsPricesAndKeepsEveryKey) {
  const MarketData previous{Row::make({{"start", "1"}}), 1.0, 1.0, {}};
  auto next = previous.apply_update(Row::make({{"start", "999"}, {"open", "36"}, {"high", "38.25"}, {"low", "35.5"},
                                               {"close", "37.5"}, {"volume", "12"}, {"turnover", "x"}}));
  ASSERT_TRUE(next.has_value()) << next.error().message();
  EXPECT_EQ(zt_core::text::debug(*next),
            R"(MarketData { candle: Some({"close": "37.5", "high": "38.25", "low": "35.5", "open": "36", )"
            R"("start": "999", "turnover": "x", "volume": "12"}), last_price: 37.5, last_volume: 12.0, )"
            R"(current_time: 1970-01-01T00:00:00.999Z })");
  // The live path's snapshot holds the candle's other prices as the simulated trader's does.
  EXPECT_EQ(next->open, 36.0);
  EXPECT_EQ(next->high, 38.25);
  EXPECT_EQ(next->low, 35.5);
  // The previous snapshot has no say in the result.
  EXPECT_EQ(*next, *MarketData{}.apply_update(*next->candle));
}

// The rows every candle reader refuses, in its words: the live trader takes no candle the backtest would refuse.
TEST(MarketData, RefusesTheRowsEveryCandleReaderRefuses) {
  const auto row = [](std::string_view start, std::string_view close, std::string_view volume = "1") {
    return Row::make({{"start", start}, {"open", "1"}, {"high", "2"}, {"low", "0.5"}, {"close", close},
                      {"volume", volume}});
  };
  struct Case {
    DataRow row;
    const char* message;
  };
  const Case cases[] = {
      {nullptr, R"(the row has no "start")"},
      {Row::make({{"close", "1"}, {"volume", "1"}}), R"(the row has no "start")"},
      {row("1.5", "1"), R"("start" "1.5" cannot be read: invalid digit found in string)"},
      {row("18446744073709551615", "1"), R"("start" "18446744073709551615" lies after 2262-04-11, the last supported date)"},
      {row("1", "abc"), R"("close" "abc" cannot be read: invalid float literal)"},
      {row("1", "inf"), R"("close" "inf" is not a finite number)"},
      {row("1", "-1"), R"("close" "-1" is not positive)"},
      {row("1", "3"), R"("close" 3 lies outside [low 0.5, high 2])"},
      {row("1", "1", ""), R"("volume" "" cannot be read: cannot parse float from empty string)"},
      {Row::make({{"start", "1"}, {"close", "1"}, {"volume", "1"}}), R"(the row has no "open")"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.message);
    auto snapshot = MarketData{}.apply_update(c.row);
    ASSERT_FALSE(snapshot.has_value());
    EXPECT_EQ(snapshot.error().message(), c.message);
  }
}

}  // namespace
}  // namespace market_test

// The three instrument lists: reading Bybit's replies, the cache text they are written to and read back from,
// and the conversions into unified symbol information.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "bybit/fixtures.hpp"
#include "zt_exchanges/bybit/models/futures_symbol.hpp"
#include "zt_exchanges/bybit/models/option_symbol.hpp"
#include "zt_exchanges/bybit/models/response.hpp"
#include "zt_exchanges/bybit/models/spot_symbol.hpp"

namespace bybit_test {
namespace {

namespace json = zt_core::json;
using namespace zt_exchanges::bybit::models;

template <class T>
T read_result(std::string_view name) {
  auto reply = json::from_str<Response<T>>(fixture(name));
  EXPECT_TRUE(reply.has_value()) << reply.error().to_string();
  return reply ? reply->result : T{};
}

TEST(FuturesSymbol, ReadsTheReplyWithNumbersAsTextOrNumbers) {
  auto linear = read_result<GetFuturesSymbolResult>("http_get_market_instruments_info_linear.json");
  ASSERT_EQ(linear.list.size(), 2u);
  const GetFuturesSymbolData& btc = linear.list[0];
  EXPECT_EQ(btc.contract_type, "LinearPerpetual");
  EXPECT_EQ(btc.launch_time, 1585526400000u);
  EXPECT_EQ(btc.delivery_time, 0.0);
  EXPECT_EQ(btc.price_scale, 2.0);
  EXPECT_EQ(btc.price_filter.tick_size, 0.1);
  EXPECT_EQ(btc.lot_size_filter.post_only_max_order_qty, 1000.0);
  EXPECT_EQ(btc.leverage_filter.max_leverage, 100.0);
  EXPECT_EQ(btc.funding_interval, 480u);

  // The inverse fixture sends launch time, delivery time and price scale as JSON numbers.
  auto inverse = read_result<GetFuturesSymbolResult>("http_get_market_instruments_info_inverse.json");
  ASSERT_EQ(inverse.list.size(), 1u);
  EXPECT_EQ(inverse.list[0].launch_time, 1542211200000u);
  EXPECT_EQ(inverse.list[0].price_scale, 2.0);
}

TEST(FuturesSymbol, RefusesMalformedInstruments) {
  const std::string filters =
      R"("leverageFilter":{"minLeverage":"1","maxLeverage":"10","leverageStep":"0.01"},)"
      R"("priceFilter":{"minPrice":"1","maxPrice":"9","tickSize":"0.5"},)";
  const std::string lot = R"("lotSizeFilter":{"maxOrderQty":"9","minOrderQty":"1","qtyStep":"1","postOnlyMaxOrderQty":"9"},)";
  auto item = [&](std::string_view head, std::string_view lot_size, std::string_view tail) {
    return std::string{R"({"category":"linear","list":[{"symbol":"X","contractType":"P","status":"T","baseCoin":"X",)"} +
           R"("quoteCoin":"U","launchTime":"1","deliveryTime":"0",)" + std::string{head} + filters +
           std::string{lot_size} + std::string{tail} + "}]}";
  };
  const std::string good_head = R"("deliveryFeeRate":"","priceScale":"2",)";
  const std::string good_tail = R"("unifiedMarginTrade":true,"fundingInterval":480,"settleCoin":"U")";
  ASSERT_EQ(read_error<GetFuturesSymbolResult>(item(good_head, lot, good_tail)), "ok");

  struct Case { std::string text; std::string_view error; };
  const Case cases[] = {
      {item(good_head, lot, R"("unifiedMarginTrade":true,"fundingInterval":"480","settleCoin":"U")"),
       "invalid type: string \"480\", expected u64"},
      {item(good_head, lot, R"("unifiedMarginTrade":"true","fundingInterval":480,"settleCoin":"U")"),
       "invalid type: string \"true\", expected a boolean"},
      {item(R"("deliveryFeeRate":0.1,"priceScale":"2",)", lot, good_tail), "invalid type: floating point `0.1`"},
      {item(good_head, R"("lotSizeFilter":{"maxOrderQty":"9","minOrderQty":"1","qtyStep":"1"},)", good_tail),
       "missing field `postOnlyMaxOrderQty`"},
      {item(good_head, R"("lotSizeFilter":["9","1","1"],)", good_tail),
       "invalid length 3, expected struct GetLinearLotSizeFilter with 4 elements"},
      {item(R"("deliveryFeeRate":"","priceScale":"",)", lot, good_tail), "float"},  // the lenient reader refuses ""
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_NE(read_error<GetFuturesSymbolResult>(c.text).find(c.error), std::string::npos)
        << read_error<GetFuturesSymbolResult>(c.text);
  }
}

TEST(FuturesSymbol, CacheTextReadsBackIntoAnEqualResult) {
  auto linear = read_result<GetFuturesSymbolResult>("http_get_market_instruments_info_linear.json");
  linear.list[1].lot_size_filter.min_order_qty = 0.00000001;  // never written with an exponent
  const std::string text = json::to_string(linear);
  EXPECT_NE(text.find(R"({"symbol":"BTCUSDT","contractType":"LinearPerpetual","status":"Trading","baseCoin":"BTC",)"
                      R"("quoteCoin":"USDT","launchTime":"1585526400000","deliveryTime":"0","deliveryFeeRate":"",)"
                      R"("priceScale":"2","leverageFilter":{"minLeverage":"1","maxLeverage":"100",)"
                      R"("leverageStep":"0.01"},"priceFilter":{"minPrice":"0.1","maxPrice":"199999.8","tickSize":"0.1"},)"
                      R"("lotSizeFilter":{"maxOrderQty":"100","minOrderQty":"0.001","qtyStep":"0.001",)"
                      R"("postOnlyMaxOrderQty":"1000"},"unifiedMarginTrade":true,"fundingInterval":480,)"
                      R"("settleCoin":"USDT"})"),
            std::string::npos)
      << text;
  EXPECT_NE(text.find(R"("minOrderQty":"0.00000001")"), std::string::npos);
  EXPECT_EQ(text.find(' '), std::string::npos);
  auto back = json::from_str<GetFuturesSymbolResult>(text);
  ASSERT_TRUE(back.has_value()) << back.error().to_string();
  EXPECT_EQ(*back, linear);
}

TEST(SpotSymbol, ReadsAndWritesTheCacheText) {
  auto spot = read_result<GetSpotSymbolResult>("http_get_market_instruments_info_spot.json");
  ASSERT_EQ(spot.list.size(), 2u);
  EXPECT_EQ(spot.list[0].lot_size_filter.base_precision, 0.000001);
  EXPECT_EQ(spot.list[1].price_filter.tick_size, 1.0);  // sent as a JSON number
  const std::string text = json::to_string(spot);
  EXPECT_NE(text.find(R"("priceFilter":{"tickSize":"0.01"})"), std::string::npos) << text;
  EXPECT_NE(text.find(R"("maxOrderAmt":"2000000")"), std::string::npos) << text;
  auto back = json::from_str<GetSpotSymbolResult>(text);
  ASSERT_TRUE(back.has_value()) << back.error().to_string();
  EXPECT_EQ(*back, spot);

  EXPECT_NE(read_error<GetSpotSymbolData>(
                R"({"symbol":"A","baseCoin":"A","quoteCoin":"B","status":"T","lotSizeFilter":{},"priceFilter":{}})")
                .find("missing field"),
            std::string::npos);
  EXPECT_NE(read_error<GetSpotPriceFilter>("[]").find("invalid length 0, expected struct GetSpotPriceFilter with 1 element"),
            std::string::npos);
  EXPECT_NE(read_error<GetSpotSymbolData>(R"({"symbol":5})").find("expected a string"), std::string::npos);
}

TEST(OptionSymbol, ReadsAndWritesTheCacheTextNonFiniteValuesIncluded) {
  auto options = read_result<GetOptionSymbolResult>("http_get_market_instruments_info_option.json");
  ASSERT_EQ(options.list.size(), 2u);
  EXPECT_EQ(options.list[1].launch_time, 1701417600000u);
  EXPECT_EQ(options.list[1].price_filter.tick_size, 5.0);
  EXPECT_EQ(options.list[0].lot_size_filter.qty_step, 0.1);

  options.list[0].price_filter.max_price = std::numeric_limits<double>::infinity();
  const std::string text = json::to_string(options);
  EXPECT_NE(text.find(R"("launchTime":"1672560000000","deliveryTime":"1672732800000")"), std::string::npos) << text;
  EXPECT_NE(text.find(R"("maxPrice":"inf")"), std::string::npos) << text;
  EXPECT_NE(text.find(R"("tickSize":"5")"), std::string::npos) << text;
  auto back = json::from_str<GetOptionSymbolResult>(text);
  ASSERT_TRUE(back.has_value()) << back.error().to_string();
  EXPECT_EQ(*back, options);

  options.list[0].lot_size_filter.qty_step = std::nan("");
  auto nan_back = json::from_str<GetOptionSymbolResult>(json::to_string(options));
  ASSERT_TRUE(nan_back.has_value()) << nan_back.error().to_string();
  EXPECT_TRUE(std::isnan(nan_back->list[0].lot_size_filter.qty_step));

  EXPECT_EQ(json::to_string(GetOptionSymbolResult{"option", {}}), R"({"category":"option","list":[]})");
}

}  // namespace
}  // namespace bybit_test

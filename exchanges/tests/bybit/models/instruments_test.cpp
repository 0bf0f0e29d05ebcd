// The three instrument lists: reading Bybit's replies, the cache text they are written to and read back from,
// and the conversions into unified symbol information.
#include <gtest/gtest.h>

#include <chrono>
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
using namespace std::chrono_literals;
using zt_core::domain::exchanges::entities::CurrencyPair;
using zt_core::domain::exchanges::entities::DateTime;
using zt_core::domain::exchanges::entities::Exchange;
using zt_core::domain::exchanges::entities::OptionType;
using zt_core::domain::exchanges::entities::UnifiedOptionInfo;
using zt_core::domain::exchanges::entities::UnifiedSymbolInfo;

constexpr double kMaxDouble = 1.7976931348623157e308;

// What a list read record by record says of its first record that did not read ("read" when each read).
template <class T>
std::string unread_error(std::string_view text) {
  auto list = json::from_str<T>(text);
  if (!list) return list.error().to_string();
  if (list->list.unread.empty()) return "read";
  return json::describe(list->list.unread.front());
}

template <class T>
T read_result(std::string_view name) {
  auto reply = json::from_str<Response<T>>(fixture(name));
  EXPECT_TRUE(reply.has_value()) << reply.error().to_string();
  return reply ? reply->result : T{};
}

TEST(FuturesSymbol, ReadsTheReplyWithNumbersAsTextOrNumbers) {
  auto linear = read_result<GetFuturesSymbolResult>("http_get_market_instruments_info_linear.json");
  ASSERT_EQ(linear.list.read.size(), 2u);
  const GetFuturesSymbolData& btc = linear.list.read[0];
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
  ASSERT_EQ(inverse.list.read.size(), 1u);
  EXPECT_EQ(inverse.list.read[0].launch_time, 1542211200000u);
  EXPECT_EQ(inverse.list.read[0].price_scale, 2.0);
}

TEST(FuturesSymbol, RefusesMalformedInstruments) {
  const std::string filters =
      R"("leverageFilter":{"minLeverage":"1","maxLeverage":"10","leverageStep":"0.01"},)"
      R"("priceFilter":{"minPrice":"1","maxPrice":"9","tickSize":"0.5"},)";
  const std::string lot =
      R"("lotSizeFilter":{"maxOrderQty":"9","minOrderQty":"1","qtyStep":"1","postOnlyMaxOrderQty":"9"},)";
  auto item = [&](std::string_view head, std::string_view lot_size, std::string_view tail) {
    return std::string{R"({"category":"linear","list":[{"symbol":"X","contractType":"P","status":"T",)"} +
           R"("baseCoin":"X","quoteCoin":"U","launchTime":"1","deliveryTime":"0",)" + std::string{head} + filters +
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
       "invalid length 3, expected struct GetLinearLotSizeFilter with 6 elements"},
      {item(good_head,
            R"("lotSizeFilter":{"maxOrderQty":"9","minOrderQty":"1","qtyStep":"1","postOnlyMaxOrderQty":"9",)"
            R"("maxMktOrderQty":"x"},)",
            good_tail),
       "float"},
      {item(R"("deliveryFeeRate":"","priceScale":"",)", lot, good_tail), "float"},  // the lenient reader refuses ""
  };
  // Each such instrument is left out of the list, which reads on.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_NE(unread_error<GetFuturesSymbolResult>(c.text).find(c.error), std::string::npos)
        << unread_error<GetFuturesSymbolResult>(c.text);
  }
}

TEST(FuturesSymbol, CacheTextReadsBackIntoAnEqualResult) {
  auto linear = read_result<GetFuturesSymbolResult>("http_get_market_instruments_info_linear.json");
  linear.list.read[1].lot_size_filter.min_order_qty = 0.00000001;  // never written with an exponent
  const std::string text = json::to_string(linear);
  EXPECT_NE(text.find(R"({"symbol":"BTCUSDT","contractType":"LinearPerpetual","status":"Trading","baseCoin":"BTC",)"
                      R"("quoteCoin":"USDT","launchTime":"1585526400000","deliveryTime":"0","deliveryFeeRate":"",)"
                      R"("priceScale":"2","leverageFilter":{"minLeverage":"1","maxLeverage":"100",)"
                      R"("leverageStep":"0.01"},"priceFilter":{"minPrice":"0.1","maxPrice":"199999.8",)"
                      R"("tickSize":"0.1"},)"
                      R"("lotSizeFilter":{"maxOrderQty":"100","minOrderQty":"0.001","qtyStep":"0.001",)"
                      R"("postOnlyMaxOrderQty":"1000","maxMktOrderQty":"100","minNotionalValue":"5"},)"
                      R"("unifiedMarginTrade":true,)"
                      R"("fundingInterval":480,"settleCoin":"USDT"})"),
            std::string::npos)
      << text;
  // A list without "maxMktOrderQty" (an older reply or cache) writes none back.
  EXPECT_NE(text.find(R"("postOnlyMaxOrderQty":"500"},)"), std::string::npos) << text;
  EXPECT_NE(text.find(R"("minOrderQty":"0.00000001")"), std::string::npos);
  EXPECT_EQ(text.find(' '), std::string::npos);
  auto back = json::from_str<GetFuturesSymbolResult>(text);
  ASSERT_TRUE(back.has_value()) << back.error().to_string();
  EXPECT_EQ(*back, linear);
}

TEST(SpotSymbol, ReadsAndWritesTheCacheText) {
  auto spot = read_result<GetSpotSymbolResult>("http_get_market_instruments_info_spot.json");
  ASSERT_EQ(spot.list.read.size(), 2u);
  EXPECT_EQ(spot.list.read[0].lot_size_filter.base_precision, 0.000001);
  EXPECT_EQ(spot.list.read[1].price_filter.tick_size, 1.0);  // sent as a JSON number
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
  EXPECT_NE(read_error<GetSpotPriceFilter>("[]").find(
                "invalid length 0, expected struct GetSpotPriceFilter with 1 element"),
            std::string::npos);
  EXPECT_NE(read_error<GetSpotSymbolData>(R"({"symbol":5})").find("expected a string"), std::string::npos);

  // Debug text names the members, not the JSON keys.
  EXPECT_EQ(zt_core::text::debug(spot.list.read[0].lot_size_filter),
            "GetSpotLotSizeFilter { base_precision: 1e-6, quote_precision: 1e-8, min_order_qty: 4.8e-5, "
            "max_order_qty: 71.73956243, min_order_amt: 1.0, max_order_amt: 2000000.0, max_limit_order_qty: None, "
            "max_market_order_qty: None }");
}

// Bybit's spot instruments bound a quantity by order type and may leave out the fields they replace: the new ones
// are read and kept in the cache text, a missing minimum is 0 and a missing maximum none.
TEST(SpotSymbol, ReadsTheBoundsByOrderType) {
  auto spot = read_result<GetSpotSymbolResult>("http_get_market_instruments_info_spot_by_order_type.json");
  ASSERT_EQ(spot.list.read.size(), 3u);
  const GetSpotLotSizeFilter& btc = spot.list.read[0].lot_size_filter;
  EXPECT_EQ(btc.max_limit_order_qty, 83.0);
  EXPECT_EQ(btc.max_market_order_qty, 41.5);
  const GetSpotLotSizeFilter& eth = spot.list.read[1].lot_size_filter;
  EXPECT_EQ(eth.min_order_qty, 0.0);
  EXPECT_TRUE(std::isinf(eth.max_order_qty));
  EXPECT_TRUE(std::isinf(eth.max_order_amt));
  EXPECT_EQ(eth.max_market_order_qty, 900.0);
  const std::string text = json::to_string(spot);
  EXPECT_NE(text.find(R"("maxLimitOrderQty":"83","maxMarketOrderQty":"41.5")"), std::string::npos) << text;
  // No maximum is written as null, which reads back as none: an infinity is no number the reader takes.
  EXPECT_NE(text.find(R"("maxOrderQty":null)"), std::string::npos) << text;
  auto back = json::from_str<GetSpotSymbolResult>(text);
  ASSERT_TRUE(back.has_value()) << back.error().to_string();
  EXPECT_EQ(*back, spot);
  // An older reply without the new fields writes none.
  EXPECT_EQ(json::to_string(read_result<GetSpotSymbolResult>("http_get_market_instruments_info_spot.json"))
                .find("maxLimitOrderQty"),
            std::string::npos);
}

TEST(OptionSymbol, ReadsAndWritesTheCacheText) {
  auto options = read_result<GetOptionSymbolResult>("http_get_market_instruments_info_option.json");
  ASSERT_EQ(options.list.read.size(), 2u);
  EXPECT_EQ(options.list.read[1].launch_time, 1701417600000u);
  EXPECT_EQ(options.list.read[1].price_filter.tick_size, 5.0);
  EXPECT_EQ(options.list.read[0].lot_size_filter.qty_step, 0.1);

  const std::string text = json::to_string(options);
  EXPECT_NE(text.find(R"("launchTime":"1672560000000","deliveryTime":"1672732800000")"), std::string::npos) << text;
  EXPECT_NE(text.find(R"("tickSize":"5")"), std::string::npos) << text;
  auto back = json::from_str<GetOptionSymbolResult>(text);
  ASSERT_TRUE(back.has_value()) << back.error().to_string();
  EXPECT_EQ(*back, options);

  // A figure no reply gives (a venue's number is a finite decimal) does not read back either: the instrument that
  // holds one is left out of a cached text that held it.
  options.list.read[0].lot_size_filter.qty_step = std::nan("");
  auto unread = json::from_str<GetOptionSymbolResult>(json::to_string(options));
  ASSERT_TRUE(unread.has_value()) << unread.error().to_string();
  EXPECT_EQ(unread->list.read.size(), options.list.read.size() - 1);
  ASSERT_EQ(unread->list.unread.size(), 1u);
  EXPECT_EQ(unread->list.unread.front().name, options.list.read[0].symbol);

  EXPECT_EQ(json::to_string(GetOptionSymbolResult{"option", {}}), R"({"category":"option","list":[]})");
}

TEST(FuturesSymbol, ConvertsByCategory) {
  auto linear = into_unified(read_result<GetFuturesSymbolResult>("http_get_market_instruments_info_linear.json"));
  ASSERT_TRUE(linear.has_value()) << linear.error().message();
  ASSERT_EQ(linear->size(), 2u);
  EXPECT_EQ(linear->at("BTCUSDT"), (UnifiedSymbolInfo{.symbol = CurrencyPair{"BTC", "USDT"},
                                                      .option_info = std::nullopt,
                                                      .exchange = Exchange::BybitLinear,
                                                      .tick_size = 0.1,
                                                      .max_qty = 100,
                                                      .min_qty = 0.001,
                                                      .max_amount = kMaxDouble,
                                                      .min_amount = 5,  // "minNotionalValue"
                                                      .quanto_multiplier = std::nullopt,
                                                      .qty_step = 0.001,
                                                      .max_market_qty = 100}));
  EXPECT_EQ(linear->at("BTC-27DEC24").symbol, (CurrencyPair{"BTC", "USDC"}));
  EXPECT_EQ(linear->at("BTC-27DEC24").max_market_qty, std::nullopt);  // none listed: the maximum is max_qty

  auto inverse_result = read_result<GetFuturesSymbolResult>("http_get_market_instruments_info_inverse.json");
  inverse_result.list.read[0].lot_size_filter.qty_step = 0.1;
  auto inverse = into_unified(inverse_result);
  ASSERT_TRUE(inverse.has_value()) << inverse.error().message();
  const UnifiedSymbolInfo& btcusd = inverse->at("BTCUSD");
  EXPECT_EQ(btcusd.exchange, Exchange::BybitInverse);
  EXPECT_EQ(btcusd.symbol, (CurrencyPair{"BTC", "USD"}));  // not the settle coin
  EXPECT_EQ(btcusd.qty_step, 0.1);  // the lot an order is a whole number of
  EXPECT_EQ(btcusd.tick_size, 0.5);

  // The later of two instruments with one symbol wins.
  inverse_result.list.read.push_back(inverse_result.list.read[0]);
  inverse_result.list.read[1].price_filter.tick_size = 0.01;
  EXPECT_EQ(into_unified(inverse_result)->at("BTCUSD").tick_size, 0.01);

  for (const char* category : {"Linear", "spot", ""}) {
    SCOPED_TRACE(category);
    auto refused = into_unified(GetFuturesSymbolResult{category, {}});
    ASSERT_FALSE(refused.has_value());
    EXPECT_EQ(refused.error().message(), std::string{"Unknown category: "} + category);
  }
  EXPECT_TRUE(into_unified(GetFuturesSymbolResult{"linear", {}})->empty());

  inverse_result.list.read[0].price_filter.tick_size = std::numeric_limits<double>::infinity();
  auto infinite = into_unified(inverse_result);
  ASSERT_FALSE(infinite.has_value());
  EXPECT_NE(infinite.error().message().find("invalid tick size of BTCUSD"), std::string::npos);
}

TEST(SpotSymbol, ConvertsEveryInstrumentAsSpot) {
  auto spot = read_result<GetSpotSymbolResult>("http_get_market_instruments_info_spot.json");
  spot.category = "linear";  // not consulted
  auto symbols = into_unified(spot);
  ASSERT_TRUE(symbols.has_value()) << symbols.error().message();
  EXPECT_EQ(symbols->at("BTCUSDT"), (UnifiedSymbolInfo{.symbol = CurrencyPair{"BTC", "USDT"},
                                                       .option_info = std::nullopt,
                                                       .exchange = Exchange::BybitSpot,
                                                       .tick_size = 0.01,
                                                       .max_qty = 71.73956243,
                                                       .min_qty = 0.000048,
                                                       .max_amount = 2000000,
                                                       .min_amount = 1,
                                                       .quanto_multiplier = std::nullopt,
                                                       .qty_step = 0.000001}));
  EXPECT_EQ(symbols->at("ETHUSDT").tick_size, 1.0);  // PreLaunch is converted too
  EXPECT_TRUE(into_unified(GetSpotSymbolResult{"spot", {}})->empty());
}

TEST(OptionSymbol, ConvertsStrikeTypeAndDelivery) {
  auto options = into_unified(read_result<GetOptionSymbolResult>("http_get_market_instruments_info_option.json"));
  ASSERT_TRUE(options.has_value()) << options.error().message();
  EXPECT_EQ(options->at("ETH-3JAN23-1250-P"),
            (UnifiedSymbolInfo{.symbol = CurrencyPair{"ETH", "USD"},
                               .option_info = UnifiedOptionInfo{.price = 1250,
                                                                .settle_coin = "USDC",
                                                                .option_type = OptionType::Put,
                                                                .delivery_time = DateTime{1672732800000ms}},
                               .exchange = Exchange::BybitOption,
                               .tick_size = 0.1,
                               .max_qty = 10000,
                               .min_qty = 1,
                               .max_amount = kMaxDouble,
                               .min_amount = 0,
                               .quanto_multiplier = std::nullopt,
                               .qty_step = 0.1}));
  const UnifiedSymbolInfo& call = options->at("BTC-29DEC23-40000-C-USDT");  // a fifth part is not the strike
  EXPECT_EQ(call.option_info->price, 40000.0);
  EXPECT_EQ(call.option_info->option_type, OptionType::Call);
  EXPECT_EQ(call.qty_step, 0.01);
  EXPECT_EQ(call.tick_size, 5.0);
}

TEST(OptionSymbol, RefusesWhatItCannotRead) {
  const GetOptionSymbolData base =
      read_result<GetOptionSymbolResult>("http_get_market_instruments_info_option.json").list.read[0];
  const auto option = [&](std::string symbol, std::string type, double delivery) {
    GetOptionSymbolData o = base;
    o.symbol = std::move(symbol);
    o.options_type = std::move(type);
    o.delivery_time = delivery;
    return o;
  };
  struct Case { GetOptionSymbolData option; std::string error; };
  const Case cases[] = {
      {option("BTC-29DEC23-40000", "Call", 0), "Failed to extract option info from symbol BTC-29DEC23-40000"},
      {option("BTC-29DEC23--C", "Call", 0), "cannot parse float from empty string"},
      {option("BTC-29DEC23-abc-C", "Call", 0), "invalid float literal"},
      // Neither a call nor a put: refused, never taken for a put.
      {option("BTC-29DEC23-40000-C", "", 0), "invalid option type \"\" of BTC-29DEC23-40000-C"},
      {option("BTC-29DEC23-40000-C", "Calls", 0), "invalid option type \"Calls\" of BTC-29DEC23-40000-C"},
      {option("BTC-29DEC23-40000-C", "Call", 1e30), "invalid delivery time of BTC-29DEC23-40000-C: "},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.option.symbol + " " + c.option.options_type);
    auto info = into_unified(c.option);
    ASSERT_FALSE(info.has_value());
    EXPECT_EQ(info.error().message().substr(0, c.error.size()), c.error);
    // One bad option fails the list.
    EXPECT_FALSE(into_unified(GetOptionSymbolResult{"option", {.read = {base, c.option}}}).has_value());
  }

  struct Good { std::string type; OptionType want; double delivery; DateTime when; };
  const Good goods[] = {
      {"CALL", OptionType::Call, 86400000, DateTime{24h}},
      {"call", OptionType::Call, 999.7, DateTime{999ms}},  // the fraction of a millisecond is dropped
      {"PUT", OptionType::Put, std::nan(""), DateTime{}},
  };
  for (const Good& g : goods) {
    SCOPED_TRACE(g.type);
    auto info = into_unified(option("BTC-1JAN70-5-X", g.type, g.delivery));
    ASSERT_TRUE(info.has_value()) << info.error().message();
    EXPECT_EQ(info->option_info->option_type, g.want);
    EXPECT_EQ(info->option_info->delivery_time, g.when);
  }
}

}  // namespace
}  // namespace bybit_test

// Unified market records: symbol information (the cache's JSON form, non-finite values included), option info,
// intervals, books, funding rates and order updates, with their JSON and debug forms.
#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <limits>
#include <string>

#include "domain/support.hpp"
#include "zt_testing/support.hpp"
#include "zt_core/domain/exchanges/entities/funding_rate.hpp"
#include "zt_core/domain/exchanges/entities/market.hpp"
#include "zt_core/domain/exchanges/entities/order_book.hpp"
#include "zt_core/domain/exchanges/entities/order_update.hpp"
#include "zt_core/json/write.hpp"
#include "zt_core/text/debug.hpp"

using namespace zt_core::domain::exchanges::entities;
using namespace std::chrono_literals;
namespace json = zt_core::json;
using domain_test::error_of;

namespace {

constexpr auto kMarch29 = std::chrono::sys_days{std::chrono::year{2024} / 3 / 29};

UnifiedSymbolInfo linear_btc() {
  return UnifiedSymbolInfo{.symbol = CurrencyPair::make("BTC", "USDT"),
                           .exchange = Exchange::BybitLinear,
                           .tick_size = 0.1,
                           .max_qty = 100.0,
                           .min_qty = 0.001,
                           .max_amount = 1e7,
                           .min_amount = 5.0,
                           .qty_step = 0.001};
}

constexpr std::string_view kLinearBtcJson =
    R"({"symbol":"BTC/USDT","option_info":null,"exchange":"bybit_linear","tick_size":0.1,"max_qty":100.0,)"
    R"("min_qty":0.001,"max_amount":10000000.0,"min_amount":5.0,"quanto_multiplier":null,"qty_step":0.001,)"
    R"("max_market_qty":null})";

}  // namespace

TEST(UnifiedSymbolInfo, JsonRoundTripAndAcceptedShapes) {
  EXPECT_EQ(json::to_string(linear_btc()), kLinearBtcJson);
  const std::string_view accepted[] = {
      kLinearBtcJson,
      // the optional keys may be missing; unknown keys are skipped; "-" and "_" symbols are accepted
      R"({"symbol":"BTC-USDT","exchange":"BYBIT_LINEAR","tick_size":0.1,"qty_step":0.001,)"
      R"("max_qty":100,"min_qty":0.001,"max_amount":1e7,"min_amount":5,"listed":"2019-01-01"})",
      // cached in decimal places, whose steps are 10^-places whatever the tick_size says; as an array too
      R"({"symbol":"BTC/USDT","quantity_precision":3,"price_precision":1,"exchange":"bybit_linear","tick_size":0.5,)"
      R"("max_qty":100,"min_qty":0.001,"max_amount":1e7,"min_amount":5,"quanto_multiplier":null,"qty_step":null})",
      R"(["BTC_USDT",3,1,null,"bybit_linear",0.5,100.0,0.001,10000000.0,5.0,null])",
      // cached before the lot step travelled with the record, without its two last members
      R"({"symbol":"BTC/USDT","quantity_precision":3,"price_precision":1,"exchange":"bybit_linear","tick_size":0.1,)"
      R"("max_qty":100,"min_qty":0.001,"max_amount":1e7,"min_amount":5,"quanto_multiplier":null})",
      // cached with its lot step beside its places: the step is the lot
      R"({"symbol":"BTC/USDT","quantity_precision":2,"price_precision":1,"exchange":"bybit_linear","tick_size":0.1,)"
      R"("max_qty":100,"min_qty":0.001,"max_amount":1e7,"min_amount":5,"quanto_multiplier":null,"qty_step":0.001})",
  };
  for (std::string_view text : accepted) {
    SCOPED_TRACE(text);
    auto info = json::from_str<UnifiedSymbolInfo>(text);
    ASSERT_TRUE(info.has_value()) << info.error().to_string();
    EXPECT_EQ(*info, linear_btc());
  }
}

// The tick, the lot step and a market order's most travel with the record and read back, as numbers, from the
// cache: steps that are no power of ten (Bybit's BNBUSDT tick 0.05, YFIUSDT 5) stay what they are.
TEST(UnifiedSymbolInfo, StepsAndMarketMaximumRoundTrip) {
  UnifiedSymbolInfo info = linear_btc();
  info.tick_size = 0.05;
  info.qty_step = 5;
  info.max_market_qty = 50.0;
  const std::string text = json::to_string(info);
  EXPECT_NE(text.find(R"("tick_size":0.05,)"), std::string::npos) << text;
  EXPECT_NE(text.find(R"("quanto_multiplier":null,"qty_step":5.0,"max_market_qty":50.0})"), std::string::npos) << text;
  EXPECT_EQ(json::from_str<UnifiedSymbolInfo>(text), info);
}

TEST(UnifiedSymbolInfo, Refusals) {
  struct Case { std::string_view text, error; };
  const Case cases[] = {
      {R"({"symbol":"BTC/USDT","quantity_precision":3,"price_precision":1,"exchange":"bybit_linear",)"
       R"("max_qty":1,"min_qty":1,"max_amount":1,"min_amount":1})",
       "missing field `tick_size` at line 1 column 144"},
      {R"({"symbol":"BTC/USDT","exchange":"bybit_linear","tick_size":0.1,)"
       R"("max_qty":1,"min_qty":1,"max_amount":1,"min_amount":1})",
       "missing field `qty_step` at line 1 column 117"},
      {R"({"symbol":"BTC/USDT","quantity_precision":3,"exchange":"bybit_linear","tick_size":0.1,)"
       R"("max_qty":1,"min_qty":1,"max_amount":1,"min_amount":1})",
       "missing field `price_precision` at line 1 column 140"},
      {R"({"symbol":"BTC/USDT","symbol":"BTC/USDT"})", "duplicate field `symbol` at line 1 column 29"},
      {R"({"symbol":"BTC/USDT","quantity_precision":256})",
       "invalid value: integer `256`, expected u8 at line 1 column 45"},
      {R"(["BTC/USDT",3,1,null,"bybit_linear",0.1,100.0,0.001])",
       "invalid length 8, expected struct UnifiedSymbolInfo with 13 elements at line 1 column 52"},
      {R"("BTC/USDT")", "invalid type: string \"BTC/USDT\", expected struct UnifiedSymbolInfo at line 1 column 10"},
      {R"({"symbol":"BTC/USDT","tick_size":"0.1"})", "invalid type: string \"0.1\", expected f64 at line 1 column 38"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(error_of<UnifiedSymbolInfo>(c.text), c.error);
  }
}

// A cached entry must read back whatever its floats hold: non-finite values are written as strings the reader
// takes, while every finite value keeps its plain number text.
TEST(UnifiedSymbolInfo, NonFiniteValuesSurviveTheCache) {
  UnifiedSymbolInfo info = linear_btc();
  info.max_qty = std::numeric_limits<double>::infinity();
  info.min_amount = -std::numeric_limits<double>::infinity();
  info.tick_size = std::numeric_limits<double>::quiet_NaN();
  info.quanto_multiplier = std::numeric_limits<double>::quiet_NaN();
  const std::string text = json::to_string(info);
  EXPECT_EQ(text,
            R"({"symbol":"BTC/USDT","option_info":null,)"
            R"("exchange":"bybit_linear","tick_size":"NaN","max_qty":"inf","min_qty":0.001,"max_amount":10000000.0,)"
            R"("min_amount":"-inf","quanto_multiplier":"NaN","qty_step":0.001,"max_market_qty":null})");
  auto back = json::from_str<UnifiedSymbolInfo>(text);
  ASSERT_TRUE(back.has_value()) << back.error().to_string();
  EXPECT_TRUE(std::isnan(back->tick_size));
  EXPECT_EQ(back->max_qty, std::numeric_limits<double>::infinity());
  EXPECT_EQ(back->min_amount, -std::numeric_limits<double>::infinity());
  ASSERT_TRUE(back->quanto_multiplier.has_value());
  EXPECT_TRUE(std::isnan(*back->quanto_multiplier));
  EXPECT_EQ(json::to_string(*back), text);
  EXPECT_EQ(error_of<UnifiedSymbolInfo>(R"({"tick_size":"Infinity"})"),
            "invalid type: string \"Infinity\", expected f64 at line 1 column 23");
}

TEST(UnifiedSymbolInfo, CachedEntryWithNonFiniteLimitsReadsBack) {
  std::string cached = zt_testing::load_fixture("core", "domain", "symbol_info_cache_entry.json");
  while (!cached.empty() && cached.back() == '\n') cached.pop_back();
  auto info = json::from_str<UnifiedSymbolInfo>(cached);
  ASSERT_TRUE(info.has_value()) << info.error().to_string();
  EXPECT_EQ(info->max_qty, std::numeric_limits<double>::infinity());
  EXPECT_TRUE(std::isnan(info->min_amount));
  ASSERT_TRUE(info->option_info.has_value());
  EXPECT_EQ(info->option_info->delivery_time, kMarch29 + 8h);
  // cached in places before the lot step travelled with the record: its steps are 10^-places, so its tick is
  // 1, not the 5.0 its tick_size said, and it is written back in steps
  EXPECT_EQ(info->qty_step, 0.01);
  EXPECT_EQ(info->tick_size, 1.0);
  EXPECT_EQ(json::to_string(*info),
            R"({"symbol":"BTC/USDC","option_info":{"price":70000.0,"settle_coin":"USDC","option_type":"Call",)"
            R"("delivery_time":"2024-03-29T08:00:00Z"},"exchange":"bybit_option","tick_size":1.0,"max_qty":"inf",)"
            R"("min_qty":0.01,"max_amount":"inf","min_amount":"NaN","quanto_multiplier":null,"qty_step":0.01,)"
            R"("max_market_qty":null})");
}

TEST(UnifiedSymbolInfo, OptionInfoFormsAndDebugText) {
  UnifiedSymbolInfo info = linear_btc();
  info.exchange = Exchange::BybitOption;
  info.option_info =
      UnifiedOptionInfo{.price = 70'000.0, .settle_coin = "USDC", .option_type = OptionType::Call,
                        .delivery_time = kMarch29 + 8h};
  info.quanto_multiplier = 1.0;
  const std::string text = json::to_string(info);
  EXPECT_NE(text.find(R"("option_info":{"price":70000.0,"settle_coin":"USDC","option_type":"Call",)"
                      R"("delivery_time":"2024-03-29T08:00:00Z"})"),
            std::string::npos)
      << text;
  EXPECT_EQ(json::from_str<UnifiedSymbolInfo>(text), info);
  EXPECT_EQ(zt_core::text::debug(info),
            R"(UnifiedSymbolInfo { symbol: CurrencyPair { base: "BTC", quote: "USDT" }, )"
            R"(option_info: Some(UnifiedOptionInfo { price: 70000.0, settle_coin: "USDC", )"
            R"(option_type: Call, delivery_time: 2024-03-29T08:00:00Z }), exchange: BybitOption, tick_size: 0.1, )"
            R"(max_qty: 100.0, min_qty: 0.001, max_amount: 10000000.0, min_amount: 5.0, )"
            R"(quanto_multiplier: Some(1.0), qty_step: 0.001, max_market_qty: None })");

  EXPECT_EQ(error_of<UnifiedOptionInfo>(R"(["5e4","BTC","p","2024-03-29T10:00:00.250+02:00"])"),
            "invalid type: string \"5e4\", expected f64 at line 1 column 6");
  auto option = json::from_str<UnifiedOptionInfo>(R"([5e4,"BTC","p","2024-03-29T10:00:00.250+02:00"])");
  ASSERT_TRUE(option.has_value()) << option.error().to_string();
  EXPECT_EQ(option->option_type, OptionType::Put);
  EXPECT_EQ(option->delivery_time, kMarch29 + 8h + 250ms);
  EXPECT_EQ(json::to_string(*option),
            R"({"price":50000.0,"settle_coin":"BTC","option_type":"Put","delivery_time":"2024-03-29T08:00:00.250Z"})");
  EXPECT_EQ(error_of<UnifiedOptionInfo>(R"({"price":1,"settle_coin":"BTC","option_type":"Call"})"),
            "missing field `delivery_time` at line 1 column 52");
}

TEST(DateTime, Rfc3339TextBothWays) {
  struct Case { std::string_view text; zt_core::utils::time::DateTime time; std::string_view written; };
  const Case cases[] = {
      {"2024-03-29T08:00:00Z", kMarch29 + 8h, "2024-03-29T08:00:00Z"},
      {"2024-03-29t08:00:00.5z", kMarch29 + 8h + 500ms, "2024-03-29T08:00:00.500Z"},
      {"2024-03-29 09:30:00.000001+01:30", kMarch29 + 8h + 1us, "2024-03-29T08:00:00.000001Z"},
      {"2024-03-29T07:59:59.1234567891-0000", kMarch29 + 8h - 1s + 123456789ns, "2024-03-29T07:59:59.123456789Z"},
      {"2024-03-28T23:59:60Z", kMarch29, "2024-03-29T00:00:00Z"},
      {"1969-12-31T23:59:59.999Z", std::chrono::sys_days{} - 1ms, "1969-12-31T23:59:59.999Z"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    auto time = parse_date_time(c.text);
    ASSERT_TRUE(time.has_value()) << time.error().message();
    EXPECT_EQ(*time, c.time);
    EXPECT_EQ(format_date_time(*time), c.written);
  }
  struct Refusal { std::string_view text, message; };
  const Refusal refused[] = {
      {"2024-03-29", "premature end of input"},
      {"2024-03-29T08:00:00", "premature end of input"},
      {"2024-03-29T08:00:00Zx", "trailing input"},
      {"2024-03-29T08:00:00.Z", "input contains invalid characters"},
      {"2024/03/29T08:00:00Z", "input contains invalid characters"},
      {"2024-02-30T08:00:00Z", "input is out of range"},
      {"2024-03-29T24:00:00Z", "input is out of range"},
      {"2300-01-01T00:00:00Z", "input is out of range"},
  };
  for (const auto& c : refused) {
    SCOPED_TRACE(c.text);
    auto time = parse_date_time(c.text);
    ASSERT_FALSE(time.has_value());
    EXPECT_EQ(time.error().message(), c.message);
  }
  EXPECT_EQ(error_of<zt_core::utils::time::DateTime>("1711699200"),
            "invalid type: integer `1711699200`, expected a formatted date and time string or a unix timestamp at "
            "line 1 column 10");
  EXPECT_EQ(error_of<zt_core::utils::time::DateTime>(R"("2024-13-01T00:00:00Z")"),
            "input is out of range at line 1 column 22");
}

TEST(MarketEnums, ReadersAndForms) {
  EXPECT_EQ(json::from_str<OptionType>(R"("c")"), OptionType::Call);
  EXPECT_EQ(json::from_str<OptionType>(R"("P")"), OptionType::Put);
  EXPECT_EQ(json::from_str<OptionType>(R"({"CALL":null})"), OptionType::Call);
  const std::string mixed = error_of<OptionType>(R"("cALL")");
  EXPECT_EQ(mixed.rfind("unknown variant `cALL`, expected ", 0), 0u) << mixed;
  EXPECT_NE(mixed.find("`Put`"), std::string::npos);
  EXPECT_NE(mixed.find("`Call`"), std::string::npos);

  EXPECT_EQ(LevelAction{}, LevelAction::Update);
  EXPECT_EQ(json::from_str<LevelAction>(R"("Remove")"), LevelAction::Remove);
  EXPECT_EQ(json::from_str<LevelAction>(R"("ADD")"), LevelAction::Add);
  EXPECT_EQ(error_of<LevelAction>(R"("remove")"),
            "unknown variant `remove`, expected one of `Add`, `Remove`, `Update` at line 1 column 8");
  EXPECT_EQ(json::to_string(LevelAction::Update), R"("Update")");

  EXPECT_EQ(json::to_string(Interval::FifteenMinute), R"("FifteenMinute")");
  EXPECT_EQ(json::from_str<Interval>(R"("OneWeek")"), Interval::OneWeek);
  EXPECT_EQ(error_of<Interval>(R"("15m")").rfind("unknown variant `15m`, expected one of `Tick`, `OneMinute`", 0),
            0u);
  EXPECT_EQ(zt_core::text::debug(Interval::OneMonth), "OneMonth");
}

TEST(Interval, ParsesTopicTexts) {
  struct Case { std::string_view text; Interval interval; };
  const Case cases[] = {
      {"tick", Interval::Tick},       {"1", Interval::OneMinute},   {"1m", Interval::OneMinute},
      {"m", Interval::OneMonth},      {"M", Interval::OneMonth},    {"1M", Interval::OneMonth},
      {"60", Interval::OneHour},      {"1h", Interval::OneHour},    {"720", Interval::TwelveHour},
      {"d", Interval::OneDay},        {"1D", Interval::OneDay},     {"3d", Interval::ThreeDay},
      {"w", Interval::OneWeek},       {"1W", Interval::OneWeek},    {"15", Interval::FifteenMinute},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    auto interval = parse_interval(c.text);
    ASSERT_TRUE(interval.has_value());
    EXPECT_EQ(*interval, c.interval);
  }
  for (std::string_view text : {"2d", "1H", "5M", "1mo", "1min", "1month", "OneMinute", "Tick", "", " 1m"}) {
    SCOPED_TRACE(text);
    auto interval = parse_interval(text);
    ASSERT_FALSE(interval.has_value());
    EXPECT_EQ(interval.error().message(), "Invalid interval: " + std::string{text});
  }
}

TEST(UnifiedOrderBook, JsonRoundTripAndDebug) {
  const UnifiedOrderBook book{.update_id = 42,
                              .symbol = CurrencyPair::make("ETH", "USDT"),
                              .bids = {{3000.5, 1.0}, {3000.0, 2.5}},
                              .asks = {{3001.0, 0.25}},
                              .time = kMarch29 + 1ms,
                              .exchange = Exchange::BinanceLinear};
  const std::string text = json::to_string(book);
  EXPECT_EQ(text,
            R"({"update_id":42,"symbol":"ETH/USDT","bids":[{"price":3000.5,"quantity":1.0},)"
            R"({"price":3000.0,"quantity":2.5}],"asks":[{"price":3001.0,"quantity":0.25}],)"
            R"("time":"2024-03-29T00:00:00.001Z","exchange":"binance_linear"})");
  EXPECT_EQ(json::from_str<UnifiedOrderBook>(text), book);
  EXPECT_EQ(zt_core::text::debug(book),
            R"(UnifiedOrderBook { update_id: Some(42), symbol: CurrencyPair { base: "ETH", quote: "USDT" }, )"
            R"(bids: [Level { price: 3000.5, quantity: 1.0 }, Level { price: 3000.0, quantity: 2.5 }], )"
            R"(asks: [Level { price: 3001.0, quantity: 0.25 }], time: 2024-03-29T00:00:00.001Z, )"
            R"(exchange: BinanceLinear })");
}

TEST(UnifiedFundingRate, JsonRoundTripAndDebug) {
  const UnifiedFundingRate rate{.mark_price = 60'000.5,
                                .symbol = CurrencyPair::make("BTC", "USDT"),
                                .funding_rate = 0.0001,
                                .next_funding_time = kMarch29 + 16h,
                                .exchange = Exchange::OkxLinear};
  const std::string text = json::to_string(rate);
  EXPECT_EQ(text,
            R"({"mark_price":60000.5,"index_price":null,"symbol":"BTC/USDT","funding_rate":0.0001,)"
            R"("next_funding_time":"2024-03-29T16:00:00Z","exchange":"okx_linear"})");
  EXPECT_EQ(json::from_str<UnifiedFundingRate>(text), rate);
  EXPECT_EQ(json::from_str<UnifiedFundingRate>(
                R"({"symbol":"BTC/USDT","funding_rate":1e-4,"next_funding_time":"2024-03-29T16:00:00Z",)"
                R"("exchange":"okx_linear","mark_price":60000.5})"),
            rate);
  EXPECT_EQ(zt_core::text::debug(rate),
            R"(UnifiedFundingRate { mark_price: Some(60000.5), index_price: None, symbol: CurrencyPair { )"
            R"(base: "BTC", quote: "USDT" }, funding_rate: 0.0001, next_funding_time: 2024-03-29T16:00:00Z, )"
            R"(exchange: OkxLinear })");
}

TEST(UnifiedOrderUpdate, JsonRoundTripAndDebug) {
  const UnifiedOrderUpdate update{.symbol = CurrencyPair::make("BTC", "USDT"),
                                  .order_type = OrderType::limit(),
                                  .side = OrderSide::Sell,
                                  .time_in_force = TimeInForce::IOC,
                                  .exchange_order_id = "e-1",
                                  .order_time = kMarch29,
                                  .updated_time = kMarch29 + 2s,
                                  .size = 1.0,
                                  .filled_size = 0.25,
                                  .remain_size = 0.75,
                                  .price = 60'000.0,
                                  .client_order_id = "c-1",
                                  .status = OrderStatus::PartiallyFilled,
                                  .exchange = Exchange::BybitLinear,
                                  .is_reduce_only = true};
  const std::string text = json::to_string(update);
  EXPECT_EQ(json::from_str<UnifiedOrderUpdate>(text), update);
  EXPECT_EQ(zt_core::text::debug(update),
            R"(UnifiedOrderUpdate { symbol: CurrencyPair { base: "BTC", quote: "USDT" }, order_type: Limit, )"
            R"(side: Sell, time_in_force: IOC, exchange_order_id: "e-1", order_time: 2024-03-29T00:00:00Z, )"
            R"(updated_time: 2024-03-29T00:00:02Z, size: 1.0, filled_size: 0.25, remain_size: 0.75, )"
            R"(price: 60000.0, client_order_id: "c-1", status: PartiallyFilled, exchange: BybitLinear, )"
            R"(is_reduce_only: true, is_hedge_mode: false })");
  // Exchanges' status spellings read straight into the record.
  std::string bybit = text;
  bybit.replace(bybit.find(R"("PartiallyFilled")"), 17, R"("PARTIALLY_FILLED")");
  EXPECT_EQ(json::from_str<UnifiedOrderUpdate>(bybit), update);
}

// The cached text form of the unified instrument map: what is written, what is read, and that what is written
// always reads back.
#include "zt_exchanges/client/symbol_info_map.hpp"

#include <gtest/gtest.h>

#include <limits>

namespace {

using namespace zt_core::domain::exchanges::entities;
using zt_exchanges::client::symbol_info_map_from_text;
using zt_exchanges::client::symbol_info_map_to_text;
using zt_exchanges::common::SymbolInfoMap;

UnifiedSymbolInfo btc() {
  return UnifiedSymbolInfo{.symbol = CurrencyPair::make("BTC", "USDT"),
                           .exchange = Exchange::GateIoLinear,
                           .tick_size = 0.1,
                           .max_qty = 100.0,
                           .min_qty = 0.001,
                           .max_amount = 1e6,
                           .min_amount = 5.0,
                           .qty_step = 0.001};
}

constexpr std::string_view kBtcText =
    R"({"symbol":"BTC/USDT","option_info":null,"exchange":"gate_io_linear","tick_size":0.1,"max_qty":100.0,)"
    R"("min_qty":0.001,"max_amount":1000000.0,"min_amount":5.0,"quanto_multiplier":null,"qty_step":0.001,)"
    R"("max_market_qty":null})";
// The same record as cached before its tick and lot travelled as steps: in decimal places.
constexpr std::string_view kCachedText =
    R"({"symbol":"BTC/USDT","quantity_precision":3,"price_precision":1,"option_info":null,"exchange":"gate_io_linear",)"
    R"("tick_size":0.1,"max_qty":100.0,"min_qty":0.001,"max_amount":1000000.0,"min_amount":5.0,)"
    R"("quanto_multiplier":null,"qty_step":null,"max_market_qty":null})";

TEST(SymbolInfoMapText, WritesEveryMemberAndReadsItBack) {
  SymbolInfoMap map{{"BTC_USDT", btc()}};
  auto option = btc();
  option.exchange = Exchange::GateIoOption;
  option.quanto_multiplier = 0.0001;
  option.max_qty = std::numeric_limits<double>::infinity();
  option.option_info = UnifiedOptionInfo{.price = 40000.0,
                                         .settle_coin = "USDT",
                                         .option_type = OptionType::Call,
                                         .delivery_time = DateTime{std::chrono::milliseconds{1703836800500}}};
  map.emplace("BTC_USDT-20231229-40000-C", option);

  auto text = symbol_info_map_to_text(map);
  ASSERT_TRUE(text.has_value()) << text.error().message();
  EXPECT_TRUE(text->starts_with(R"({"BTC_USDT":)" + std::string{kBtcText} + ",")) << *text;
  EXPECT_NE(text->find(R"("option_info":{"price":40000.0,"settle_coin":"USDT","option_type":"Call",)"
                       R"("delivery_time":"2023-12-29T08:00:00.500Z"},"exchange":"gate_io_option","tick_size":0.1,)"
                       R"("max_qty":"inf")"),
            std::string::npos)
      << *text;
  auto back = symbol_info_map_from_text(*text);
  ASSERT_TRUE(back.has_value());
  EXPECT_EQ(*back, map);  // an infinite limit survives too
  EXPECT_EQ(symbol_info_map_to_text({}).value(), "{}");
}

TEST(SymbolInfoMapText, ReadsTheFormsAWriterMayHaveUsed) {
  struct Case {
    std::string name;
    std::string text;
    std::string expected;  // the pair read, or the reader's error
  };
  const auto record = [](std::string_view symbol) {
    std::string text{kBtcText};
    text.replace(text.find("BTC/USDT"), 8, symbol);
    return R"({"a":)" + text + "}";
  };
  const auto in = [](std::string_view record, std::string_view from, std::string_view to) {
    std::string text{record};
    text.replace(text.find(from), from.size(), to);
    return R"({"a":)" + text + "}";
  };
  const auto with = [&](std::string_view from, std::string_view to) { return in(kBtcText, from, to); };
  const auto cached = [&](std::string_view from, std::string_view to) { return in(kCachedText, from, to); };
  const Case cases[] = {
      {"dash", record("BTC-USDT"), "BTC/USDT"},
      {"underscore", record("BTC_USDT"), "BTC/USDT"},
      {"a third part is dropped", record("BTC/USD/X"), "BTC/USD"},
      {"the first separator of the list wins", record("A-B/C"), "A-B/C"},
      {"array form", R"({"a":["ETH/USDT",3,1,null,"gate_io_linear",1,100,0.001,1000000,5,null]})", "ETH/USDT"},
      {"optional members left out", with(R"(,"quanto_multiplier":null)", ""), "BTC/USDT"},
      {"cached in decimal places", R"({"a":)" + std::string{kCachedText} + "}", "BTC/USDT"},
      {"cached before the lot step travelled", cached(R"(,"quanto_multiplier":null,"qty_step":null,"max_market_qty":null)", ""),
       "BTC/USDT"},
      {"a lot step missing", with(R"(,"qty_step":0.001)", ""), "missing field `qty_step` at line 1 column 208"},
      {"an unknown member", with(R"("tick_size")", R"("extra":[1,{"x":null}],"tick_size")"), "BTC/USDT"},
      {"no separator", record("BTCUSDT"),
       "invalid value: string \"BTCUSDT\", expected symbol such as BTC/USD or BTC-USD or BTC_USD at line 1 column 24"},
      {"a precision of 256", cached(R"("quantity_precision":3)", R"("quantity_precision":256)"),
       "invalid value: integer `256`, expected u8 at line 1 column 50"},
      {"a fractional precision", cached(R"("price_precision":1)", R"("price_precision":2.5)"),
       "invalid type: floating point `2.5`, expected u8 at line 1 column 70"},
      {"a precision as text", cached(R"("price_precision":1)", R"("price_precision":"2")"),
       "invalid type: string \"2\", expected u8 at line 1 column 70"},
      {"a number as text", with(R"("tick_size":0.1)", R"("tick_size":"0.5")"),
       "invalid type: string \"0.5\", expected f64 at line 1 column 90"},
      {"a null limit", with(R"("max_qty":100.0)", R"("max_qty":null)"),
       "invalid type: null, expected f64 at line 1 column 103"},
      {"a repeated member", with(R"("option_info")", R"("symbol":"X/Y","option_info")"),
       "duplicate field `symbol` at line 1 column 34"},
      {"text after the map", R"({"a":)" + std::string{kBtcText} + "} x", "trailing characters at line 1 column 228"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto map = symbol_info_map_from_text(c.text);
    EXPECT_EQ(map ? map->at("a").symbol.to_string() : map.error().to_string(), c.expected);
  }
  auto twice = symbol_info_map_from_text(R"({"a":)" + std::string{kBtcText} + R"(,"a":)" +
                                         std::string{kBtcText}.replace(11, 8, "ETH/USDT") + "}");
  ASSERT_TRUE(twice.has_value());
  EXPECT_EQ(twice->at("a").symbol, CurrencyPair::make("ETH", "USDT"));
}

TEST(SymbolInfoMapText, RefusesAMapThatWouldNotReadBack) {
  auto slash = btc();
  slash.symbol = CurrencyPair::make("A/B", "C");
  auto text = symbol_info_map_to_text({{"AB_C", slash}});
  ASSERT_FALSE(text.has_value());
  EXPECT_EQ(text.error().message(), "the cached text would not read back as written");
}

}  // namespace

// CurrencyPair: splitting symbols, each market's symbol form and the JSON form.
#include <gtest/gtest.h>

#include "domain/support.hpp"
#include "zt_core/domain/exchanges/entities/currency_pair.hpp"
#include "zt_core/json/write.hpp"
#include "zt_core/text/debug.hpp"

using namespace zt_core::domain::exchanges::entities;

TEST(CurrencyPair, ConstructSplitsAtFirstListedSeparator) {
  struct Case { std::string_view symbol; std::vector<std::string_view> seps; std::string base, quote; };
  const Case cases[] = {
      {"BTC-USDT-SWAP", {"/", "-", "_"}, "BTC", "USDT"},
      {"BTC-USD/T", {"/", "-"}, "BTC-USD", "T"},
      {"/USDT", {"/"}, "", "USDT"},
      {"BTC/", {"/"}, "BTC", ""},
      {"BTC→USDT", {"→"}, "BTC", "USDT"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.symbol);
    auto pair = CurrencyPair::construct(c.symbol, c.seps);
    ASSERT_TRUE(pair.has_value());
    EXPECT_EQ(pair->base, c.base);
    EXPECT_EQ(pair->quote, c.quote);
  }
  EXPECT_EQ(CurrencyPair::construct("BTC_USDT", {"-"}).error().message(), "Invalid symbol: BTC_USDT");
  EXPECT_EQ(CurrencyPair::construct("BTC/USDT", {}).error().message(), "Invalid symbol: BTC/USDT");
}

TEST(CurrencyPair, SymbolFormsPerMarket) {
  struct Case { CurrencyPair pair; Exchange exchange; std::string_view symbol; };
  const Case cases[] = {
      {{"BTC", "USDT"}, Exchange::BybitLinear, "BTCUSDT"},
      {{"BTC", "USDT"}, Exchange::MexcSpot, "BTCUSDT"},
      {{"BTC", "USD"}, Exchange::BinanceInverse, "BTCUSD_PERP"},
      {{"ETH", "USD"}, Exchange::BinanceInverse, "ETHUSD_PERP"},
      {{"BTC", "USDT"}, Exchange::BinanceInverse, "BTCUSDT"},
      {{"BTC", ""}, Exchange::BinanceInverse, "BTC"},
      {{"BTC", "USDT"}, Exchange::OkxSpot, "BTC-USDT"},
      {{"BTC", "USDT"}, Exchange::BybitOption, "BTC-USDT"},
      {{"BTC", "USDT"}, Exchange::OkxLinear, "BTC-USDT-SWAP"},
      {{"BTC", ""}, Exchange::OkxLinear, "BTC-SWAP"},
      {{"BTC", "USDT"}, Exchange::KucoinLinear, "XBTUSDTM"},
      {{"ETH", "USD"}, Exchange::KucoinLinear, "ETHUSDM"},
      {{"BTC", "USDC"}, Exchange::KucoinLinear, "XBTUSDC"},
      {{"BTC", "USD"}, Exchange::KucoinInverse, "XBTUSDM"},
      {{"btc", "usd"}, Exchange::KucoinInverse, "btcusd"},
      {{"BTC", "USDT"}, Exchange::GateIoOption, "BTC_USDT"},
      {{"BTC", "USDT"}, Exchange::MexcLinear, "BTC_USDT"},
      {{"BTC", "USDT"}, Exchange::GmexSpot, "BTC/USDT"},
      {{"BTC", ""}, Exchange::BybitLinear, "BTC"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string{debug_name(c.exchange)} + " " + c.pair.to_string());
    EXPECT_EQ(c.pair.symbol_by_exchange(c.exchange), c.symbol);
  }
  CurrencyPair empty_quote{"BTC", ""};
  EXPECT_EQ(empty_quote.symbol("-"), "BTC");
  EXPECT_EQ(empty_quote.to_string(), "BTC/");
  EXPECT_EQ((CurrencyPair{"B\"T", "U"}).debug(), R"(CurrencyPair { base: "B\"T", quote: "U" })");
}

TEST(CurrencyPair, JsonFormIsTheTextForm) {
  namespace json = zt_core::json;
  struct Case { std::string_view text; std::string base, quote; };
  const Case cases[] = {
      {R"("BTC/USDT")", "BTC", "USDT"},
      {R"("BTC-USDT")", "BTC", "USDT"},
      {R"("BTC_USDT")", "BTC", "USDT"},
      {R"("BTC-USDT-SWAP")", "BTC", "USDT"},
      {R"("ETH_USD/T")", "ETH_USD", "T"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    auto pair = json::from_str<CurrencyPair>(c.text);
    ASSERT_TRUE(pair.has_value()) << pair.error().to_string();
    EXPECT_EQ(*pair, CurrencyPair::make(c.base, c.quote));
  }
  EXPECT_EQ(json::to_string(CurrencyPair::make("BTC", "USDT")), R"("BTC/USDT")");
  EXPECT_EQ(zt_core::text::debug(CurrencyPair::make("BTC", "USDT")), R"(CurrencyPair { base: "BTC", quote: "USDT" })");
  EXPECT_EQ(domain_test::error_of<CurrencyPair>("5"),
            "invalid type: integer `5`, expected string for CurrencyPair at line 1 column 1");
  EXPECT_EQ(domain_test::error_of<CurrencyPair>(R"("BTCUSDT")"),
            "invalid value: string \"BTCUSDT\", expected symbol such as BTC/USD or BTC-USD or BTC_USD at line 1 "
            "column 9");
}

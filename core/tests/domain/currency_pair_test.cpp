// CurrencyPair: splitting symbols and each market's symbol form.
#include <gtest/gtest.h>

#include "zt_core/domain/exchanges/entities/currency_pair.hpp"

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

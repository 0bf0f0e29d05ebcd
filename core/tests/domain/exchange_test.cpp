// Exchange and Environment: forms, the reader's alias table, JSON forms and market kinds.
#include <gtest/gtest.h>

#include <cctype>
#include <string>

#include "domain/support.hpp"
#include "zt_core/domain/exchanges/entities/exchange.hpp"
#include "zt_core/json/write.hpp"
#include "zt_core/text/debug.hpp"

using namespace zt_core::domain::exchanges::entities;

TEST(Exchange, EveryValueReadsBackFromItsThreeForms) {
  ASSERT_EQ(all_exchanges().size(), 36u);
  for (Exchange e : all_exchanges()) {
    SCOPED_TRACE(std::string{debug_name(e)});
    std::string upper{to_string(e)};
    for (auto& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    EXPECT_EQ(parse_exchange(to_string(e)), e);
    EXPECT_EQ(parse_exchange(debug_name(e)), e);
    EXPECT_EQ(parse_exchange(upper), e);
  }
  EXPECT_EQ(ordinal(Exchange::BybitCopyTrade), 7u);
  EXPECT_EQ(ordinal(Exchange::GmexSpot), 35u);
  EXPECT_EQ(to_string(Exchange::GateIoSpotMargin), "gate_io_spot_margin");
}

TEST(Exchange, ReaderAcceptsOnlyTheListedSpellings) {
  struct Case { std::string_view text; std::optional<Exchange> expected; };
  const Case cases[] = {
      {"KUCOIN_LINEAR", Exchange::KucoinLinear},
      {"ZOOMEX_INVERSE", Exchange::ZoomexInverse},
      {"bybit_copytrade", Exchange::BybitCopyTrade},
      {"BYBIT_COPYTRADE", Exchange::BybitCopyTrade},
      {"gateio_spot_margin", Exchange::GateIoSpotMargin},
      {"GATEIO_SPOT_MARGIN", Exchange::GateIoSpotMargin},
      {"paradigmFutureSpreadDashboard", Exchange::ParadigmFutureSpreadDashboard},
      {" binance_spot", std::nullopt},
      {"binance_spot ", std::nullopt},
      {"binance-spot", std::nullopt},
      {"binanceSpot", std::nullopt},
      {"binancespot", std::nullopt},
      {"GateioSpot", std::nullopt},
      {"BybitCopytrade", std::nullopt},
      {"Bybit_Linear", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(parse_exchange(c.text), c.expected);
  }
}

TEST(Exchange, MarketKindsAndDepths) {
  EXPECT_FALSE(is_spot(Exchange::BinanceSpotMargin));
  EXPECT_TRUE(is_spot(Exchange::GmexSpot));
  for (Exchange e : {Exchange::BybitCopyTrade, Exchange::BybitOption, Exchange::OkxOption, Exchange::GateIoOption,
                     Exchange::BinanceOption, Exchange::ParadigmFutureSpreadDashboard}) {
    SCOPED_TRACE(std::string{debug_name(e)});
    EXPECT_FALSE(is_spot(e) || is_linear(e) || is_inverse(e));
  }
  int spot = 0, linear = 0, inverse = 0;
  for (Exchange e : all_exchanges()) spot += is_spot(e), linear += is_linear(e), inverse += is_inverse(e);
  EXPECT_EQ(spot, 8);
  EXPECT_EQ(linear, 8);
  EXPECT_EQ(inverse, 8);
  EXPECT_TRUE(order_book_depth(Exchange::ParadigmFutureSpreadDashboard).empty());
  EXPECT_EQ(order_book_depth(Exchange::GateIoSpot), (std::vector<std::uint64_t>{5, 10, 20, 50, 100}));
  EXPECT_EQ(order_book_depth(Exchange::BinanceLinear).back(), 20u);
}

TEST(Environment, FormsAndExactReader) {
  EXPECT_EQ(to_string(Environment::Demo), "demo");
  EXPECT_EQ(debug_name(Environment::Demo), "Demo");
  for (auto text : {"demo", "Demo", "DEMO"}) EXPECT_EQ(parse_environment(text), Environment::Demo);
  for (auto text : {"dEMO", "DeMo", "demo ", ""}) EXPECT_EQ(parse_environment(text), std::nullopt) << text;
  EXPECT_EQ(parse_environment("TESTNET"), Environment::Testnet);
}

TEST(Exchange, JsonFormsUseTheReaderTable) {
  namespace json = zt_core::json;
  for (Exchange e : all_exchanges()) {
    SCOPED_TRACE(std::string{debug_name(e)});
    const std::string written = json::to_string(e);
    EXPECT_EQ(written, "\"" + std::string{to_string(e)} + "\"");
    EXPECT_EQ(json::from_str<Exchange>(written), e);
    EXPECT_EQ(zt_core::text::debug(e), debug_name(e));
  }
  EXPECT_EQ(json::from_str<Exchange>(R"({"GATEIO_SPOT_MARGIN":null})"), Exchange::GateIoSpotMargin);
  EXPECT_EQ(json::from_str<Exchange>(R"("paradigmFutureSpreadDashboard")"),
            Exchange::ParadigmFutureSpreadDashboard);
  const std::string refusal = domain_test::error_of<Exchange>(R"("binance-spot")");
  EXPECT_EQ(refusal.substr(0, refusal.find(',')), "unknown variant `binance-spot`");
  EXPECT_NE(refusal.find("expected one of `BinanceSpot`, `BinanceLinear`"), std::string::npos);
  EXPECT_NE(refusal.find("`MexcInverse`, `GmexSpot` at line 1 column 14"), std::string::npos);
  EXPECT_EQ(domain_test::error_of<Exchange>(R"({"BybitSpot":1})"),
            "invalid type: integer `1`, expected unit at line 1 column 14");
  EXPECT_EQ(domain_test::error_of<Exchange>(R"({"BybitSpot":null,"OkxSpot":null})"),
            "expected value at line 1 column 17");
  EXPECT_EQ(domain_test::error_of<Exchange>("7"), "expected value at line 1 column 1");
  EXPECT_EQ(fmt::format("{} on {}", Exchange::GateIoSpotMargin, Environment::Demo), "gate_io_spot_margin on demo");
}

TEST(Environment, JsonForms) {
  namespace json = zt_core::json;
  EXPECT_EQ(json::to_string(Environment::Testnet), R"("testnet")");
  EXPECT_EQ(zt_core::text::debug(Environment::Testnet), "Testnet");
  for (auto text : {R"("DEMO")", R"("Demo")", R"("demo")", R"({"demo":null})"})
    EXPECT_EQ(json::from_str<Environment>(text), Environment::Demo) << text;
  EXPECT_EQ(domain_test::error_of<Environment>(R"("dEMO")"),
            "unknown variant `dEMO`, expected one of `Mainnet`, `Testnet`, `Demo` at line 1 column 6");
}

// ExchangeCredentials: the two JSON forms, the payload per market, the refusals and the secret-free debug text.
#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <vector>

#include "domain/support.hpp"
#include "zt_testing/support.hpp"
#include "zt_core/domain/exchanges/entities/credentials.hpp"
#include "zt_core/json/read.hpp"
#include "zt_core/text/debug.hpp"

using namespace zt_core::domain::exchanges::entities;
namespace json = zt_core::json;
using domain_test::error_of;

TEST(ExchangeCredentials, ReadsObjectAndArrayForms) {
  struct Case {
    std::string_view text;
    Exchange exchange;
    ExchangeCredentials::Payload payload;
  };
  const Case cases[] = {
      {R"({"exchange":"okx_spot","api_key":"k","api_secret":"s","api_passphrase":"p","environment":"testnet"})",
       Exchange::OkxSpot, ApiCredentialsWithPassphrase{"k", "s", "p", Environment::Testnet}},
      {R"({"api_key":"k","api_secret":"s","api_passphrase":"p","environment":"Testnet","exchange":"okx_spot"})",
       Exchange::OkxSpot, ApiCredentialsWithPassphrase{"k", "s", "p", Environment::Testnet}},
      {R"({"exchange":"bybit_linear","api_key":"k","api_secret":"s","api_passphrase":"dropped","environment":"DEMO"})",
       Exchange::BybitLinear, ApiCredentials{"k", "s", Environment::Demo}},
      {R"({"exchange":"gmex_spot","api_key":"k","api_secret":"dropped","environment":{"mainnet":{}}})",
       Exchange::GmexSpot, ApiCredentialsWithKeyOnly{"k", Environment::Mainnet}},
      {R"({"exchange":"ZOOMEX_INVERSE","api_key":"","api_secret":"","environment":{"Mainnet":null}})",
       Exchange::ZoomexInverse, ApiCredentials{"", "", Environment::Mainnet}},
      {R"({"exchange":"KUCOIN_LINEAR","api_key":"k","api_secret":"s","api_passphrase":"p","environment":"mainnet"})",
       Exchange::KucoinLinear, ApiCredentialsWithPassphrase{"k", "s", "p", Environment::Mainnet}},
      {R"({"exchange":"bybit_copytrade","api_key":"k\u00e9","api_secret":"s","environment":"mainnet"})",
       Exchange::BybitCopyTrade, ApiCredentials{"k\xc3\xa9", "s", Environment::Mainnet}},
      // A BitMart key's memo travels as its passphrase.
      {R"({"exchange":"bitmart_linear","api_key":"k","api_secret":"s","api_passphrase":"m","environment":"mainnet"})",
       Exchange::BitmartLinear, ApiCredentialsWithPassphrase{"k", "s", "m", Environment::Mainnet}},
      {R"(["okx_linear","k","s","p","mainnet"])", Exchange::OkxLinear,
       ApiCredentialsWithPassphrase{"k", "s", "p", Environment::Mainnet}},
      {R"(["gmex_spot","k","demo"])", Exchange::GmexSpot, ApiCredentialsWithKeyOnly{"k", Environment::Demo}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    auto creds = json::from_str<ExchangeCredentials>(c.text);
    ASSERT_TRUE(creds.has_value()) << creds.error().to_string();
    EXPECT_EQ(creds->exchange(), c.exchange);
    EXPECT_EQ(creds->payload(), c.payload);
  }
  auto copy_trade = json::from_str<ExchangeCredentials>(
      R"({"exchange":"bybit_copy_trade","api_key":"k","api_secret":"s","environment":"mainnet"})");
  ASSERT_TRUE(copy_trade.has_value());
  EXPECT_EQ(ordinal(copy_trade->exchange()), 7u);
}

TEST(ExchangeCredentials, RefusalsNameWhatIsWrong) {
  struct Case {
    std::string_view text;
    std::string_view error;
  };
  const Case cases[] = {
      {R"("bybit_linear")",
       "invalid type: string \"bybit_linear\", expected internally tagged enum ExchangeCredentials at line 1 "
       "column 14"},
      {R"({"Exchange":"bybit_linear","api_key":"k"})", "missing field `exchange` at line 1 column 41"},
      {R"({"exchange":"bybit_linear","exchange":"bybit_linear"})", "duplicate field `exchange` at line 1 column 37"},
      {R"({"exchange":1})", "invalid type: integer `1`, expected variant identifier at line 1 column 13"},
      {R"({"exchange":"okx_spot","api_key":"k","api_secret":"s","environment":"mainnet"})",
       "missing field `api_passphrase`"},
      {R"({"exchange":"bybit_linear","api_secret":"s"})", "missing field `api_key`"},
      {R"({"exchange":"bybit_linear","api_key":"k","api_key":"k","api_secret":"s","environment":"demo"})",
       "duplicate field `api_key`"},
      {R"({"exchange":"bybit_linear","api_key":5,"api_secret":"s","environment":"demo"})",
       "invalid type: integer `5`, expected a string"},
      {R"({"exchange":"bybit_linear","api_key":"k","api_secret":"s","environment":1})",
       "invalid type: integer `1`, expected string or map"},
      {R"({"exchange":"bybit_linear","api_key":"k","api_secret":"s","environment":true})",
       "invalid type: boolean `true`, expected string or map"},
      {R"({"exchange":"bybit_linear","api_key":"k","api_secret":"s","environment":{"demo":null,"testnet":null}})",
       "invalid value: map, expected map with a single key"},
      {R"({"exchange":"bybit_linear","api_key":"k","api_secret":"s","environment":"dEMO"})",
       "unknown variant `dEMO`, expected one of `Mainnet`, `Testnet`, `Demo`"},
      {R"(["okx_linear","k","s","p"])",
       "invalid length 3, expected struct ApiCredentialsWithPassphrase with 4 elements"},
      {R"(["bybit_linear","k"])", "invalid length 1, expected struct ApiCredentials with 3 elements"},
      {R"(["gmex_spot"])", "invalid length 0, expected struct ApiCredentialsWithKeyOnly with 2 elements"},
      {"[]", "missing field `exchange` at line 1 column 2"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(error_of<ExchangeCredentials>(c.text), c.error);
  }
  // A tag naming no market is the Exchange reader's refusal, listing the 36 value names.
  const std::string unknown = error_of<ExchangeCredentials>(R"({"exchange":"bybit-linear"})");
  EXPECT_EQ(unknown.rfind("unknown variant `bybit-linear`, expected one of `BinanceSpot`, ", 0), 0u) << unknown;
  EXPECT_NE(unknown.find("`GmexSpot` at line 1 column 26"), std::string::npos) << unknown;
  EXPECT_EQ(error_of<ExchangeCredentials>(R"({"exchange":"bybit_linear","api_key":"k")"),
            "EOF while parsing an object at line 1 column 40");
}

TEST(ExchangeCredentials, KeyFileIsAnArrayOfCredentials) {
  const std::string file = zt_testing::load_fixture("core", "domain", "exchange_keys.json");
  auto keys = json::from_str<std::vector<ExchangeCredentials>>(file);
  ASSERT_TRUE(keys.has_value()) << keys.error().to_string();
  ASSERT_EQ(keys->size(), 1u);
  EXPECT_EQ((*keys)[0].exchange(), Exchange::OkxLinear);
  EXPECT_EQ((*keys)[0].environment(), Environment::Testnet);
  EXPECT_EQ(std::get<ApiCredentialsWithPassphrase>((*keys)[0].payload()).api_passphrase, "test-passphrase");
  EXPECT_EQ(error_of<std::vector<ExchangeCredentials>>(R"([{"exchange":"binance_linear","api_key":"k"}])"),
            "missing field `api_secret` at line 1 column 45");
}

TEST(ExchangeCredentials, AccessorsAndPublicCredentials) {
  const auto okx = ExchangeCredentials::from_exchange_public(Exchange::OkxSpot, Environment::Demo, "k", "s");
  using Payload = ExchangeCredentials::Payload;
  EXPECT_EQ(okx.payload(), Payload(ApiCredentialsWithPassphrase{"k", "s", "", Environment::Demo}));
  const auto gmex = ExchangeCredentials::from_exchange_public(Exchange::GmexSpot, Environment::Testnet, "k", "s", "p");
  EXPECT_EQ(gmex.payload(), Payload(ApiCredentialsWithKeyOnly{"k", Environment::Testnet}));
  EXPECT_EQ(gmex.api_secret(), "");
  EXPECT_EQ(gmex.api_key(), "k");
  const auto keyless = ExchangeCredentials::from_exchange_public(Exchange::BybitLinear, Environment::Mainnet);
  EXPECT_EQ(keyless.payload(), Payload(ApiCredentials{"", "", Environment::Mainnet}));
  EXPECT_EQ(keyless.environment(), Environment::Mainnet);

  auto mismatched = ExchangeCredentials::create(Exchange::OkxSpot, ApiCredentials{"k", "s", Environment::Mainnet});
  ASSERT_FALSE(mismatched.has_value());
  EXPECT_EQ(mismatched.error().message(), "okx_spot credentials take ApiCredentialsWithPassphrase, not ApiCredentials");
  EXPECT_TRUE(ExchangeCredentials::create(Exchange::OkxSpot, ApiCredentialsWithPassphrase{}).has_value());
}

TEST(ExchangeCredentials, DebugTextNeverShowsSecrets) {
  const ExchangeCredentials cases[] = {
      ExchangeCredentials::from_exchange_public(Exchange::OkxSpot, Environment::Testnet, "key-1", "SECRET",
                                                "PASSPHRASE"),
      ExchangeCredentials::from_exchange_public(Exchange::BybitLinear, Environment::Mainnet, "key-1", "SECRET"),
      ExchangeCredentials::from_exchange_public(Exchange::GmexSpot, Environment::Demo, "key-1", "SECRET"),
  };
  for (const auto& creds : cases) {
    const std::string text = zt_core::text::debug(creds);
    SCOPED_TRACE(text);
    EXPECT_EQ(text, std::string{debug_name(creds.exchange())} + "({ api_key: key-1, environment: " +
                        std::string{to_string(creds.environment())} + " })");
    EXPECT_EQ(text.find("SECRET"), std::string::npos);
    EXPECT_EQ(text.find("PASSPHRASE"), std::string::npos);
  }
  const auto& payload = std::get<ApiCredentialsWithPassphrase>(cases[0].payload());
  EXPECT_EQ(zt_core::text::debug(payload), "{ api_key: key-1, environment: testnet }");
}

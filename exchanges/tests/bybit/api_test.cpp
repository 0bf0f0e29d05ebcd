// The Bybit host table, cache keys and request URIs.
#include "zt_exchanges/bybit/api.hpp"

#include <gtest/gtest.h>

#include <map>
#include <optional>
#include <string>

#include "zt_exchanges/common/query.hpp"
#include "zt_testing/env.hpp"

namespace bybit_test {
namespace {

using zt_exchanges::bybit::API;
using zt_exchanges::bybit::EndpointKind;
using zt_exchanges::bybit::Environment;
namespace bybit = zt_exchanges::bybit;

TEST(BybitApi, NamesKindsAndEndpoints) {
  EXPECT_EQ(bybit::to_string(API::AccountAsset), "bybit-account_asset");
  EXPECT_EQ(bybit::to_string(API::LinearV5), "bybit-linear_v5");
  EXPECT_EQ(bybit::debug_name(API::LinearCopyTrade), "LinearCopyTrade");
  EXPECT_EQ(bybit::get_api_name(API::OptionV5, EndpointKind::WebsocketPublic), "bybit-option_v5-websocket-public");
  EXPECT_EQ(bybit::get_api_name(API::SpotV5, EndpointKind::Rest), "bybit-spot_v5-rest");
}

TEST(BybitApi, BaseUrlsByEnvironmentAndKind) {
  struct Case {
    API api;
    Environment environment;
    EndpointKind kind;
    std::string want;  // "!" + message for a refusal
  };
  const std::string demo = "!not implemented: Demo environment is not supported on Bybit";
  const Case cases[] = {
      {API::V5, Environment::Testnet, EndpointKind::Rest, "api-testnet.bybit.com"},
      {API::LinearV5, Environment::Mainnet, EndpointKind::Rest, "api.bybit.com"},
      {API::V5, Environment::Mainnet, EndpointKind::WebsocketPublic, "!not yet implemented"},
      {API::LinearCopyTrade, Environment::Mainnet, EndpointKind::Rest, "!not yet implemented"},
      {API::LinearCopyTrade, Environment::Mainnet, EndpointKind::WebsocketPrivate, "stream.bybit.com/realtime_private"},
      {API::LinearContract, Environment::Mainnet, EndpointKind::WebsocketPublic, "stream.bybit.com/realtime_public"},
      {API::LinearContract, Environment::Testnet, EndpointKind::WebsocketPublic,
       "stream-testnet.bybit.com/realtime_public"},
      {API::Spot, Environment::Testnet, EndpointKind::WebsocketPublic, "stream-testnet.bybit.com/spot/quote/ws/v1"},
      {API::OptionV5, Environment::Mainnet, EndpointKind::WebsocketPublic, "stream.bybit.com/v5/public/option"},
      {API::InverseV5, Environment::Testnet, EndpointKind::WebsocketPrivate, "stream-testnet.bybit.com/v5/private"},
      {API::AccountAsset, Environment::Mainnet, EndpointKind::Rest, "!not yet implemented"},
      // Demo is refused as an error, before any cell is looked at.
      {API::LinearV5, Environment::Demo, EndpointKind::Rest, demo},
      {API::AccountAsset, Environment::Demo, EndpointKind::WebsocketPrivate, demo},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string{bybit::debug_name(c.api)} + " " + std::string{bybit::to_string(c.kind)});
    auto url = bybit::base_url(c.api, c.environment, c.kind);
    if (c.want.starts_with('!')) {
      ASSERT_FALSE(url.has_value());
      EXPECT_EQ(url.error().message(), c.want.substr(1));
      EXPECT_FALSE(bybit::get_cache_key(c.api, c.environment, c.kind, "symbol_info").has_value());
    } else {
      ASSERT_TRUE(url.has_value()) << url.error().message();
      EXPECT_EQ(*url, c.want);
    }
  }
}

TEST(BybitApi, CacheKeysKeepEnvironmentsApart) {
  auto testnet = bybit::get_cache_key(API::SpotV5, Environment::Testnet, EndpointKind::Rest, "symbol_info");
  auto mainnet = bybit::get_cache_key(API::SpotV5, Environment::Mainnet, EndpointKind::Rest, "symbol_info");
  ASSERT_TRUE(testnet.has_value() && mainnet.has_value());
  EXPECT_EQ(*testnet, "bybit-spot_v5-rest_api-testnet.bybit.com_symbol_info");
  EXPECT_EQ(*mainnet, "bybit-spot_v5-rest_api.bybit.com_symbol_info");
}

TEST(BybitApi, BuildsUrisWithParametersInKeyOrder) {
  const std::map<std::string, std::string> params{{"symbol", "BTCUSDT"}, {"category", "linear"}};
  auto uri = zt_exchanges::common::build_uri("api.bybit.com", "/v5/order/realtime", params);
  ASSERT_TRUE(uri.has_value()) << uri.error().message();
  EXPECT_EQ(uri->text(), "https://api.bybit.com/v5/order/realtime?category=linear&symbol=BTCUSDT");

  EXPECT_EQ(zt_exchanges::common::build_uri("api.bybit.com", "/v5/market/time", std::nullopt)->text(),
            "https://api.bybit.com/v5/market/time");
  EXPECT_EQ(zt_exchanges::common::build_uri("api.bybit.com", "/v5/market/time", std::map<std::string, std::string>{})->text(),
            "https://api.bybit.com/v5/market/time");
  // A value that would split the query is refused before anything is signed.
  EXPECT_FALSE(zt_exchanges::common::build_uri("api.bybit.com", "/v5/order/realtime",
                                std::map<std::string, std::string>{{"symbol", "BTC&category=spot"}})
                   .has_value());
}

TEST(BybitApi, EndpointOverridesRedirectUrisAndStreams) {
  std::optional<zt_core::Result<zt_core::client::Uri>> uri;
  std::optional<zt_core::Result<std::string>> stream;
  std::optional<zt_core::Result<std::string>> testnet;
  {
    zt_testing::ScopedEndpoints endpoints{"api.bybit.com=http://127.0.0.1:41234,stream.bybit.com=ws://127.0.0.1:41235"};
    uri = zt_exchanges::common::build_uri(*bybit::base_url(API::LinearV5, Environment::Mainnet, EndpointKind::Rest),
                           "/v5/position/list", std::map<std::string, std::string>{{"category", "linear"}});
    stream = bybit::connect_url(API::LinearV5, Environment::Mainnet, EndpointKind::WebsocketPrivate);
    testnet = bybit::connect_url(API::LinearV5, Environment::Testnet, EndpointKind::WebsocketPrivate);
  }
  ASSERT_TRUE(uri->has_value()) << (*uri).error().message();
  EXPECT_EQ((*uri)->text(), "http://127.0.0.1:41234/v5/position/list?category=linear");
  EXPECT_EQ(*stream, "ws://127.0.0.1:41235/v5/private");
  EXPECT_EQ(*testnet, "wss://stream-testnet.bybit.com/v5/private");
  EXPECT_EQ(bybit::connect_url(API::LinearV5, Environment::Mainnet, EndpointKind::WebsocketPrivate),
            "wss://stream.bybit.com/v5/private");
  EXPECT_EQ(bybit::connect_url(API::V5, Environment::Demo, EndpointKind::Rest).error().message(),
            "not implemented: Demo environment is not supported on Bybit");
}

}  // namespace
}  // namespace bybit_test

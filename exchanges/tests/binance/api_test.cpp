// The Binance host table, the names and cache keys built on it, and the signed query against Binance's own
// published HMAC example and independently recomputed signatures.
#include "zt_exchanges/binance/api.hpp"

#include <gtest/gtest.h>

#include <string>

#include "zt_testing/reference_signers.hpp"

namespace binance_test {
namespace {

using zt_core::crypto::Mac;
using zt_exchanges::binance::API;
using zt_exchanges::binance::EndpointKind;
using zt_exchanges::binance::Environment;
namespace binance = zt_exchanges::binance;

TEST(BinanceApi, BaseUrlTable) {
  struct Case {
    API api;
    Environment environment;
    std::string_view rest;
    std::string_view stream;
  };
  const Case cases[] = {
      {API::InverseContract, Environment::Mainnet, "dapi.binance.com", "dstream.binance.com/ws"},
      {API::InverseContract, Environment::Testnet, "testnet.binancefuture.com", "dstream.binancefuture.com/ws"},
      {API::LinearContract, Environment::Mainnet, "fapi.binance.com", "fstream.binance.com/ws"},
      {API::LinearContract, Environment::Testnet, "testnet.binancefuture.com", "stream.binancefuture.com/ws"},
      {API::Spot, Environment::Mainnet, "api.binance.com", "stream.binance.com:443/ws"},
      {API::Spot, Environment::Testnet, "testnet.binance.vision", "testnet.binance.vision/ws"},
      // Options have no test hosts.
      {API::Option, Environment::Mainnet, "eapi.binance.com", "nbstream.binance.com/eoptions/ws"},
      {API::Option, Environment::Testnet, "eapi.binance.com", "nbstream.binance.com/eoptions/ws"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string{binance::debug_name(c.api)} + " " + std::to_string(static_cast<int>(c.environment)));
    EXPECT_EQ(binance::base_url(c.api, c.environment, EndpointKind::Rest).value(), c.rest);
    EXPECT_EQ(binance::base_url(c.api, c.environment, EndpointKind::WebsocketPublic).value(), c.stream);
    EXPECT_EQ(binance::base_url(c.api, c.environment, EndpointKind::WebsocketPrivate).value(), c.stream);
  }
}

TEST(BinanceApi, DemoIsRefusedWithAnErrorForEveryMarketAndKind) {
  for (API api : {API::InverseContract, API::LinearContract, API::Spot, API::Option}) {
    for (EndpointKind kind : {EndpointKind::Rest, EndpointKind::WebsocketPublic, EndpointKind::WebsocketPrivate}) {
      auto url = binance::base_url(api, Environment::Demo, kind);
      ASSERT_FALSE(url.has_value());
      EXPECT_EQ(url.error().message(), "not implemented: Demo environment is not supported on Binance");
      auto key = binance::get_cache_key(api, Environment::Demo, kind, "symbol_info");
      ASSERT_FALSE(key.has_value());
      EXPECT_EQ(key.error().message(), url.error().message());
      EXPECT_FALSE(binance::connect_url(api, Environment::Demo, kind).has_value());
    }
  }
}

TEST(BinanceApi, NamesAndCacheKeys) {
  EXPECT_EQ(binance::to_string(API::LinearContract), "binance-linear_contract");
  EXPECT_EQ(binance::get_api_name(API::LinearContract, EndpointKind::WebsocketPrivate),
            "binance-linear_contract-websocket-private");
  EXPECT_EQ(binance::get_api_name(API::InverseContract, EndpointKind::Rest), "binance-inverse_contract-rest");
  EXPECT_EQ(binance::debug_name(API::Option), "Option");
  const auto key = [](API api, Environment environment) {
    return binance::get_cache_key(api, environment, EndpointKind::Rest, "symbol_info").value();
  };
  EXPECT_EQ(key(API::LinearContract, Environment::Mainnet),
            "binance-linear_contract-rest_fapi.binance.com_symbol_info");
  EXPECT_EQ(binance::get_cache_key(API::Spot, Environment::Mainnet, EndpointKind::Rest, "").value(),
            "binance-spot-rest_api.binance.com_");

  // USD-M and COIN-M share their test REST host but not their instrument lists: one shared cache must not hand
  // the COIN-M connector the USD-M list.
  EXPECT_NE(key(API::LinearContract, Environment::Testnet), key(API::InverseContract, Environment::Testnet));
  // Options list the same instruments on both networks (the same host), so they share the entry.
  EXPECT_EQ(key(API::Option, Environment::Testnet), key(API::Option, Environment::Mainnet));
}

TEST(BinanceApi, ConnectUrlAddsTheScheme) {
  EXPECT_EQ(binance::connect_url(API::Spot, Environment::Mainnet, EndpointKind::WebsocketPrivate).value(),
            "wss://stream.binance.com:443/ws");
  EXPECT_EQ(binance::connect_url(API::LinearContract, Environment::Mainnet, EndpointKind::Rest).value(),
            "https://fapi.binance.com");
}

// Binance's published HMAC example: its secret over its query text gives its printed signature. The query is
// in Binance's own (unsorted) order, so it is written through SignedQuery, which keeps the caller's order.
TEST(BinanceSignedQuery, MatchesBinancePublishedExample) {
  const Mac key{Mac::Sha256, "NhqPtmdSJYdKjVHjA7PZj4Mge3R5YNiP1e3UZjInClVN65XAbvqqM6A7H5fATj0j"};
  zt_exchanges::common::SignedQuery query{"/api/v3/order"};
  query.add("symbol", "LTCBTC").add("side", "BUY").add("type", "LIMIT").add("timeInForce", "GTC");
  query.add("quantity", "1").add("price", "0.1").add("recvWindow", "5000").stamp(1499827319559);
  auto uri = std::move(query).sign("api.binance.com", key);
  ASSERT_TRUE(uri.has_value()) << uri.error().message();
  EXPECT_EQ(uri->text(),
            "https://api.binance.com/api/v3/order?symbol=LTCBTC&side=BUY&type=LIMIT&timeInForce=GTC&quantity=1"
            "&price=0.1&recvWindow=5000&timestamp=1499827319559"
            "&signature=c8db56825ae71d6d79447849e617115f4a920fa2acdcab2b053c4b2838bd6b71");
}

TEST(BinanceSignedQuery, BuildUriSortsStampsAndSignsLast) {
  const Mac key{Mac::Sha256, "NhqPtmdSJYdKjVHjA7PZj4Mge3R5YNiP1e3UZjInClVN65XAbvqqM6A7H5fATj0j"};
  // A stale "timestamp" from the caller is replaced, in the caller's map too, and takes its key-order place.
  zt_exchanges::common::Params params{{"symbol", "LTCBTC"}, {"side", "BUY"},     {"type", "LIMIT"},
                                      {"timeInForce", "GTC"}, {"quantity", "1"}, {"price", "0.1"},
                                      {"recvWindow", "5000"}, {"timestamp", "1"}};
  auto uri = binance::build_uri_at("api.binance.com", "/api/v3/order", params, key, true, 1499827319559);
  ASSERT_TRUE(uri.has_value()) << uri.error().message();
  EXPECT_EQ(params.at("timestamp"), "1499827319559");
  // Signature computed with Python's hmac over the sorted query.
  EXPECT_EQ(uri->text(),
            "https://api.binance.com/api/v3/order?price=0.1&quantity=1&recvWindow=5000&side=BUY&symbol=LTCBTC"
            "&timeInForce=GTC&timestamp=1499827319559&type=LIMIT"
            "&signature=70fd30433bc3a2e3b5ff17d075e50538dde3734841da6dc28d79113dd37fa9c7");

  // Unsigned, unstamped: the public requests (exchange information, depth).
  zt_exchanges::common::Params depth{{"symbol", "BTCUSDT"}, {"limit", "5"}};
  EXPECT_EQ(binance::build_uri("fapi.binance.com", "/fapi/v1/depth", depth, key, false, false).value().text(),
            "https://fapi.binance.com/fapi/v1/depth?limit=5&symbol=BTCUSDT");
  zt_exchanges::common::Params none;
  EXPECT_EQ(binance::build_uri("fapi.binance.com", "/fapi/v1/exchangeInfo", none, key, false, false).value().text(),
            "https://fapi.binance.com/fapi/v1/exchangeInfo");

  // With the clock: the signature covers exactly the query before it.
  zt_exchanges::common::Params positions;
  auto stamped = binance::build_uri("fapi.binance.com", "/fapi/v2/positionRisk", positions, key, true, true);
  ASSERT_TRUE(stamped.has_value());
  const std::string query{stamped->query()};
  ASSERT_TRUE(query.starts_with("timestamp=" + positions.at("timestamp") + "&signature="));
  const auto at = query.find("&signature=");
  EXPECT_EQ(query.substr(at + 11),
            zt_testing::hmac_sha256_hex("NhqPtmdSJYdKjVHjA7PZj4Mge3R5YNiP1e3UZjInClVN65XAbvqqM6A7H5fATj0j",
                                        query.substr(0, at)));
}

TEST(BinanceSignedQuery, RefusesValuesThatWouldChangeTheQuery) {
  const Mac key{Mac::Sha256, "secret"};
  zt_exchanges::common::Params params{{"symbol", "BTCUSDT&side=SELL"}};
  EXPECT_FALSE(binance::build_uri("fapi.binance.com", "/fapi/v1/order", params, key, true, true).has_value());
}

}  // namespace
}  // namespace binance_test

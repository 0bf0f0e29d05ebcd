// The OKX exchange module: names, the host table, the per-market cache key and the client order id rule.
#include "zt_exchanges/okx/api.hpp"

#include <gtest/gtest.h>

#include "zt_exchanges/common/takes.hpp"

#include <string>

namespace okx_test {
namespace {

using zt_exchanges::okx::API;
using zt_exchanges::okx::EndpointKind;
using zt_exchanges::okx::Environment;
using zt_exchanges::okx::Exchange;
namespace okx = zt_exchanges::okx;

std::string outcome(const zt_core::Result<std::string>& r) { return r ? *r : "error: " + r.error().message(); }

TEST(OkxApi, NamesClientsAndEndpoints) {
  EXPECT_EQ(okx::to_string(API::LinearContract), "okx-linear_contract");
  EXPECT_EQ(okx::to_string(API::Option), "okx-option");
  EXPECT_EQ(okx::get_api_name(API::InverseContract, EndpointKind::WebsocketPrivate),
            "okx-inverse_contract-websocket-private");
  EXPECT_EQ(okx::get_api_name(API::LinearContract, EndpointKind::Rest), "okx-linear_contract-rest");
}

TEST(OkxApi, HostsPerEnvironment) {
  struct Case {
    Environment environment;
    EndpointKind kind;
    std::string want;
  };
  const Case cases[] = {
      {Environment::Mainnet, EndpointKind::Rest, "aws.okx.com"},
      {Environment::Demo, EndpointKind::Rest, "www.okx.com"},
      {Environment::Testnet, EndpointKind::Rest, "www.okx.com"},
      {Environment::Mainnet, EndpointKind::WebsocketPrivate, "wsaws.okx.com:8443/ws/v5/private"},
      {Environment::Demo, EndpointKind::WebsocketPublic, "wspap.okx.com:8443/ws/v5/public?brokerId=9999"},
      {Environment::Testnet, EndpointKind::WebsocketPublic, "error: not implemented: Testnet is not supported on OKX"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.want);
    EXPECT_EQ(outcome(okx::base_url(c.environment, c.kind)), c.want);
  }
}

TEST(OkxApi, CacheKeyNamesTheMarket) {
  EXPECT_EQ(outcome(okx::get_cache_key(Exchange::OkxLinear, Environment::Mainnet)), "aws.okx.com_symbol_info_okx_linear");
  EXPECT_EQ(outcome(okx::get_cache_key(Exchange::OkxSpot, Environment::Demo)), "www.okx.com_symbol_info_okx_spot");
  EXPECT_NE(*okx::get_cache_key(Exchange::OkxLinear, Environment::Demo),
            *okx::get_cache_key(Exchange::OkxInverse, Environment::Demo));
}

TEST(OkxApi, SimulatedTradingHeaderRefusesTestnet) {
  EXPECT_EQ(*okx::env_to_header_value(Environment::Mainnet), "0");
  EXPECT_EQ(*okx::env_to_header_value(Environment::Demo), "1");
  ASSERT_FALSE(okx::env_to_header_value(Environment::Testnet));
  EXPECT_EQ(okx::env_to_header_value(Environment::Testnet).error().message(),
            "not implemented: Testnet is not supported on OKX");
}

// "clOrdId": "a combination of case-sensitive alphanumerics, all numbers, or all letters of up to 32 characters"
// ("Place order").
TEST(OkxApi, ClientOrderIds) {
  const std::string pass[] = {std::string(32, 'a'), "0123456789", "AbC9", "z"};
  const std::string fail[] = {std::string(33, 'a'), "", "a-b", "a_b", "a b", "abc\n", "caf\xc3\xa9"};
  for (const auto& id : pass) EXPECT_TRUE(zt_exchanges::common::okx_client_id(Exchange::OkxLinear, id)) << id;
  for (const auto& id : fail) {
    auto r = zt_exchanges::common::okx_client_id(Exchange::OkxLinear, id);
    ASSERT_FALSE(r) << id;
    EXPECT_EQ(r.error().message(), "OkxLinear does not take the client order id \"" + id +
                                       "\" (it takes 1 to 32 letters or digits): nothing was sent");
  }
}

}  // namespace
}  // namespace okx_test

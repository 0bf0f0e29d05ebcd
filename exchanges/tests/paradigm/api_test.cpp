// The Paradigm host table, the request signer (known answers computed outside the code) and its refusals.
#include <gtest/gtest.h>

#include "zt_core/client/rest/headers.hpp"
#include "zt_exchanges/paradigm/api.hpp"
#include "zt_exchanges/paradigm/headers_builder.hpp"

namespace paradigm_test {
namespace {

using namespace zt_exchanges::paradigm;
using zt_core::client::Uri;
using zt_core::client::rest::common::HTTPMethod;
using zt_core::client::rest::headers::RequestBuilder;
using headers_builder::HeaderBuilderParadigm;

constexpr API kApi = API::FutureSpreadDashboard;
// Base64 of the raw key bytes "\x9f\x00\x7e paradigm \xff\x01".
constexpr std::string_view kVectorSecret = "nwX+ZTDckhHkeCisDI9H";

// Demo stays out of the first loop because it has no host, so calling value() on its result there
// would fail instead of testing anything.
TEST(ParadigmApi, HostsNamesAndCacheKeysPerEnvironment) {
  EXPECT_EQ(to_string(kApi), "paradigm-future_spread_dashboard");
  EXPECT_EQ(get_api_name(kApi, EndpointKind::Rest), "paradigm-future_spread_dashboard-rest");
  EXPECT_EQ(get_api_name(kApi, EndpointKind::WebsocketPrivate), "paradigm-future_spread_dashboard-websocket-private");
  for (const Environment env : {Environment::Mainnet, Environment::Testnet}) {
    const std::string rest = base_url(kApi, env, EndpointKind::Rest).value();
    // Both websocket kinds share one host, and it differs from the REST host of the same
    // environment.
    EXPECT_EQ(base_url(kApi, env, EndpointKind::WebsocketPublic).value(),
              base_url(kApi, env, EndpointKind::WebsocketPrivate).value());
    EXPECT_NE(base_url(kApi, env, EndpointKind::WebsocketPrivate).value(), rest);
    // A base without any slash is a bare host, with neither scheme nor path. The cache key is that
    // host, an underscore and the suffix, as in "api.fs.prod.paradigm.trade_strategies" for
    // Mainnet.
    EXPECT_EQ(rest.find('/'), std::string::npos);
    EXPECT_EQ(get_cache_key(kApi, env, EndpointKind::Rest, "strategies").value(), rest + "_strategies");
  }
  // The cache key starts with the host, so two environments with the same REST host would also
  // share cache entries.
  EXPECT_NE(base_url(kApi, Environment::Mainnet, EndpointKind::Rest).value(),
            base_url(kApi, Environment::Testnet, EndpointKind::Rest).value());
  for (const EndpointKind kind : {EndpointKind::Rest, EndpointKind::WebsocketPublic, EndpointKind::WebsocketPrivate}) {
    // A missing host has to fail the cache key too, or every caller without a host would end up
    // under one key.
    EXPECT_FALSE(base_url(kApi, Environment::Demo, kind).has_value());
    EXPECT_FALSE(get_cache_key(kApi, Environment::Demo, kind, "strategies").has_value());
  }
}

// The signed text is time, method, path with query, and body, joined by line feeds. The first case
// signs "1700000000000", "GET" and "/v1/fs/orders?cursor=abc", and the line feed before its empty
// body stays in the text.
TEST(ParadigmSigner, SignsTimeMethodPathQueryAndBodyUnderTheDecodedSecret) {
  auto signer = HeaderBuilderParadigm::create("key-1", kVectorSecret, 15000);
  ASSERT_TRUE(signer.has_value()) << signer.error().message();
  EXPECT_EQ((*signer)->debug_name(), "HeaderBuilderParadigm");
  struct Case {
    HTTPMethod method;
    std::string_view uri;
    std::string_view body;
    std::string_view signature;
  };
  // The DELETE carries a body that must not be signed: only POST, PUT and PATCH sign theirs.
  const Case cases[] = {
      {HTTPMethod::GET, "https://h/v1/fs/orders?cursor=abc", "", "Eox/IdgjJc8l3nySY5a0ZJAvqPO0LMfYBKGwA5XSai0="},
      {HTTPMethod::POST, "https://h/v1/fs/orders", R"({"a":1})", "F4aIu1xDRJMLRF5llkHIZ0VOW8NMRRstUnbC18/iz90="},
      {HTTPMethod::DELETE, "https://h/v1/fs/orders/o-1", "x", "YMnFYFklaA7Ue5tYnWJVvs25gJHsP7248gfFDyGkHTI="},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.uri);
    const Uri uri = Uri::parse(c.uri).value();
    RequestBuilder request{c.method, uri, c.body};
    // The time is passed in, which keeps the signature fixed. Read from a clock, it would change
    // on each run and no known answer could match.
    ASSERT_TRUE((*signer)->add_headers_at(request, 1700000000000).has_value());
    EXPECT_EQ(request.headers().get("Paradigm-API-Timestamp"), "1700000000000");
    EXPECT_EQ(request.headers().get("Paradigm-API-Signature"), c.signature);
    EXPECT_EQ(request.headers().get("Authorization"), "Bearer key-1");
    EXPECT_EQ(request.headers().get("content-type"), "application/json");
  }
}

TEST(ParadigmSigner, RefusesASecretThatIsNotCanonicalBase64AndAKeyThatIsNoHeaderValue) {
  // Missing padding, stray trailing bits, padding where none belongs, characters outside the alphabet.
  for (const std::string_view bad : {"YWI", "YWJ=", "nwW+TFGlqfMblFtbMN8S=", "no secret!"}) {
    // In "YWJ=", J has the value 9, or 001001 in bits. With one padding character its last two
    // bits carry no data and must be zero, but here they are 01. The third text adds "=" to 20
    // characters that already form whole groups of four.
    SCOPED_TRACE(bad);
    auto signer = HeaderBuilderParadigm::create("key-1", bad, 15000);
    // The refusal comes from create itself, so a mistyped secret shows up before anything is
    // signed with it.
    ASSERT_FALSE(signer.has_value());
    EXPECT_EQ(signer.error().message(), "The Paradigm API secret is not canonical Base64");
  }
  // No secret at all is an empty key, which HMAC takes.
  EXPECT_TRUE(HeaderBuilderParadigm::create("key-1", "", 15000).has_value());
  // The key goes into the Authorization header, where a line break would end that header and begin
  // another one.
  EXPECT_FALSE(HeaderBuilderParadigm::create("key\r\nX-Injected: 1", kVectorSecret, 15000).has_value());
}

}  // namespace
}  // namespace paradigm_test

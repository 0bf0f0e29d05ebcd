// The GMEX exchange module: the host table and its names, the two headers of every request, and the envelope
// rule that makes a non-zero code an error.
#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "zt_exchanges/gmex/api.hpp"
#include "zt_exchanges/gmex/error.hpp"
#include "zt_exchanges/gmex/headers_builder.hpp"

namespace gmex_test {
namespace {

using namespace zt_exchanges::gmex;
using zt_core::client::rest::common::HTTPMethod;
using zt_core::client::rest::common::RestResponse;
using zt_core::client::rest::headers::RequestBuilder;
using zt_core::domain::exchanges::common::ExchangeErrorKind;

TEST(GmexApi, NamesHostsAndCacheKeys) {
  EXPECT_EQ(to_string(API::Spot), "gmex-spot");
  EXPECT_EQ(get_api_name(API::Spot, EndpointKind::Rest), "gmex-spot-rest");
  EXPECT_EQ(get_api_name(API::Spot, EndpointKind::WebsocketPrivate), "gmex-spot-websocket-private");

  EXPECT_EQ(base_url(API::Spot, Environment::Mainnet, EndpointKind::Rest), "api.gmex.io");
  EXPECT_EQ(base_url(API::Spot, Environment::Testnet, EndpointKind::Rest), "api-testnet.gmex.io");
  EXPECT_EQ(base_url(API::Spot, Environment::Mainnet, EndpointKind::WebsocketPublic), "api.gmex.io/ws1");
  EXPECT_EQ(base_url(API::Spot, Environment::Mainnet, EndpointKind::WebsocketPrivate), "api.gmex.io/ws1");

  EXPECT_EQ(get_cache_key(API::Spot, Environment::Mainnet, EndpointKind::Rest, "symbol_info"),
            "gmex-spot-rest_api.gmex.io_symbol_info");
  EXPECT_EQ(get_cache_key(API::Spot, Environment::Testnet, EndpointKind::Rest, "symbol_info"),
            "gmex-spot-rest_api-testnet.gmex.io_symbol_info");

  for (auto kind : {EndpointKind::Rest, EndpointKind::WebsocketPublic}) {
    EXPECT_EQ(base_url(API::Spot, Environment::Demo, kind).error().message(), "not yet implemented");
    EXPECT_EQ(get_cache_key(API::Spot, Environment::Demo, kind, "symbol_info").error().message(),
              "not yet implemented");
  }
}

TEST(HeadersBuilderGmex, TheContentTypeAndTheKeyOnEveryRequest) {
  using Pairs = std::vector<std::pair<std::string, std::string>>;
  const auto headers_of = [](std::string key, HTTPMethod method, std::string_view body) {
    const headers_builder::HeadersBuilderGmex builder{std::move(key)};
    const auto uri = *zt_core::client::Uri::parse("https://api.gmex.io/api/open/exchange/getCurrentEntrust");
    RequestBuilder request{method, uri, body};
    EXPECT_TRUE(builder.add_headers(request, std::nullopt).has_value());
    Pairs out;
    for (const auto& field : request.headers()) out.emplace_back(field.name, field.value);
    return out;
  };
  EXPECT_EQ(headers_of("k-1", HTTPMethod::GET, ""), (Pairs{{"content-type", "application/json"}, {"api-key", "k-1"}}));
  EXPECT_EQ(headers_of("k-1", HTTPMethod::POST, R"({"client_order_id":"x"})"),
            (Pairs{{"content-type", "application/json"}, {"api-key", "k-1"}}));
  EXPECT_EQ(headers_of("", HTTPMethod::GET, ""), (Pairs{{"content-type", "application/json"}, {"api-key", ""}}));
}

TEST(ErrorHandlerGmex, ANonZeroCodeIsGmexRefusingTheCall) {
  struct Case {
    std::string body;
    std::string outcome;  // "success", "not mine", or the error's kind, code and message
  };
  const Case cases[] = {
      {R"({"code":0,"message":"success","data":null})", "success"},
      {R"({"code":30017,"message":"Insufficient balance","data":null})", "Unknown 30017 Insufficient balance"},
      {R"({"code":"10002","message":"api-key invalid"})", "Unknown 10002 api-key invalid"},
      {R"({"code":1})", "Unknown 1 "},
      {"<html>bad gateway</html>", "not mine"},
      {R"({"message":"no code"})", "not mine"},
  };
  const error::ErrorHandlerGmex handler;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.body);
    const auto verdict = handler.check_error(RestResponse{200, c.body, {}});
    std::string outcome = verdict.is_success() ? "success" : "not mine";
    if (const auto* e = verdict.error())
      outcome = (e->kind() == ExchangeErrorKind::Unknown ? "Unknown " : "other ") +
                std::to_string(e->code.value_or(-1)) + " " + e->message;
    EXPECT_EQ(outcome, c.outcome);
  }
}

}  // namespace
}  // namespace gmex_test

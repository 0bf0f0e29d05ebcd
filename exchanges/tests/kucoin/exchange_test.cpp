// What every KuCoin market shares: the host table and names, the signer (known answers computed outside this
// code with Python's hmac module: secret kSecret, passphrase kPassphrase, time 1700000000000) and the code table
// as the REST framework applies it, unreadable bodies included.
#include <gtest/gtest.h>

#include "kucoin/fake_kucoin.hpp"
#include "zt_core/client/uri.hpp"
#include "zt_core/domain/exchanges/exchange_error_handler.hpp"
#include "zt_exchanges/kucoin/api.hpp"
#include "zt_exchanges/kucoin/error_handler.hpp"
#include "zt_exchanges/kucoin/headers_builder.hpp"

namespace kucoin_spot_test {
namespace {

using zt_core::client::rest::common::HTTPMethod;
using zt_core::domain::exchanges::common::ExchangeErrorKind;
using zt_core::domain::exchanges::entities::Environment;
using zt_core::domain::exchanges::entities::Exchange;
namespace kucoin = zt_exchanges::kucoin;
using kucoin::API;
using kucoin::EndpointKind;

TEST(KucoinApi, HostsAndNamesServeEveryMarket) {
  EXPECT_EQ(kucoin::to_string(API::Spot), "kucoin-spot");
  EXPECT_EQ(kucoin::to_string(API::InverseContract), "kucoin-inverse_contract");
  EXPECT_EQ(kucoin::get_api_name(API::LinearContract, EndpointKind::WebsocketPrivate),
            "kucoin-linear_contract-websocket-private");
  EXPECT_EQ(kucoin::get_api_name(API::Spot, EndpointKind::Rest), "kucoin-spot-rest");
  EXPECT_EQ(kucoin::get_cache_key(API::Spot, Environment::Mainnet, EndpointKind::Rest, "symbol_info"),
            "api.kucoin.com_symbol_info");
  for (auto kind : {EndpointKind::Rest, EndpointKind::WebsocketPublic, EndpointKind::WebsocketPrivate}) {
    SCOPED_TRACE(int(kind));
    EXPECT_EQ(kucoin::base_url(API::Spot, Environment::Testnet, kind), kucoin::base_url(API::Spot, Environment::Demo, kind));
    for (auto env : {Environment::Mainnet, Environment::Testnet, Environment::Demo})
      EXPECT_EQ(kucoin::base_url(API::LinearContract, env, kind), kucoin::base_url(API::InverseContract, env, kind));
  }
  EXPECT_EQ(kucoin::base_url(API::Spot, Environment::Mainnet, EndpointKind::Rest), kucoin::kMainRestHost);
  EXPECT_EQ(kucoin::base_url(API::Spot, Environment::Demo, EndpointKind::Rest), kucoin::kSandboxRestHost);
  EXPECT_EQ(kucoin::base_url(API::LinearContract, Environment::Mainnet, EndpointKind::Rest), kucoin::kFuturesRestHost);
  EXPECT_EQ(kucoin::base_url(API::LinearContract, Environment::Testnet, EndpointKind::Rest),
            kucoin::kFuturesSandboxHost);
  EXPECT_EQ(kucoin::base_url(API::Spot, Environment::Mainnet, EndpointKind::WebsocketPrivate), kucoin::kFuturesRestHost);
  EXPECT_EQ(kucoin::base_url(API::Spot, Environment::Testnet, EndpointKind::WebsocketPublic),
            kucoin::kFuturesSandboxHost);
}

TEST(HeadersBuilderKucoin, SignsKnownAnswerVectors) {
  const kucoin::HeadersBuilderKucoin signer{API::Spot, std::string{kKey}, kSecret, std::string{kPassphrase}};
  struct Case {
    HTTPMethod method;
    std::string_view uri;
    std::string_view body;
    std::string_view signature;
  };
  const Case cases[] = {
      // GET and DELETE sign "?" and the query as sent, never a body; no query, no "?".
      {HTTPMethod::GET, "https://api.kucoin.com/api/v1/orders?status=active&symbol=BTC-USDT", "",
       "Ee/UM7WRna2gKarQ1oTsNBBvMymBjf1h7nKak8jyqvc="},
      {HTTPMethod::DELETE, "https://api.kucoin.com/api/v1/orders/5f1", R"({"ignored":1})",
       "N01xH4ijFlm80FqyK/eaW9EU8C6ziTb0A0grshxD6pQ="},
      // POST signs the body as sent.
      {HTTPMethod::POST, "https://api.kucoin.com/api/v1/orders", R"({"symbol":"BTC-USDT"})",
       "5UZ0G8BzqXFQZg5cabl8k07wukeumYaS9nc1gcT3O0c="},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.uri);
    const auto uri = *zt_core::client::Uri::parse(c.uri);
    zt_core::client::rest::headers::RequestBuilder request{c.method, uri, c.body};
    ASSERT_TRUE(signer.add_headers_at(request, 1700000000000).has_value());
    EXPECT_EQ(request.headers(), (zt_core::client::http::Headers{
                                     {"KC-API-KEY", kKey},
                                     {"KC-API-SIGN", c.signature},
                                     {"KC-API-TIMESTAMP", "1700000000000"},
                                     {"KC-API-PASSPHRASE", "WX/MCPps2NpCAWajYjOod/NfgMDWvFoHPQ15hoWy+fE="},
                                     {"KC-API-KEY-VERSION", "2"},
                                     {"content-type", "application/json"},
                                 }));
  }
}

TEST(ErrorHandlerKucoin, ClassifiesByStatusAndCode) {
  struct Case {
    Exchange exchange;
    std::uint16_t status;
    std::string_view body;
    std::optional<ExchangeErrorKind> kind;  // nullopt: success
    std::string_view message;
    std::optional<std::int64_t> code;
  };
  using K = ExchangeErrorKind;
  const Case cases[] = {
      {Exchange::KucoinSpot, 200, R"({"code":"200000","data":{}})", std::nullopt, "", std::nullopt},
      {Exchange::KucoinSpot, 200, R"({"code":"200000","msg":"ok"})", std::nullopt, "", std::nullopt},
      {Exchange::KucoinSpot, 200, R"({"code":"0200000","msg":"ok"})", std::nullopt, "", std::nullopt},
      {Exchange::KucoinSpot, 200, R"({"code":"200002","msg":"too small"})", K::InvalidOrder, "too small", 200002},
      {Exchange::KucoinSpot, 400, R"({"code":"200001","msg":"x"})", K::InvalidOrder, "x", 200001},
      {Exchange::KucoinSpot, 200, R"({"code":"200004","msg":"x"})", K::Unknown, "x", 200004},
      {Exchange::KucoinSpot, 400, R"({"code":"400007","msg":"ip"})", K::Authentication, "ip", 400007},
      {Exchange::KucoinSpot, 400, R"({"code":"400008","msg":"y"})", K::Unknown, "y", 400008},
      {Exchange::KucoinSpot, 200, R"({"code":"-1","msg":"z"})", K::Unknown, "z", -1},
      // A numeric code, or one without "msg", is judged by the same table.
      {Exchange::KucoinSpot, 200, R"({"code":200003,"msg":"n"})", K::InvalidOrder, "n", 200003},
      {Exchange::KucoinSpot, 200, R"({"code":"400001"})", K::Authentication, "", 400001},
      // Status rules come first.
      {Exchange::KucoinSpot, 401, R"({"code":"400003","msg":"k"})", K::Authentication,
       R"({"code":"400003","msg":"k"})", std::nullopt},
      {Exchange::KucoinSpot, 403, "<html>", K::RateLimit, "The request is forbidden or Access limit breached in kucoin.",
       std::nullopt},
      // A "too many" in KuCoin's words, whatever its code.
      {Exchange::KucoinSpot, 429, R"({"code":"429000","msg":"slow"})", K::RateLimit,
       R"({"code":"429000","msg":"slow"})", 429000},
      {Exchange::KucoinSpot, 418, R"({"code":"400005","msg":"sig"})", K::RateLimit, R"({"code":"400005","msg":"sig"})",
       400005},
      // Bodies nobody can read: a success on 2xx (the reader decides), an error on 4xx and 5xx.
      {Exchange::KucoinSpot, 200, "not json", std::nullopt, "", std::nullopt},
      {Exchange::KucoinSpot, 200, "", std::nullopt, "", std::nullopt},
      {Exchange::KucoinSpot, 400, "<html>bad</html>", K::Unknown, "<html>bad</html>", std::nullopt},
      {Exchange::KucoinSpot, 500, "", K::ServiceUnavailable, "", std::nullopt},
      {Exchange::KucoinSpot, 502, "gateway", K::ServiceUnavailable, "gateway", std::nullopt},
      {Exchange::KucoinSpotMargin, 403, R"({"code":"400007","msg":"m"})", K::Authentication, "m", 400007},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.status) + " " + std::string{c.body});
    const zt_core::domain::exchanges::common::ExchangeErrorHandler handler{
        "kucoin-spot", c.exchange, false,
        c.exchange == Exchange::KucoinSpotMargin ? kucoin::make_margin_error_hook() : kucoin::make_error_hook()};
    auto error = handler.get_rest_error({c.status, std::string{c.body}, {}}, "test", "id");
    ASSERT_EQ(error.has_value(), c.kind.has_value());
    if (!error) continue;
    EXPECT_EQ(error->kind(), *c.kind);
    EXPECT_EQ(error->message, c.message);
    EXPECT_EQ(error->code, c.code);
  }
}

}  // namespace
}  // namespace kucoin_spot_test

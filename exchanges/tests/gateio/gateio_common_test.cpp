// What every Gate.io market shares: the host table, the request signer and the websocket auth object (against
// signatures computed outside the code under test), and the label tables through the REST framework's
// classifier, bodies nobody can read on 2xx, 4xx and 5xx included.
#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "zt_core/domain/exchanges/exchange_error_handler.hpp"
#include "zt_core/json/write.hpp"
#include "zt_exchanges/gateio/api.hpp"
#include "zt_exchanges/gateio/error_handler.hpp"
#include "zt_exchanges/gateio/headers_builder.hpp"
#include "zt_exchanges/gateio/ws_auth.hpp"
#include "zt_testing/reference_signers.hpp"

namespace gateio_test {
namespace {

using namespace zt_exchanges::gateio;
using zt_core::client::Uri;
using zt_core::client::rest::common::HTTPMethod;
using zt_core::client::rest::common::RestResponse;
using zt_core::client::rest::headers::RequestBuilder;
using zt_core::domain::exchanges::common::ExchangeError;
using zt_core::domain::exchanges::common::ExchangeErrorHandler;
using Kind = zt_core::domain::exchanges::common::ExchangeErrorKind;
using zt_core::domain::exchanges::common::ExchangeErrorType;
using zt_core::domain::exchanges::common::LimitScope;
using namespace std::chrono_literals;
using zt_core::domain::exchanges::entities::Environment;
using zt_core::domain::exchanges::entities::Exchange;

TEST(GateIoApi, HostsPerEnvironmentAndKind) {
  struct Case {
    API api;
    Environment environment;
    EndpointKind kind;
    std::string want;  // "!" + message for a refusal
  };
  const Case cases[] = {
      {API::LinearContract, Environment::Mainnet, EndpointKind::Rest, "fx-api.gateio.ws"},
      {API::Spot, Environment::Mainnet, EndpointKind::Rest, "api.gateio.ws"},
      {API::Option, Environment::Mainnet, EndpointKind::Rest, "fx-api.gateio.ws"},
      // One test host serves every API's REST calls, spot included.
      {API::Spot, Environment::Testnet, EndpointKind::Rest, "fx-api-testnet.gateio.ws"},
      {API::LinearContract, Environment::Mainnet, EndpointKind::WebsocketPrivate, "fx-ws.gateio.ws/v4/ws/usdt"},
      {API::InverseContract, Environment::Testnet, EndpointKind::WebsocketPublic, "fx-ws-testnet.gateio.ws/v4/ws/btc"},
      {API::Spot, Environment::Mainnet, EndpointKind::WebsocketPrivate, "api.gateio.ws/ws/v4/"},
      {API::Option, Environment::Mainnet, EndpointKind::WebsocketPrivate, "op-ws.gateio.live/v4/ws"},
      {API::Option, Environment::Testnet, EndpointKind::WebsocketPrivate, "op-ws-testnet.gateio.live/v4/ws/"},
      {API::Spot, Environment::Testnet, EndpointKind::WebsocketPrivate,
       "!not implemented: Spot websocket testnet environment is not supported on GateIO"},
      {API::LinearContract, Environment::Demo, EndpointKind::Rest,
       "!not implemented: Demo environment is not supported on GateIO"},
      {API::Option, Environment::Demo, EndpointKind::WebsocketPublic,
       "!not implemented: Demo environment is not supported on GateIO"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.want);
    auto url = base_url(c.api, c.environment, c.kind);
    EXPECT_EQ(url ? *url : "!" + url.error().message(), c.want);
  }
  EXPECT_EQ(to_string(API::LinearContract), "gateio-linear_contract");
  EXPECT_EQ(get_api_name(API::Option, EndpointKind::Rest), "gateio-option-rest");
  EXPECT_EQ(get_api_name(API::LinearContract, EndpointKind::WebsocketPrivate), "gateio-linear_contract-websocket-private");
  // Markets on one host share the key: each market qualifies it with its own name before caching.
  EXPECT_EQ(*get_cache_key(API::InverseContract, Environment::Mainnet, EndpointKind::Rest, "symbol_info"),
            *get_cache_key(API::LinearContract, Environment::Mainnet, EndpointKind::Rest, "symbol_info"));
  EXPECT_EQ(*get_cache_key(API::LinearContract, Environment::Mainnet, EndpointKind::Rest, "symbol_info"),
            "fx-api.gateio.ws_symbol_info");
  EXPECT_FALSE(get_cache_key(API::Spot, Environment::Demo, EndpointKind::Rest, "symbol_info").has_value());
}

// Known answers: hex HMAC-SHA512 under "gateio-test-secret" of method, path, query, hex SHA-512 of the body and
// 1700000000, joined by line feeds, computed outside this code.
TEST(HeadersBuilderGateIo, SignsTheRequestAsSent) {
  struct Case {
    HTTPMethod method;
    std::string uri;
    std::string body;
    std::string signature;
  };
  const Case cases[] = {
      {HTTPMethod::GET, "https://fx-api.gateio.ws/api/v4/futures/usdt/orders?contract=BTC_USDT&status=open", "",
       "731d867ebcdd1d223e1881b1f88a1430b596de0d0f07397584f44b98060fa552f4df216e74fd3450e08a2dc1cfe57ddab629a898907c"
       "85c0bb79b59ffe1591df"},
      {HTTPMethod::POST, "https://fx-api.gateio.ws/api/v4/futures/usdt/orders", R"({"contract":"BTC_USDT","size":100.0})",
       "96943b465f663ed88bbb2446c1f6b1693f82b6d15f0c199a6c1161f6c2e5c0199776aba73cc85dc31474b89f7b00d0cf9a76e1215044"
       "6708ad6c1e71c3d1d4b3"},
      // A DELETE signs the query it sends.
      {HTTPMethod::DELETE, "https://fx-api.gateio.ws/api/v4/futures/usdt/orders/42?settle=usdt", "",
       "adeaef63670264cd1296671686a4415510e23a3b6dc3139d869b85fc53fab5a120d3d83aaa0f500ff7d28f876120b0e5d9299b31f5a96"
       "66281e0783811d9a578"},
  };
  const HeadersBuilderGateIo signer{"gateio-test-key", "gateio-test-secret"};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.uri);
    const Uri uri = Uri::parse(c.uri).value();
    RequestBuilder request{c.method, uri, c.body};
    ASSERT_TRUE(signer.add_headers_at(request, 1700000000).has_value());
    EXPECT_EQ(request.headers().get("SIGN"), c.signature);
    EXPECT_EQ(request.headers().get("KEY"), "gateio-test-key");
    EXPECT_EQ(request.headers().get("Timestamp"), "1700000000");
    EXPECT_EQ(request.headers().get("Content-Type"), "application/json");
    EXPECT_EQ(request.headers().get("Accept"), "application/json");
  }

  // The clock's own attempt: the reference signer agrees with whatever second it stamped.
  const Uri uri = Uri::parse("https://fx-api.gateio.ws/api/v4/futures/usdt/positions").value();
  RequestBuilder request{HTTPMethod::GET, uri, ""};
  ASSERT_TRUE(signer.add_headers(request, std::nullopt).has_value());
  const std::string timestamp{request.headers().get("Timestamp").value_or("")};
  EXPECT_EQ(request.headers().get("SIGN"),
            zt_testing::hmac_sha512_hex("gateio-test-secret", "GET\n/api/v4/futures/usdt/positions\n\n" +
                                                                 zt_testing::sha512_hex("") + "\n" + timestamp));
}

TEST(WsSigner, SignsChannelEventAndTime) {
  EXPECT_EQ(WsSigner::signing_message("futures.positions", "subscribe", 42),
            "channel=futures.positions&event=subscribe&time=42");
  EXPECT_EQ(WsSigner::signing_message("a&b=c", "e", 0), "channel=a&b=c&event=e&time=0");
  const WsSigner signer{"gateio-test-key", "gateio-test-secret"};
  auto auth = signer.generate_sign("futures.positions", "subscribe", 42);
  ASSERT_TRUE(auth.has_value());
  EXPECT_EQ(zt_core::json::to_string(*auth),
            R"({"KEY":"gateio-test-key","SIGN":"6545c8615d9b125e1195b4ecb780818da7f9e19bbc2183dd382d918624d395fe9a9ec903)"
            R"(e5f1c77739b20488e717e66112324134aace60364d827a56fe9511c2","method":"api_key"})");
}

struct LabelCase {
  unsigned status;
  std::string body;
  std::optional<ExchangeError> want;  // nullopt: success
};

void run_labels(ErrorHandlerGateIo::Labels labels, const std::vector<LabelCase>& cases) {
  const ExchangeErrorHandler handler{"gateio-linear_contract", Exchange::GateIoLinear, false,
                                     std::make_shared<ErrorHandlerGateIo>(labels)};
  for (const LabelCase& c : cases) {
    SCOPED_TRACE(std::to_string(c.status) + " " + c.body);
    EXPECT_EQ(handler.get_rest_error(RestResponse{static_cast<std::uint16_t>(c.status), c.body, {}}, "d", "id"),
              c.want);
  }
}

ExchangeError err(Kind kind, std::string message) { return ExchangeError::of(kind, std::move(message)); }

TEST(ErrorHandlerGateIo, FuturesLabels) {
  run_labels(ErrorHandlerGateIo::Labels::Futures,
             {
                 {201, R"({"id":1,"contract":"BTC_USDT"})", std::nullopt},
                 {200, "[]", std::nullopt},
                 {200, "", std::nullopt},
                 // Success status or not, a label is an error; the venue's explanation is dropped.
                 {200, R"({"label":"INVALID_KEY","message":"secret detail"})", err(Kind::Authentication, "INVALID_KEY")},
                 {400, R"({"message":"m","label":"ORDER_NOT_FOUND","x":1})", err(Kind::InvalidOrder, "ORDER_NOT_FOUND")},
                 {400, R"({"label":"ORDER_FINISHED","message":"m"})", err(Kind::InvalidOrder, "ORDER_FINISHED")},
                 {400, R"({"label":"TOO_MANY_ORDERS","message":"m"})", err(Kind::InvalidOrder, "TOO_MANY_ORDERS")},
                 {400, R"({"label":"SIZE_TOO_SMALL","message":"m"})", err(Kind::InvalidOrder, "SIZE_TOO_SMALL")},
                 {403, R"({"label":"IP_FORBIDDEN","message":"m"})", err(Kind::Authentication, "IP_FORBIDDEN")},
                 {400, R"({"label":"INVALID_PARAM_VALUE","message":"m"})",
                  err(Kind::UnviableParameter, "INVALID_PARAM_VALUE")},
                 {400, R"({"label":"INSUFFICIENT_AVAILABLE","message":"m"})",
                  err(Kind::InsufficientFunds, "INSUFFICIENT_AVAILABLE")},
                 // Spot's funds label is not a futures label; case matters.
                 {400, R"({"label":"BALANCE_NOT_ENOUGH","message":"m"})", err(Kind::Unknown, "BALANCE_NOT_ENOUGH")},
                 {400, R"({"label":"invalid_key","message":"m"})", err(Kind::Unknown, "invalid_key")},
                 {400, R"({"label":"","message":"m"})", err(Kind::Unknown, "")},
                 // The framework's status rules come first.
                 {401, R"({"label":"ORDER_NOT_FOUND"})", err(Kind::Authentication, R"({"label":"ORDER_NOT_FOUND"})")},
                 // In Gate.io's words, held for the route's 10 s unless the answer's reset says.
                 {429, "slow down", ExchangeError::make(ExchangeErrorType::rate_limit(1s), "slow down")},
                 {429, R"({"label":"TOO_MANY_REQUESTS","message":"Request Rate limit Exceeded"})",
                  ExchangeError::make(ExchangeErrorType::rate_limit(10s, LimitScope::Route),
                                      R"({"label":"TOO_MANY_REQUESTS","message":"Request Rate limit Exceeded"})")},
                 {503, "maintenance", err(Kind::ServiceUnavailable, "maintenance")},
                 // A body without label is data only under 2xx: a gateway's page or a 5xx "{}" is no success.
                 {500, "<html>oops</html>", err(Kind::ServiceUnavailable, "<html>oops</html>")},
                 {500, "{}", err(Kind::ServiceUnavailable, "{}")},
                 {502, R"([{"id":1}])", err(Kind::ServiceUnavailable, R"([{"id":1}])")},
                 {404, R"({"message":"no label"})", err(Kind::Unknown, R"({"message":"no label"})")},
                 {400, "", err(Kind::Unknown, "")},
             });
}

TEST(ErrorHandlerGateIo, SpotAndOptionsLabels) {
  run_labels(ErrorHandlerGateIo::Labels::SpotAndOptions,
             {
                 {400, R"({"label":"BALANCE_NOT_ENOUGH","message":"m"})",
                  err(Kind::InsufficientFunds, "BALANCE_NOT_ENOUGH")},
                 {400, R"({"label":"ORDER_CLOSED","message":"m"})", err(Kind::InvalidOrder, "ORDER_CLOSED")},
                 {400, R"({"label":"SIZE_TOO_SMALL","message":"m"})", err(Kind::Unknown, "SIZE_TOO_SMALL")},
                 {200, R"({"id":"1"})", std::nullopt},
             });
}

}  // namespace
}  // namespace gateio_test

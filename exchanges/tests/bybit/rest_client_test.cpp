// The Bybit hooks inside the REST framework against a fake Bybit that checks signatures on its own (the test
// support's reference signer, not the signer under test): what is signed is what is sent, and Bybit's codes come
// back as typed errors.
#include <gtest/gtest.h>

#include <chrono>
#include <map>
#include <memory>
#include <string>

#include "bybit/fixtures.hpp"
#include "zt_core/client/rest/exchange_client.hpp"
#include "zt_core/runtime.hpp"
#include "zt_exchanges/bybit/api.hpp"
#include "zt_exchanges/common/query.hpp"
#include "zt_exchanges/bybit/error_handler.hpp"
#include "zt_exchanges/bybit/headers_builder.hpp"
#include "zt_exchanges/bybit/models/order.hpp"
#include "zt_testing/env.hpp"
#include "zt_testing/fake_http_server.hpp"
#include "zt_testing/reference_signers.hpp"

namespace bybit_test {
namespace {

namespace bybit = zt_exchanges::bybit;
using namespace zt_core::client::rest::exchange_client;
using zt_core::domain::exchanges::common::ExchangeErrorKind;
using zt_core::domain::exchanges::entities::Exchange;
using zt_testing::FakeReply;
using zt_testing::RecordedRequest;

constexpr std::string_view kClientKey = "test-key";
constexpr std::string_view kClientSecret = "test-secret";

// What Bybit checks: key, window, and the signature over timestamp + key + window + payload.
bool signed_correctly(const RecordedRequest& r) {
  const std::string payload = r.method == "GET" || r.method == "DELETE" ? r.query : r.body;
  const auto header = [&](std::string_view name) { return std::string{r.header(name).value_or("")}; };
  return header("x-bapi-api-key") == kClientKey && header("x-bapi-recv-window") == "5000" &&
         header("x-bapi-sign") == zt_testing::hmac_sha256_hex(kClientSecret, header("x-bapi-timestamp") + header("x-bapi-api-key") +
                                                               header("x-bapi-recv-window") + payload);
}

FakeReply bybit_reply(const RecordedRequest& r, std::string body, zt_core::client::http::Headers headers = {}) {
  if (!signed_correctly(r))
    return FakeReply::json(R"({"retCode":10004,"retMsg":"error sign!","result":{},"retExtInfo":{},"time":1})");
  FakeReply reply = FakeReply::json(std::move(body));
  for (const auto& field : headers) reply.headers.add(field.name, field.value);
  return reply;
}

class BybitRestClient : public ::testing::Test {
 protected:
  BybitRestClient() : endpoints_{"api.bybit.com=" + server_.base_url()} {}

  ExchangeClient client(std::string_view secret = kClientSecret) const {
    return ExchangeClient{ExchangeErrorHandler{"bybit-linear_v5", Exchange::BybitLinear, false,
                                               std::make_shared<bybit::ErrorHandlerBybit>()},
                          std::make_shared<bybit::HeadersBuilderBybit>(bybit::API::LinearV5, std::string{kClientKey},
                                                                       secret, 5000)};
  }
  zt_core::client::Uri uri(std::string_view path, std::optional<std::map<std::string, std::string>> params = {}) {
    auto base = bybit::base_url(bybit::API::LinearV5, bybit::Environment::Mainnet, bybit::EndpointKind::Rest);
    return *zt_exchanges::common::build_uri(*base, path, params);
  }

  zt_testing::FakeHttpServer server_;
  zt_testing::ScopedEndpoints endpoints_;
};

TEST_F(BybitRestClient, PlacesASignedOrderWithTheBrokerReferer) {
  server_.route("POST", "/v5/order/create",
                [](const RecordedRequest& r) { return bybit_reply(r, fixture("http_post_order_create.json")); });
  const std::map<std::string, std::string> body{{"symbol", "BTCUSDT"}, {"category", "linear"}, {"qty", "0.01"}};
  auto reply = zt_core::block_on(client().post(uri("/v5/order/create"), JsonBody::of(body),
                                               ExtraHeaders{{"Referer", "broker-7"}}, "place_order", "Place Order"));
  ASSERT_TRUE(reply.has_value()) << reply.error().debug();
  const RecordedRequest sent = server_.requests().at(0);
  EXPECT_EQ(sent.body, R"({"category":"linear","qty":"0.01","symbol":"BTCUSDT"})");
  EXPECT_EQ(sent.header("referer"), "broker-7");
  EXPECT_EQ(sent.header("content-type"), "application/json");

  auto parsed = zt_core::json::from_str<bybit::models::Response<bybit::models::CreateOrderResult>>(reply->content);
  ASSERT_TRUE(parsed.has_value()) << parsed.error().to_string();
  EXPECT_EQ(parsed->result.order_id, "1321003749386327552");

  // A wrong secret is caught by the fake and comes back as Bybit's code.
  auto refused = zt_core::block_on(client("other-secret").post(uri("/v5/order/create"), JsonBody::of(body),
                                                               std::nullopt, "place_order", "Place Order"));
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error(), zt_core::domain::exchanges::common::ExchangeError::of(ExchangeErrorKind::Unknown,
                                                                                    "error sign!", 10004));
}

TEST_F(BybitRestClient, SignsTheQueryAndReadsTheRateLimitReset) {
  const auto reset = std::chrono::duration_cast<std::chrono::milliseconds>(
                         std::chrono::system_clock::now().time_since_epoch() + std::chrono::seconds{60})
                         .count();
  server_.route("GET", "/v5/order/realtime", [&](const RecordedRequest& r) {
    return bybit_reply(r, fixture("http_post_order_create_rate_limited.json"),
                       {{"X-Bapi-Limit-Reset-Timestamp", std::to_string(reset)}});
  });
  auto reply = zt_core::block_on(
      client().get(uri("/v5/order/realtime", std::map<std::string, std::string>{{"symbol", "BTCUSDT"},
                                                                                  {"category", "linear"}}),
                   std::nullopt, "get_open_orders", "Get Open Orders"));
  ASSERT_FALSE(reply.has_value());
  EXPECT_EQ(server_.requests().at(0).query, "category=linear&symbol=BTCUSDT");
  EXPECT_EQ(server_.requests().at(0).header("referer"), "");
  ASSERT_EQ(reply.error().kind(), ExchangeErrorKind::RateLimit);
  ASSERT_TRUE(reply.error().error_type.retry_after.has_value());
  // A reset a minute ahead leaves room for a slow machine between stamping it and reading the reply.
  EXPECT_GT(*reply.error().error_type.retry_after, std::chrono::seconds{30});
  EXPECT_LE(*reply.error().error_type.retry_after, std::chrono::seconds{60});
}

}  // namespace
}  // namespace bybit_test

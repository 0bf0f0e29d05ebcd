// A Binance request end to end, as the market connectors send it: the query signed by binance::build_uri, the
// headers of HeadersBuilderBinance, the reply classified by ErrorHandlerBinance, against the fake Binance
// service, which recomputes the signature on its own.
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "binance/fake_binance.hpp"
#include "zt_core/runtime.hpp"
#include "zt_exchanges/binance/api.hpp"
#include "zt_exchanges/binance/error_handler.hpp"
#include "zt_exchanges/binance/headers_builder.hpp"
#include "zt_exchanges/binance/models.hpp"
#include "zt_exchanges/common/route.hpp"
#include "zt_testing/support.hpp"

namespace binance_test {
// The listen-key reply.
struct ListenKey {
  std::string listen_key;
};
}  // namespace binance_test

template <>
struct zt_core::json::Describe<binance_test::ListenKey> {
  using R = binance_test::ListenKey;
  static constexpr std::string_view name = "ListenKey";
  static constexpr std::tuple fields{ZT_JSON_FIELD(R, listen_key, "listenKey")};
};

namespace binance_test {
namespace {

using zt_core::domain::exchanges::common::ExchangeError;
using zt_core::domain::exchanges::common::ExchangeErrorKind;
using zt_core::domain::exchanges::entities::Exchange;
using zt_exchanges::binance::API;
using zt_exchanges::binance::HeadersBuilderBinance;
using zt_exchanges::binance::models::PositionRisk;
using zt_exchanges::common::HTTPMethod;
using zt_exchanges::common::Request;
using zt_exchanges::common::Route;
namespace binance = zt_exchanges::binance;
namespace common = zt_exchanges::common;

constexpr Route kPositions{HTTPMethod::GET, "/fapi/v2/positionRisk", "position_information",
                           "Unable to parse positions: "};
constexpr Route kListenKey{HTTPMethod::POST, "/fapi/v1/listenKey", "listen_key", "Unable to parse listen key: "};
constexpr Route kCancelAll{HTTPMethod::DELETE, "/fapi/v1/allOpenOrders", "cancel_all_orders", ""};

struct Client {
  std::shared_ptr<const HeadersBuilderBinance> headers;
  common::Connection connection;
};

Client client(std::string_view key, std::string_view secret) {
  auto headers = std::make_shared<const HeadersBuilderBinance>(API::LinearContract, std::string{key}, secret, 5000);
  return {headers, common::connect({.client_id = "binance-linear_contract",
                                    .exchange = Exchange::BinanceLinear,
                                    .error_hook = std::make_shared<binance::error::ErrorHandlerBinance>(Exchange::BinanceLinear),
                                    .signer = headers,
                                    .base_url = "fapi.binance.com",
                                    .log_target = "binance_test"})};
}

// The error of a failed call, as the connectors pass it on.
const ExchangeError& exchange_error(const zt_core::Error& error) {
  const auto* payload = error.payload<ExchangeError>();
  if (payload == nullptr) throw std::runtime_error("not an exchange error: " + error.message());
  return *payload;
}

zt_core::Result<std::vector<PositionRisk>> positions(const Client& c, common::Params params = {}) {
  auto uri = binance::build_uri("fapi.binance.com", kPositions.path, params, c.headers->rkey(), true, true);
  if (!uri) return zt_core::failed(uri);
  return zt_core::block_on(
      common::call<std::vector<PositionRisk>>(c.connection, kPositions, Request{"Position information"}.uri(*uri)));
}

TEST(BinanceSignedRequest, SignedQueryPassesTheFakeAndTheReplyReads) {
  FakeBinance fake;
  fake.serve_signed("GET", "/fapi/v2/positionRisk",
                    zt_testing::load_fixture("exchanges", "binance", "http_get_fapi_v2_positionRisk.json"));
  const Client c = client(kKey, kSecret);
  auto reply = positions(c, {{"symbol", "BTCUSDT"}, {"recvWindow", "5000"}});
  ASSERT_TRUE(reply.has_value()) << reply.error().message();
  EXPECT_EQ(reply->size(), 3u);
  const auto sent = fake.last();
  EXPECT_TRUE(sent.query.starts_with("recvWindow=5000&symbol=BTCUSDT&timestamp=")) << sent.query;
  EXPECT_EQ(sent.header("content-type"), "application/json");
}

TEST(BinanceSignedRequest, RefusalsOfTheFakeBecomeExchangeErrors) {
  FakeBinance fake;
  fake.serve_signed("GET", "/fapi/v2/positionRisk", "[]");

  auto wrong_secret = positions(client(kKey, "another-secret"));
  ASSERT_FALSE(wrong_secret.has_value());
  EXPECT_EQ(exchange_error(wrong_secret.error()),
            ExchangeError::of(ExchangeErrorKind::Unknown, "Signature for this request is not valid.", -1022));

  // The fake answers a wrong key with 401, which the status rule claims with the raw body.
  auto wrong_key = positions(client("another-key", kSecret));
  ASSERT_FALSE(wrong_key.has_value());
  EXPECT_EQ(exchange_error(wrong_key.error()).kind(), ExchangeErrorKind::Authentication);

  // A timestamp outside the receive window.
  const Client c = client(kKey, kSecret);
  common::Params stale;
  auto uri = binance::build_uri_at("fapi.binance.com", kPositions.path, stale, c.headers->rkey(), true, 1000);
  auto late = zt_core::block_on(
      common::call<std::vector<PositionRisk>>(c.connection, kPositions, Request{"Position information"}.uri(*uri)));
  ASSERT_FALSE(late.has_value());
  EXPECT_EQ(exchange_error(late.error()).code, -1021);
}

TEST(BinanceSignedRequest, KeyOnlyRoutesStatusRulesAndTheCancelAllSuccessCode) {
  FakeBinance fake;
  fake.serve("POST", "/fapi/v1/listenKey",
             R"({"listenKey":"pqia91ma19a5s61cv6a81va65sdf19v8a65a1a5s61cv6a81va65sdf19v8a65a1"})");
  fake.serve_signed("DELETE", "/fapi/v1/allOpenOrders",
                    R"({"code":200,"msg":"The operation of cancel all open order is done."})");
  const Client c = client(kKey, kSecret);

  common::Params none;
  auto listen_uri = binance::build_uri("fapi.binance.com", kListenKey.path, none, c.headers->rkey(), false, false);
  ASSERT_TRUE(listen_uri.has_value());
  auto key =
      zt_core::block_on(common::call<ListenKey>(c.connection, kListenKey, Request{"Listen key"}.uri(*listen_uri)));
  ASSERT_TRUE(key.has_value()) << key.error().message();
  EXPECT_EQ(key->listen_key.size(), 64u);
  EXPECT_EQ(fake.last().target, "/fapi/v1/listenKey");

  common::Params cancel{{"symbol", "BTCUSDT"}};
  auto cancel_uri = binance::build_uri("fapi.binance.com", kCancelAll.path, cancel, c.headers->rkey(), true, true);
  auto cancelled =
      zt_core::block_on(common::call_unread(c.connection, kCancelAll, Request{"Cancel all orders"}.uri(*cancel_uri)));
  EXPECT_TRUE(cancelled.has_value()) << cancelled.error().message();

  fake.server().enqueue(
      FakeReply::json(R"({"code":-1003,"msg":"Way too many requests; IP banned until 1700000000000."})", 418));
  auto banned = positions(c);
  ASSERT_FALSE(banned.has_value());
  EXPECT_EQ(exchange_error(banned.error()).kind(), ExchangeErrorKind::RateLimit);
  EXPECT_EQ(exchange_error(banned.error()).message,
            R"(IP banned by Binance: {"code":-1003,"msg":"Way too many requests; IP banned until 1700000000000."})");
}

}  // namespace
}  // namespace binance_test


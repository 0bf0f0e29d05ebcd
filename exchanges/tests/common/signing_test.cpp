// The signed query of the Binance family and the pre-hash parts of OKX, KuCoin, Gate.io and Paradigm, checked
// against signatures computed outside the code under test.
#include <gtest/gtest.h>

#include "zt_core/client/rest/headers.hpp"
#include "zt_core/crypto/mac.hpp"
#include "zt_core/text/encoding.hpp"
#include "zt_exchanges/common/prehash.hpp"
#include "zt_exchanges/common/query.hpp"
#include "zt_testing/reference_signers.hpp"

namespace {

using zt_core::client::Uri;
using zt_core::client::rest::common::HTTPMethod;
using zt_core::client::rest::headers::RequestBuilder;
using zt_core::crypto::Mac;
using namespace zt_exchanges::common;

Uri uri_of(std::string_view text) { return Uri::parse(text).value(); }

TEST(SignedQuery, ClosesTheQueryWithTimestampAndSignature) {
  const Mac key{Mac::Sha256, "binance-secret"};
  SignedQuery plain{"/fapi/v1/order"};
  plain.add("symbol", "BTCUSDT").add("side", "BUY").stamp(1700000000000);
  auto uri = std::move(plain).sign("fapi.binance.com", key);
  ASSERT_TRUE(uri.has_value()) << uri.error().message();
  EXPECT_EQ(uri->text(),
            "https://fapi.binance.com/fapi/v1/order?symbol=BTCUSDT&side=BUY&timestamp=1700000000000"
            "&signature=a35b31d1f51787ff5fd4b8f864fe045f72f1be6d81c73bb8fda2c60c1a99ab47");

  // JSON in a query goes in percent-encoded, and the signature covers the encoded text.
  SignedQuery batch{"/fapi/v1/batchOrders"};
  batch.add_encoded("batchOrders", R"([{"symbol":"BTCUSDT","side":"BUY"}])").stamp(1700000000000);
  uri = std::move(batch).sign("fapi.binance.com", key);
  ASSERT_TRUE(uri.has_value()) << uri.error().message();
  EXPECT_EQ(uri->query(),
            "batchOrders=%5B%7B%22symbol%22%3A%22BTCUSDT%22%2C%22side%22%3A%22BUY%22%7D%5D&timestamp=1700000000000"
            "&signature=4d154e05f4b48d4bd6338771d7412c6e3968718c0de1d265fb623255300cd0e8");

  // A value that would change the query is refused, so nothing is signed.
  SignedQuery refused{"/fapi/v1/order"};
  refused.add("symbol", "BTCUSDT&side=SELL").stamp(1);
  EXPECT_FALSE(std::move(refused).sign("fapi.binance.com", key).has_value());
}

TEST(SignedQuery, MapFormWritesKeysInOrderThenTimestampAndSignature) {
  const Mac key{Mac::Sha256, "binance-secret"};
  const Params params{{"symbol", "BTCUSDT"}, {"side", "BUY"}, {"timestamp", "stale"}};
  auto uri = build_signed_uri("fapi.binance.com", "/fapi/v1/order", params, &key, true);
  ASSERT_TRUE(uri.has_value()) << uri.error().message();
  const std::string query{uri->query()};
  ASSERT_TRUE(query.starts_with("side=BUY&symbol=BTCUSDT&timestamp=")) << query;
  const auto at = query.find("&signature=");
  ASSERT_NE(at, std::string::npos);
  EXPECT_EQ(query.substr(at + 11), zt_testing::hmac_sha256_hex("binance-secret", query.substr(0, at)));
  EXPECT_EQ(query.find("stale"), std::string::npos);

  auto unsigned_uri = build_signed_uri("fapi.binance.com", "/fapi/v1/exchangeInfo", {}, nullptr, false);
  ASSERT_TRUE(unsigned_uri.has_value());
  EXPECT_EQ(unsigned_uri->text(), "https://fapi.binance.com/fapi/v1/exchangeInfo");
}

TEST(Prehash, TakesEachPartFromTheRequestAsSent) {
  const Uri get = uri_of("https://www.okx.com/api/v5/account/balance?ccy=BTC");
  const Uri post = uri_of("https://www.okx.com/api/v5/trade/order?ignored=1");
  const Uri bare = uri_of("https://api.example.com");
  const std::string body = R"({"instId":"BTC-USDT-SWAP","sz":"1"})";
  const RequestBuilder get_request{HTTPMethod::GET, get, ""};
  const RequestBuilder post_request{HTTPMethod::POST, post, body};
  const RequestBuilder delete_request{HTTPMethod::DELETE, bare, "ignored"};

  const Prehash g{get_request}, p{post_request}, d{delete_request};
  EXPECT_EQ(join({"T", g.method(), g.path(), g.payload()}), "TGET/api/v5/account/balance?ccy=BTC");
  EXPECT_EQ(join({"T", p.method(), p.path(), p.payload()}), "TPOST/api/v5/trade/order" + body);
  EXPECT_EQ(join({"T", d.method(), d.path(), d.payload()}), "TDELETE/");
  EXPECT_EQ(d.body(), "");  // a body is part of the text only for POST, PUT and PATCH
  EXPECT_EQ(p.query(), "ignored=1");
  EXPECT_EQ(join({"T", g.method(), g.path_and_query(), g.body()}, "\n"), "T\nGET\n/api/v5/account/balance?ccy=BTC\n");
  EXPECT_EQ(d.path_and_query(), "/");
}

TEST(Prehash, VenueSignaturesMatchKnownAnswers) {
  const std::string body = R"({"instId":"BTC-USDT-SWAP","sz":"1"})";
  const Uri okx_uri = uri_of("https://www.okx.com/api/v5/trade/order");
  const RequestBuilder okx_request{HTTPMethod::POST, okx_uri, body};
  const Prehash okx{okx_request};
  EXPECT_EQ(Mac(Mac::Sha256, "okx-secret")
                .base64(join({"2024-01-02T03:04:05.678Z", okx.method(), okx.path(), okx.payload()}))
                .value(),
            "CNt98CaojWFX0OwxmwlPB/jO1QrKwvT9l3queIFYQ58=");

  const std::string gate_body = R"({"contract":"BTC_USDT","size":1})";
  const Uri gate_uri = uri_of("https://api.gateio.ws/api/v4/futures/usdt/orders");
  const RequestBuilder gate_request{HTTPMethod::POST, gate_uri, gate_body};
  const Prehash gate{gate_request};
  const std::string digest = zt_core::crypto::sha512_hex(gate.body()).value();
  EXPECT_EQ(digest,
            "0007a7b798b17b9ea9e7e5e6f9a832b328e07b4c4d96006805fcbe1f6250faf36324982109198fa3504bd9db9d9f9fae3655f4ae31"
            "627c948dbe59df32a6954e");
  EXPECT_EQ(Mac(Mac::Sha512, "gate-secret")
                .hex(join({gate.method(), gate.path(), gate.query(), digest, "1700000000"}, "\n"))
                .value(),
            "fc424c6622da5cf9a3c466b5769de8dcefc9435dc1f8b6b0b5dc5d1ffe3543bfc4e9d0f991b39cc663ebe06dfb2f93783f750e1f99"
            "c32ef7b860aca82fcc14db");
}

// Zoomex names the signature "sign"; it still closes the query, after keys that sort behind it.
TEST(SignedQuery, NamesTheSignatureAsTheVenueDoes) {
  const Mac key{Mac::Sha256, "zoomex-secret"};
  SignedQuery query{"/private/v1/order/list/usdt"};
  query.add_all({{"api_key", "zoomex-key"}, {"recv_window", "1500"}, {"side", "Buy"}, {"symbol", "BTCUSDT"},
                 {"timestamp", "1700000000000"}});
  auto uri = std::move(query).sign("openapi.zoomex.com", key, "sign");
  ASSERT_TRUE(uri.has_value()) << uri.error().message();
  EXPECT_EQ(uri->query(),
            "api_key=zoomex-key&recv_window=1500&side=Buy&symbol=BTCUSDT&timestamp=1700000000000"
            "&sign=c55e43500fdc48eb35f3c91725706d28b5863c224d46499259b0250f6caa407f");
}

}  // namespace

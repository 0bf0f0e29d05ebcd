// The Binance fake judges each order route by the table Binance documents for it, answering Binance's own codes:
// a request the venue would refuse never passes as placed, amended or cancelled.
#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "params/binance_params.hpp"
#include "support/market_fakes.hpp"
#include "zt_core/json/read.hpp"
#include "zt_core/json/value.hpp"
#include "zt_core/runtime.hpp"

namespace binance_declared_params_test {
namespace {

using zt_testing::RecordedRequest;

RecordedRequest request(std::string method, std::string path, std::string query) {
  RecordedRequest r;
  r.method = std::move(method);
  r.path = std::move(path);
  r.query = std::move(query) + "&timestamp=1700000000000&signature=abc";
  return r;
}

// The code of the refusal, or 0 when the request passes.
std::int64_t code_of(const RecordedRequest& r) {
  const auto refused = binance_params::refusal(r);
  if (!refused) return 0;
  const auto body = zt_core::json::from_str<zt_core::json::Value>(refused->body);
  if (!body || body->find("code") == nullptr) return -1;
  return body->find("code")->as_number().as_i64();
}

TEST(BinanceDeclaredParams, RefusesWhatEachRoutesTableRefuses) {
  struct Case {
    std::string name;
    RecordedRequest request;
    std::int64_t code;
  };
  const Case cases[] = {
      {"a USD-M limit order", request("POST", "/fapi/v1/order",
                                      "positionSide=BOTH&price=1&quantity=1&side=BUY&symbol=BTCUSDT&timeInForce=GTC&"
                                      "type=LIMIT"),
       0},
      {"reduceOnly in hedge mode", request("POST", "/fapi/v1/order",
                                           "positionSide=LONG&quantity=1&reduceOnly=true&side=SELL&symbol=BTCUSDT&"
                                           "type=MARKET"),
       -1106},
      {"COIN-M reduceOnly in hedge mode", request("POST", "/dapi/v1/order",
                                                  "positionSide=SHORT&quantity=1&reduceOnly=true&side=BUY&"
                                                  "symbol=BTCUSD_PERP&type=MARKET"),
       -1106},
      {"a limit order without time in force", request("POST", "/fapi/v1/order",
                                                       "price=1&quantity=1&side=BUY&symbol=BTCUSDT&type=LIMIT"),
       -1102},
      {"reduceOnly as a word", request("POST", "/fapi/v1/order",
                                       "quantity=1&reduceOnly=yes&side=BUY&symbol=BTCUSDT&type=MARKET"),
       -1100},
      {"an amendment by client id", request("PUT", "/fapi/v1/order",
                                            "origClientOrderId=a1&price=1&quantity=1&side=BUY&symbol=BTCUSDT"),
       0},
      {"an amendment naming no order", request("PUT", "/dapi/v1/order",
                                               "price=1&quantity=1&side=BUY&symbol=BTCUSD_PERP"),
       -1102},
      {"an amendment with a time in force", request("PUT", "/fapi/v1/order",
                                                    "orderId=1&price=1&quantity=1&side=BUY&symbol=BTCUSDT&"
                                                    "timeInForce=IOC"),
       -1104},
      {"an options market order", request("POST", "/eapi/v1/order",
                                          "quantity=1&side=BUY&symbol=BTC-240329-60000-C&type=MARKET"),
       -1116},
      {"an options reduce-only post-only limit order",
       request("POST", "/eapi/v1/order",
               "postOnly=true&price=5&quantity=1&reduceOnly=true&side=SELL&symbol=BTC-240329-60000-C&"
               "timeInForce=GTC&type=LIMIT"),
       0},
      {"a spot cancel by client id", request("DELETE", "/api/v3/order", "origClientOrderId=a1&symbol=BTCUSDT"), 0},
      {"a spot cancel naming no order", request("DELETE", "/api/v3/order", "symbol=BTCUSDT"), -1102},
      {"a spot LIMIT_MAKER with a time in force",
       request("POST", "/api/v3/order", "price=1&quantity=1&side=BUY&symbol=BTCUSDT&timeInForce=GTC&type=LIMIT_MAKER"),
       -1106},
      {"a margin order with its side effect",
       request("POST", "/sapi/v1/margin/order",
               "quantity=1&side=BUY&sideEffectType=MARGIN_BUY&symbol=BTCUSDT&type=MARKET"),
       0},
      {"a batch entry in hedge mode with reduceOnly",
       request("POST", "/fapi/v1/batchOrders",
               "batchOrders=%5B%7B%22positionSide%22%3A%22LONG%22%2C%22quantity%22%3A%221%22%2C%22reduceOnly%22%3A%22"
               "true%22%2C%22side%22%3A%22SELL%22%2C%22symbol%22%3A%22BTCUSDT%22%2C%22type%22%3A%22MARKET%22%7D%5D"),
       -1106},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(code_of(c.request), c.code);
  }
}

// The Binance-scheme spot markets cancel an order by the client id it was placed with ("Cancel order":
// "origClientOrderId"): the call reaches that route and is answered as the venue answers it.
TEST(BinanceDeclaredParams, ACancelByClientIdReachesTheSpotCancelRoute) {
  using namespace zt_core::domain::exchanges::entities;
  struct Case {
    Exchange market;
    std::string_view path;
  };
  const Case cases[] = {{Exchange::BinanceSpot, "/api/v3/order"},
                        {Exchange::BinanceSpotMargin, "/sapi/v1/margin/order"},
                        {Exchange::MexcSpot, "/api/v3/order"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string{to_string(c.market)});
    auto fake = market_fakes::fake_of(c.market);
    ASSERT_NE(fake, nullptr);
    auto rest = market_fakes::connect(*fake);
    ASSERT_TRUE(rest.has_value()) << rest.error().message();
    const std::size_t before = fake->requests().size();
    CancelOrderRequest cancel{.currency_pair = market_fakes::instrument_of(c.market)->pair,
                              .order_id = ClientOrderId{"myOrder1"},
                              .extra_params = std::nullopt};
    const auto cancelled = zt_core::block_on((*rest)->unified_cancel_order(cancel));
    ASSERT_TRUE(cancelled.has_value()) << cancelled.error().to_string();
    const auto sent = fake->requests_after(before);
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].method, "DELETE");
    EXPECT_EQ(sent[0].path, c.path);
    EXPECT_EQ(market_fakes::text_sent(sent[0], "origClientOrderId"), "myOrder1");
  }
}

}  // namespace
}  // namespace binance_declared_params_test

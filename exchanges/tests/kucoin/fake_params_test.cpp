// The KuCoin fake judges each order body by the table KuCoin documents for its route: futures take no FOK, a
// market order no time in force, and spot's flags are booleans, never texts.
#include <gtest/gtest.h>

#include <string>

#include "params/kucoin_params.hpp"

namespace kucoin_declared_params_test {
namespace {

using zt_testing::RecordedRequest;

RecordedRequest post(std::string path, std::string body) {
  RecordedRequest r;
  r.method = "POST";
  r.path = std::move(path);
  r.body = std::move(body);
  return r;
}

TEST(KucoinDeclaredParams, RefusesWhatEachRoutesTableRefuses) {
  struct Case {
    std::string name;
    RecordedRequest request;
    bool refused;
  };
  const std::string futures = R"({"clientOid":"c","leverage":"5","side":"buy","size":1,"symbol":"XBTUSDTM",)";
  const std::string spot = R"({"clientOid":"c","side":"buy","size":"1","symbol":"BTC-USDT",)";
  const Case cases[] = {
      {"a futures limit order", post("/api/v1/orders", futures + R"("price":"1","timeInForce":"IOC","type":"limit"})"),
       false},
      // KuCoin documents "price" and "stopPrice" as strings: a JSON number, or an exponent, is not one.
      {"a futures price as a JSON number",
       post("/api/v1/orders", futures + R"("price":1,"timeInForce":"IOC","type":"limit"})"), true},
      {"a futures price in exponent form",
       post("/api/v1/orders", futures + R"("price":"9.9e-6","timeInForce":"IOC","type":"limit"})"), true},
      {"a futures stopPrice as a JSON number",
       post("/api/v1/orders", futures + R"("stop":"up","stopPrice":1e16,"stopPriceType":"MP","type":"market"})"),
       true},
      {"a futures FOK order", post("/api/v1/orders", futures + R"("price":"1","timeInForce":"FOK","type":"limit"})"),
       true},
      {"a futures market order with a time in force",
       post("/api/v1/orders", futures + R"("timeInForce":"GTC","type":"market"})"), true},
      {"a futures reduceOnly text", post("/api/v1/orders", futures + R"("reduceOnly":"true","type":"market"})"), true},
      {"a futures post-only IOC order",
       post("/api/v1/orders", futures + R"("postOnly":true,"price":"1","timeInForce":"IOC","type":"limit"})"), true},
      {"a spot post-only order", post("/api/v1/orders", spot + R"("postOnly":true,"price":"1","timeInForce":"GTC",)"
                                                               R"("type":"limit"})"),
       false},
      {"a spot postOnly text", post("/api/v1/orders", spot + R"("postOnly":"true","price":"1","type":"limit"})"), true},
      {"a spot hidden text", post("/api/v1/orders", spot + R"("hidden":"false","price":"1","type":"limit"})"), true},
      {"a spot market order with a time in force",
       post("/api/v1/orders", spot + R"("timeInForce":"GTC","type":"market"})"), true},
      {"a margin autoBorrow text", post("/api/v1/margin/order", spot + R"("autoBorrow":"true","type":"market"})"),
       true},
      {"a margin order borrowing", post("/api/v1/margin/order", spot + R"("autoBorrow":true,"type":"market"})"), false},
      {"a spot batch of limit orders",
       post("/api/v1/orders/multi",
            R"({"orderList":[{"clientOid":"a","price":"1","side":"buy","size":"1","type":"limit"}],)"
            R"("symbol":"BTC-USDT"})"),
       false},
      {"a spot batch with a market order",
       post("/api/v1/orders/multi",
            R"({"orderList":[{"clientOid":"a","side":"buy","size":"1","type":"market"}],"symbol":"BTC-USDT"})"),
       true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const auto refusal = kucoin_params::refusal(c.request);
    EXPECT_EQ(refusal.has_value(), c.refused) << (refusal ? refusal->body : "");
    if (refusal) {
      EXPECT_NE(refusal->body.find(R"("code":"400100")"), std::string::npos) << refusal->body;
    }
  }
}

}  // namespace
}  // namespace kucoin_declared_params_test

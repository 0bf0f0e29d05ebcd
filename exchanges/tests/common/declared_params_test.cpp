// The fakes' declared parameter tables: each kind of break is named, JSON types are told apart from their text, and
// a batch's entries are judged one by one.
#include "params/declared_params.hpp"
#include "params/venue_params.hpp"

#include <gtest/gtest.h>

namespace declared_params_test {

using declared_params::is;
using declared_params::Param;
using declared_params::Route;
using declared_params::Type;
using zt_testing::RecordedRequest;

const Param kOrderType{"orderType", Type::Text, true, {"Market", "Limit"}};
const Param kTimeInForce{"timeInForce", Type::Text, false, {"GTC", "IOC", "FOK", "PostOnly"}};
const std::vector<declared_params::Combination> kInvalid = {
    {{is("orderType", {"Market"}), is("timeInForce", {"PostOnly", "FOK"})}, "a market order takes GTC or IOC"},
    {{is("orderType", {"Limit"}), declared_params::absent("price")}, "a limit order names its price"}};

const Route kCreate{.method = "POST",
                    .path = "/v5/order/create",
                    .page = "order/create-order",
                    .params = {kOrderType, kTimeInForce, {"qty", Type::Decimal, true}, {"price", Type::Decimal},
                               {"reduceOnly", Type::Boolean}, {"positionIdx", Type::Integer, false, {"0", "1", "2"}}},
                    .invalid = kInvalid};

RecordedRequest post(std::string path, std::string body) {
  RecordedRequest r;
  r.method = "POST";
  r.path = std::move(path);
  r.body = std::move(body);
  return r;
}

TEST(DeclaredParams, EachBreakIsNamed) {
  struct Case {
    std::string body;
    std::optional<std::string> reason;
  };
  const Case kCases[] = {
      {R"({"orderType":"Limit","qty":"1","price":"2","timeInForce":"PostOnly","reduceOnly":true})", std::nullopt},
      {R"({"orderType":"Market","qty":"1","timeInForce":"IOC","positionIdx":1})", std::nullopt},
      {R"({"qty":"1"})", "orderType is required"},
      {R"({"orderType":"Stop","qty":"1"})", R"(orderType: "Stop" is not one of Market, Limit)"},
      {R"({"orderType":"Limit","qty":1,"price":"2"})", "qty must be a decimal number as a JSON string (sent 1)"},
      {R"({"orderType":"Limit","qty":"x","price":"2"})", R"(qty must be a decimal number as a JSON string (sent "x"))"},
      {R"({"orderType":"Limit","qty":"1","price":"2","reduceOnly":"true"})",
       R"(reduceOnly must be a JSON boolean (sent "true"))"},
      {R"({"orderType":"Market","qty":"1","positionIdx":"1"})", R"(positionIdx must be a JSON integer (sent "1"))"},
      {R"({"orderType":"Market","qty":"1","positionIdx":3})", "positionIdx: 3 is not one of 0, 1, 2"},
      {R"({"orderType":"Market","qty":"1","timeInForce":"PostOnly"})",
       R"(orderType "Market" with timeInForce "PostOnly": a market order takes GTC or IOC)"},
      {R"({"orderType":"Limit","qty":"1"})", R"(orderType "Limit" with price absent: a limit order names its price)"},
      {"not json", "the body is not JSON"},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.body);
    EXPECT_EQ(declared_params::breaks(kCreate, post("/v5/order/create", c.body)), c.reason);
  }
}

TEST(DeclaredParams, QueryAndFormValuesAreText) {
  const Route route{.method = "POST",
                    .path = "/fapi/v1/order",
                    .page = "new-order",
                    .params = {{"quantity", Type::Decimal, true}, {"reduceOnly", Type::Boolean},
                               {"timestamp", Type::Integer, true}},
                    .carrier = declared_params::Carrier::QueryAndForm,
                    .unknown = declared_params::Unknown::Refused};
  RecordedRequest r = post("/fapi/v1/order", "quantity=0.5&reduceOnly=true");
  r.query = "timestamp=1700000000000";
  EXPECT_EQ(declared_params::breaks(route, r), std::nullopt);
  r.body = "quantity=0.5&reduceOnly=yes";
  EXPECT_EQ(declared_params::breaks(route, r), R"(reduceOnly must be true or false (sent "yes"))");
  r.body = "quantity=0.5&priceMatch=NONE";
  EXPECT_EQ(declared_params::breaks(route, r), "priceMatch is not a parameter the venue takes");
}

TEST(DeclaredParams, BatchEntriesAndRoutesByPath) {
  const std::vector<Route> routes = {
      {.method = "POST",
       .path = "/v5/order/create-batch",
       .page = "order/batch-place",
       .params = {{"category", Type::Text, true},
                  declared_params::list_of("request", true, {{kOrderType, kTimeInForce}, kInvalid})}},
      {.method = "PUT", .path = "/futures/{settle}/orders/{order_id}", .page = "amend", .params = {{"size", Type::Integer}}},
      {.method = "POST", .path = "/futures/{settle}/batch_orders", .page = "batch", .params = {kOrderType},
       .body_is_list = true}};
  EXPECT_EQ(declared_params::judge(routes, post("/v5/order/create-batch",
                                                R"({"category":"linear","request":[{"orderType":"Limit","price":"1"},)"
                                                R"({"orderType":"Market","timeInForce":"FOK"}]})")),
            R"(request[1].orderType "Market" with request[1].timeInForce "FOK": a market order takes GTC or IOC)");
  RecordedRequest amend = post("/futures/usdt/orders/12", R"({"size":"3"})");
  amend.method = "PUT";
  EXPECT_EQ(declared_params::judge(routes, amend), R"(size must be a JSON integer (sent "3"))");
  amend.path = "/futures/usdt/orders";
  EXPECT_EQ(declared_params::judge(routes, amend), std::nullopt) << "a route no table declares is not judged";
  EXPECT_EQ(declared_params::judge(routes, post("/futures/usdt/batch_orders", R"([{"orderType":"Limit"},{}])")),
            "[1].orderType is required");
}

// Each venue table refuses what its venue documents it refuses, beyond the order type: Bybit's time in force,
// Paradigm's side and time in force, Zoomex's booleans in the query, GMEX's integer order type.
TEST(DeclaredParams, VenueTablesJudgeMoreThanTheOrderType) {
  struct Case {
    const std::vector<Route>* routes;
    RecordedRequest request;
    bool refused;
  };
  const auto get = [](std::string path, std::string query) {
    RecordedRequest r = post(std::move(path), "");
    r.query = std::move(query);
    return r;
  };
  const std::string bybit = R"({"category":"linear","symbol":"BTCUSDT","side":"Buy","orderType":"Limit","qty":"1",)"
                            R"("price":"1","timeInForce":)";
  const std::string paradigm = R"({"strategy_id":"s","amount_decimal":"1","price":"1","type":"LIMIT",)";
  const std::string zoomex = "api_key=k&close_on_trigger=false&order_type=Limit&price=1&qty=1&side=Buy&symbol=BTCUSD"
                             "&timestamp=1&sign=s&reduce_only=";
  const std::string gmex = R"({"symbol":"BTC/USDT","direction":"buy","amount":"1","entrust_price":"1","type":)";
  const Case kCases[] = {
      {&venue_params::bybit("linear"), post("/v5/order/create", bybit + R"("PostOnly"})"), false},
      {&venue_params::bybit("linear"), post("/v5/order/create", bybit + R"("GTX"})"), true},
      {&venue_params::bybit("linear"), post("/v5/order/create-batch",
                                            R"({"category":"linear","request":[{)" + bybit.substr(21) +
                                                R"("Day"}]})"),
       true},
      {&venue_params::paradigm(),
       post("/v1/fs/orders", paradigm + R"("side":"BUY","time_in_force":"GOOD_TILL_CANCELED","post_only":true})"),
       false},
      {&venue_params::paradigm(),
       post("/v1/fs/orders", paradigm + R"("side":"buy","time_in_force":"GOOD_TILL_CANCELED"})"), true},
      {&venue_params::paradigm(), post("/v1/fs/orders", paradigm + R"("side":"BUY","time_in_force":"FOK"})"), true},
      {&venue_params::zoomex(false), get("/private/v1/order/create/inverse", zoomex + "false"), false},
      {&venue_params::zoomex(false), get("/private/v1/order/create/inverse", zoomex + "no"), true},
      {&venue_params::gmex(), post("/api/open/exchange/storeEntrust", gmex + "4}"), false},
      {&venue_params::gmex(), post("/api/open/exchange/storeEntrust", gmex + R"("4"})"), true},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.request.path + " " + c.request.query + " " + c.request.body);
    const auto reason = declared_params::judge(*c.routes, c.request);
    EXPECT_EQ(reason.has_value(), c.refused) << reason.value_or("kept");
    if (reason) EXPECT_NE(*reason, "the body is not JSON");
  }
}

}  // namespace declared_params_test

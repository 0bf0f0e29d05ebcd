// The fakes' declared parameter tables: each kind of break is named, JSON types are told apart from their text, and
// a batch's entries are judged one by one.
#include "support/declared_params.hpp"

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

}  // namespace declared_params_test

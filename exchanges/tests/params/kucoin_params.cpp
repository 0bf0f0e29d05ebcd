// KuCoin's order routes as declared tables, and KuCoin's refusal of a body that breaks them.
#include "params/kucoin_params.hpp"

#include <string>
#include <utility>
#include <vector>

#include "params/declared_params.hpp"
#include "zt_core/json/read.hpp"
#include "zt_core/json/value.hpp"
#include "zt_core/json/write.hpp"

namespace kucoin_params {

namespace kucoin_params_cpp {

using declared_params::absent;
using declared_params::Combination;
using declared_params::is;
using declared_params::Param;
using declared_params::present;
using declared_params::Route;
using declared_params::Shape;
using declared_params::Type;
using zt_testing::FakeReply;

// A market order takes no time in force ("Enums Definitions": market orders are not supported by the Time in
// Force strategy; "timeInForce" is among the parameters of limit orders only). "postOnly ... invalid when
// timeInForce is IOC or FOK": the two contradict.
std::vector<Combination> order_rules(std::vector<std::string> immediate) {
  return {{{is("type", {"limit"}), absent("price")}, "a limit order names its price"},
          {{is("type", {"market"}), present("timeInForce")}, "a market order takes no timeInForce"},
          {{is("postOnly", {"true"}), is("timeInForce", std::move(immediate))},
           "postOnly cannot be used with timeInForce IOC or FOK"}};
}

// The fields of a spot order ("Spot Trading > Orders > Place Order", POST /api/v1/orders; "Margin Trading >
// Place Margin Order", POST /api/v1/margin/order, with `more`): "price", "size", "funds" and "visibleSize" are
// decimal texts, the flags booleans.
std::vector<Param> spot_order(bool with_symbol, std::vector<Param> more) {
  std::vector<Param> params{{"clientOid", Type::Text, true},
                            {"side", Type::Text, true, {"buy", "sell"}},
                            {"type", Type::Text, false, {"limit", "market"}},
                            {"remark", Type::Text},
                            {"stp", Type::Text, false, {"CN", "CO", "CB", "DC"}},
                            {"price", Type::Decimal},
                            {"size", Type::Decimal},
                            {"funds", Type::Decimal},
                            {"timeInForce", Type::Text, false, {"GTC", "GTT", "IOC", "FOK"}},
                            {"cancelAfter", Type::Integer},
                            {"postOnly", Type::Boolean},
                            {"hidden", Type::Boolean},
                            {"iceberg", Type::Boolean},
                            {"visibleSize", Type::Decimal}};
  if (with_symbol) params.push_back({"symbol", Type::Text, true});
  params.insert(params.end(), more.begin(), more.end());
  return params;
}
std::vector<Combination> spot_rules() {
  auto rules = order_rules({"IOC", "FOK"});
  rules.push_back({{is("type", {"limit"}), absent("size")}, "a limit order names its size"});
  return rules;
}

// Futures "Place Order" (POST /api/v1/orders on the futures host): "size" an Integer of contracts, "timeInForce"
// GTC or IOC only (no FOK), a stop with its "stopPrice" and "stopPriceType", the flags booleans. "price" and
// "stopPrice" are String in its table, decimal text (a JSON number would be written 9.9e-6 or 1e16 for small or large
// prices); "leverage" is written as a number in the page's own request example and as String in its table: either
// is read.
std::vector<Param> futures_order() {
  return {{"clientOid", Type::Text, true},
          {"side", Type::Text, true, {"buy", "sell"}},
          {"symbol", Type::Text, true},
          {"leverage", Type::Any},
          {"type", Type::Text, false, {"limit", "market"}},
          {"remark", Type::Text},
          {"stop", Type::Text, false, {"down", "up"}},
          {"stopPriceType", Type::Text, false, {"TP", "IP", "MP"}},
          {"stopPrice", Type::Decimal},
          {"reduceOnly", Type::Boolean},
          {"closeOrder", Type::Boolean},
          {"forceHold", Type::Boolean},
          {"stp", Type::Text, false, {"CN", "CO", "CB"}},
          {"marginMode", Type::Text, false, {"ISOLATED", "CROSS"}},
          {"price", Type::Decimal},
          {"size", Type::Integer},
          {"timeInForce", Type::Text, false, {"GTC", "IOC"}},
          {"postOnly", Type::Boolean},
          {"hidden", Type::Boolean},
          {"iceberg", Type::Boolean},
          {"visibleSize", Type::Any}};
}
std::vector<Combination> futures_rules() {
  auto rules = order_rules({"IOC"});
  rules.push_back({{present("stop"), absent("stopPrice")}, "a stop order names its stopPrice"});
  rules.push_back({{present("stop"), absent("stopPriceType")}, "a stop order names its stopPriceType"});
  return rules;
}

const std::vector<Route>& routes() {
  static const std::vector<Route> kRoutes = {
      {.method = "POST",
       .path = "/api/v1/orders",
       .page = "Spot Trading > Orders > Place Order",
       .params = spot_order(true, {{"tradeType", Type::Text, false, {"TRADE", "MARGIN_TRADE"}}}),
       .invalid = spot_rules()},
      {.method = "POST",
       .path = "/api/v1/margin/order",
       .page = "Margin Trading > Orders > Place Margin Order",
       .params = spot_order(true, {{"marginModel", Type::Text, false, {"cross", "isolated"}},
                                   {"autoBorrow", Type::Boolean},
                                   {"autoRepay", Type::Boolean}}),
       .invalid = spot_rules()},
      // "Place Multiple Orders": {"symbol", "orderList"}, each entry a limit order of the batch's symbol.
      {.method = "POST",
       .path = "/api/v1/orders/multi",
       .page = "Spot Trading > Orders > Place Multiple Orders",
       .params = {{"symbol", Type::Text, true},
                  declared_params::list_of(
                      "orderList", true,
                      Shape{spot_order(false, {{"tradeType", Type::Text, false, {"TRADE", "MARGIN_TRADE"}},
                                               {"stop", Type::Text, false, {"loss", "entry"}},
                                               {"stopPrice", Type::Decimal}}),
                            [] {
                              auto rules = spot_rules();
                              rules.push_back({{is("type", {"market"})}, "the batch takes limit orders only"});
                              return rules;
                            }()})}},
  };
  return kRoutes;
}
const Route& futures() {
  static const Route kRoute{.method = "POST",
                            .path = "/api/v1/orders",
                            .page = "Futures Trading > Orders > Place Order",
                            .params = futures_order(),
                            .invalid = futures_rules()};
  return kRoute;
}
// "Place Multiple Orders" of futures (POST /api/v1/orders/multi): a list of futures orders.
const Route& futures_batch() {
  static const Route kRoute{.method = "POST",
                            .path = "/api/v1/orders/multi",
                            .page = "Futures Trading > Orders > Place Multiple Orders",
                            .params = futures_order(),
                            .invalid = futures_rules(),
                            .body_is_list = true};
  return kRoute;
}

// A futures order counts contracts: its "size" is a JSON number; a futures batch is a list.
bool futures_body(const zt_testing::RecordedRequest& request) {
  const auto body = zt_core::json::from_str<zt_core::json::Value>(request.body);
  if (!body) return false;
  if (body->is_array()) return true;
  const zt_core::json::Value* size = body->is_object() ? body->find("size") : nullptr;
  return size != nullptr && size->is_number();
}

}  // namespace kucoin_params_cpp

std::optional<zt_testing::FakeReply> refusal(const zt_testing::RecordedRequest& request) {
  namespace tables = kucoin_params_cpp;
  std::optional<std::string> reason;
  const bool order_path = request.path == "/api/v1/orders" || request.path == "/api/v1/orders/multi";
  if (request.method == "POST" && order_path && tables::futures_body(request))
    reason = declared_params::breaks(request.path == "/api/v1/orders" ? tables::futures() : tables::futures_batch(),
                                     request);
  else
    reason = declared_params::judge(tables::routes(), request);
  if (!reason) return std::nullopt;
  using zt_core::json::Value;
  return zt_testing::FakeReply::json(zt_core::json::to_string(Value::object({{"code", "400100"}, {"msg", *reason}})),
                                     400);
}

}  // namespace kucoin_params

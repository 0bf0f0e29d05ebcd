// Binance's order routes as declared tables, and Binance's refusals of what breaks them.
#include "params/binance_params.hpp"

#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include "params/declared_params.hpp"

namespace binance_params {

namespace binance_params_cpp {

using declared_params::absent;
using declared_params::Combination;
using declared_params::is;
using declared_params::Param;
using declared_params::present;
using declared_params::Route;
using declared_params::Shape;
using declared_params::Type;
using declared_params::Unknown;
using zt_testing::FakeReply;

// Every signed route's query closes with these ("Endpoint security type: SIGNED").
std::vector<Param> signed_params(std::vector<Param> params) {
  // These three go behind the route's own parameters. judge_shape reports the first fault in table
  // order, so a request that lacks both "symbol" and "timestamp" is answered for "symbol".
  params.push_back({"timestamp", Type::Integer, true});
  params.push_back({"signature", Type::Text, true});
  params.push_back({"recvWindow", Type::Integer});
  return params;
}

// A batch entry is a JSON object of strings: each parameter as the text it is in a query.
Shape entry_shape(std::vector<Param> params, std::vector<Combination> invalid) {
  // Inside JSON, has_type takes Boolean and Integer only as bare JSON values, while Text and
  // Decimal need strings. The retyping therefore lets {"reduceOnly":"true"} and {"orderId":"123"}
  // pass and refuses {"reduceOnly":true}. Text and Decimal parameters already ask for strings and
  // stay as they are.
  for (Param& param : params) {
    if (param.type == Type::Boolean) {
      param.type = Type::Text;
      param.allowed = {"true", "false"};
    } else if (param.type == Type::Integer) {
      param.type = Type::Decimal;
    }
  }
  // Entries have their own strictness: the closing parameters of signed_params are not added here,
  // so a "timestamp" inside an entry is refused as undeclared even though the query around it must
  // carry one.
  return Shape{std::move(params), std::move(invalid), Unknown::Refused};
}

// Makes `name` mandatory while `field` holds one of `values`. The rule is written as the forbidden
// state: type=LIMIT without "price" meets both conditions, and the request is refused with this
// reason.
Combination required_with(std::string name, std::string field, std::vector<std::string> values) {
  // The text is built before `name` is moved into the condition below. answer() finds the opening
  // words "Mandatory parameter '" and sends the text from there on, so a change of wording here
  // must be matched there.
  std::string reason = "Mandatory parameter '" + name + "' was not sent, was empty/null, or malformed.";
  return {{is(std::move(field), std::move(values)), absent(std::move(name))}, std::move(reason)};
}
// The mirror of required_with: the forbidden state is `name` being sent while `field` holds one of
// `values`. For example, closePosition=true together with quantity=1 is refused.
Combination refused_with(std::string name, std::string field, std::vector<std::string> values) {
  // answer() recognises this reason by "sent when not required" and cuts it at "Parameter '", so
  // both pieces have to stay.
  std::string reason = "Parameter '" + name + "' sent when not required.";
  return {{is(std::move(field), std::move(values)), present(std::move(name))}, std::move(reason)};
}
// Refuses a request only when both names are absent; sending both passes. The reason names `first`
// alone, so the order of the arguments decides which parameter the reply calls missing.
Combination one_of(std::string first, std::string second) {
  std::string reason = "Mandatory parameter '" + first + "' was not sent, was empty/null, or malformed.";
  return {{absent(std::move(first)), absent(std::move(second))}, std::move(reason)};
}

// USDⓈ-M Futures "New Order (TRADE)" (POST /fapi/v1/order) and COIN-M Futures "New Order (TRADE)"
// (POST /dapi/v1/order); `times` are the market's "timeInForce" values. One-way mode takes positionSide BOTH,
// hedge mode LONG or SHORT and no "reduceOnly" ("reduceOnly ... cannot be sent in Hedge Mode"); "closePosition"
// takes neither "quantity" nor "reduceOnly".
std::vector<Param> futures_order(std::vector<std::string> times) {
  // Each row is name, type, whether it is required, then the allowed values. A parameter needed
  // only for some order types is left optional here and made mandatory by futures_order_rules().
  // Without an allowed list, as for "priceMatch", a value is checked for its type only.
  return {{"symbol", Type::Text, true},
          {"side", Type::Text, true, {"BUY", "SELL"}},
          {"positionSide", Type::Text, false, {"BOTH", "LONG", "SHORT"}},
          {"type", Type::Text, true,
           {"LIMIT", "MARKET", "STOP", "TAKE_PROFIT", "STOP_MARKET", "TAKE_PROFIT_MARKET", "TRAILING_STOP_MARKET"}},
          {"timeInForce", Type::Text, false, std::move(times)},
          {"quantity", Type::Decimal},
          {"reduceOnly", Type::Boolean},
          {"price", Type::Decimal},
          {"newClientOrderId", Type::Text},
          {"stopPrice", Type::Decimal},
          {"closePosition", Type::Boolean},
          {"activationPrice", Type::Decimal},
          {"callbackRate", Type::Decimal},
          {"workingType", Type::Text, false, {"MARK_PRICE", "CONTRACT_PRICE"}},
          {"priceProtect", Type::Text, false, {"TRUE", "FALSE"}},
          {"newOrderRespType", Type::Text, false, {"ACK", "RESULT"}},
          {"priceMatch", Type::Text},
          {"selfTradePreventionMode", Type::Text},
          {"goodTillDate", Type::Integer}};
}
// Goes with futures_order() for both single and batched orders. The value "true" fits both: a
// query carries it as text, and entry_shape turns the Boolean into a Text that allows the same
// word.
std::vector<Combination> futures_order_rules() {
  // The first rule that holds gives the reply, so the order matters: a LIMIT order without
  // "timeInForce", "price" and "quantity" is answered for "timeInForce". STOP_MARKET is in none of
  // the three lists, so it can be sent with closePosition=true and no "quantity".
  return {required_with("timeInForce", "type", {"LIMIT", "STOP", "TAKE_PROFIT"}),
          required_with("price", "type", {"LIMIT", "STOP", "TAKE_PROFIT"}),
          required_with("quantity", "type", {"LIMIT", "MARKET", "STOP", "TAKE_PROFIT"}),
          refused_with("reduceOnly", "positionSide", {"LONG", "SHORT"}),
          refused_with("reduceOnly", "closePosition", {"true"}),
          refused_with("quantity", "closePosition", {"true"})};
}

// "Modify Order (TRADE)" (PUT /fapi/v1/order, /dapi/v1/order): the order named by "orderId" or
// "origClientOrderId", and its side, new price and quantity; nothing else.
std::vector<Param> futures_amendment() {
  // Both ids are optional in the table because either will do; the routes that use it add
  // one_of("orderId", "origClientOrderId") to refuse a request with neither.
  return {{"orderId", Type::Integer},
          {"origClientOrderId", Type::Text},
          {"symbol", Type::Text, true},
          {"side", Type::Text, true, {"BUY", "SELL"}},
          {"quantity", Type::Decimal, true},
          {"price", Type::Decimal, true},
          {"priceMatch", Type::Text}};
}

// "Cancel Order (TRADE)": the order named by "orderId" or `client_id`.
std::vector<Param> cancel(std::string client_id, std::vector<Param> more = {}) {
  // The id's name is a parameter because options call it "clientOrderId" and the other markets
  // "origClientOrderId". This table alone does not demand an id; each route built on it passes the
  // matching one_of rule.
  std::vector<Param> params{{"symbol", Type::Text, true}, {"orderId", Type::Integer}, {std::move(client_id)}};
  params.insert(params.end(), more.begin(), more.end());
  return params;
}

// Spot "New order (TRADE)" (POST /api/v3/order); margin's "Margin Account New Order (TRADE)"
// (POST /sapi/v1/margin/order) takes the same and its margin fields (`more`). LIMIT needs "timeInForce",
// "quantity" and "price"; LIMIT_MAKER no "timeInForce"; MARKET "quantity" or "quoteOrderQty".
std::vector<Param> spot_order(std::vector<Param> more = {}) {
  // "quantity" and "quoteOrderQty" are both optional here, since which of them is needed depends
  // on "type"; spot_order_rules() settles that, and the two are meant to be passed together.
  std::vector<Param> params{
      {"symbol", Type::Text, true},
      {"side", Type::Text, true, {"BUY", "SELL"}},
      {"type", Type::Text, true,
       {"LIMIT", "MARKET", "STOP_LOSS", "STOP_LOSS_LIMIT", "TAKE_PROFIT", "TAKE_PROFIT_LIMIT", "LIMIT_MAKER"}},
      {"timeInForce", Type::Text, false, {"GTC", "IOC", "FOK"}},
      {"quantity", Type::Decimal},
      {"quoteOrderQty", Type::Decimal},
      {"price", Type::Decimal},
      {"newClientOrderId", Type::Text},
      {"strategyId", Type::Integer},
      {"strategyType", Type::Integer},
      {"stopPrice", Type::Decimal},
      {"trailingDelta", Type::Integer},
      {"icebergQty", Type::Decimal},
      {"newOrderRespType", Type::Text, false, {"ACK", "RESULT", "FULL"}},
      {"selfTradePreventionMode", Type::Text, false, {"NONE", "EXPIRE_TAKER", "EXPIRE_MAKER", "EXPIRE_BOTH"}}};
  params.insert(params.end(), more.begin(), more.end());
  return params;
}
// For MARKET the third rule, with its three conditions, fires only if neither amount is sent:
// quoteOrderQty=50 alone passes. required_with cannot express such an either-or, so that rule is
// written out with the same wording for answer() to recognise.
std::vector<Combination> spot_order_rules() {
  return {required_with("timeInForce", "type", {"LIMIT", "STOP_LOSS_LIMIT", "TAKE_PROFIT_LIMIT"}),
          required_with("price", "type", {"LIMIT", "STOP_LOSS_LIMIT", "TAKE_PROFIT_LIMIT", "LIMIT_MAKER"}),
          required_with("quantity", "type", {"LIMIT", "LIMIT_MAKER", "STOP_LOSS_LIMIT", "TAKE_PROFIT_LIMIT"}),
          {{is("type", {"MARKET"}), absent("quantity"), absent("quoteOrderQty")},
           "Mandatory parameter 'quantity' was not sent, was empty/null, or malformed."},
          refused_with("timeInForce", "type", {"LIMIT_MAKER", "MARKET"})};
}
// A namespace-level constant that routes() reads when it first builds its tables, so that first
// call must come after this file's constants have been initialised, not from another file's static
// initialiser.
const std::vector<Param> kMarginFields{{"isIsolated", Type::Text, false, {"TRUE", "FALSE"}},
                                       {"sideEffectType",
                                        Type::Text,
                                        false,
                                        {"NO_SIDE_EFFECT", "MARGIN_BUY", "AUTO_REPAY", "AUTO_BORROW_REPAY"}},
                                       {"autoRepayAtCancel", Type::Boolean}};

// The common builder for the tables in this file; it adds the signing parameters, so callers must
// not list "timestamp", "signature" or "recvWindow" themselves.
Route signed_route(std::string method, std::string path, std::string page, std::vector<Param> params,
                   std::vector<Combination> invalid = {}) {
  // The carrier is set explicitly because the automatic choice would look for the parameters of a
  // POST or PUT in a JSON body. With Query, the body is not looked at. Refusing unknown names is
  // what leads to the -1104 reply.
  return Route{.method = std::move(method),
               .path = std::move(path),
               .page = std::move(page),
               .params = signed_params(std::move(params)),
               .invalid = std::move(invalid),
               .carrier = declared_params::Carrier::Query,
               .unknown = Unknown::Refused};
}

// A batch route: "batchOrders", a JSON list of at most five entries, each judged by its single route's table.
Route batch_route(std::string method, std::string path, std::string page, std::vector<Param> entry,
                  std::vector<Combination> entry_invalid) {
  // The list travels as JSON text in a query parameter, so it is decoded and parsed before its
  // entries are judged. A fault in the second entry is reported under "batchOrders[1].", a prefix
  // that named() takes off again.
  return signed_route(std::move(method), std::move(path), std::move(page),
                      {declared_params::list_of("batchOrders", true,
                                                entry_shape(std::move(entry), std::move(entry_invalid)))});
}

// "Cancel Multiple Orders (TRADE)": one symbol and one list of ids, of orders or of client ids.
Route cancel_batch_route(std::string path, std::string page) {
  // The two lists have no entry shape, so the check ends at their being JSON lists:
  // orderIdList=[1,2] passes and orderIdList=1 does not. With neither list sent, the reply names
  // "orderIdList".
  return signed_route("DELETE", std::move(path), std::move(page),
                      {{"symbol", Type::Text, true},
                       {"orderIdList", Type::List},
                       {"origClientOrderIdList", Type::List}},
                      {one_of("orderIdList", "origClientOrderIdList")});
}

// Returns a reference to a table built once, on the first call, and never changed afterwards.
// judge() looks routes up by pointer into this vector, so it must stay in place while a request is
// judged.
const std::vector<Route>& routes() {
  static const std::vector<Route> kRoutes = [] {
    const std::vector<std::string> usdm_times{"GTC", "IOC", "FOK", "GTX", "GTD"};
    const std::vector<std::string> coinm_times{"GTC", "IOC", "FOK", "GTX"};
    std::vector<Route> all;
    // Both futures markets get the same routes under their own prefix. The tables differ only in
    // the "timeInForce" values: GTD passes on /fapi/v1/order, but on /dapi/v1/order it is answered
    // with -1115.
    for (const auto& [prefix, market, times] :
         {std::tuple{std::string{"/fapi/v1"}, std::string{"USDⓈ-M Futures"}, usdm_times},
          std::tuple{std::string{"/dapi/v1"}, std::string{"COIN-M Futures"}, coinm_times}}) {
      // Several entries share a path and differ by method, which works because route_of compares
      // both. `times` is copied for each call since the batch route below needs it again.
      all.push_back(signed_route("POST", prefix + "/order", market + ": New Order (TRADE)", futures_order(times),
                                 futures_order_rules()));
      all.push_back(signed_route("PUT", prefix + "/order", market + ": Modify Order (TRADE)", futures_amendment(),
                                 {one_of("orderId", "origClientOrderId")}));
      all.push_back(signed_route("DELETE", prefix + "/order", market + ": Cancel Order (TRADE)",
                                 cancel("origClientOrderId"), {one_of("orderId", "origClientOrderId")}));
      all.push_back(signed_route("DELETE", prefix + "/allOpenOrders", market + ": Cancel All Open Orders (TRADE)",
                                 {{"symbol", Type::Text, true}}));
      // Uses the same table and rules as the single order, so a change to futures_order() or its
      // rules reaches both routes.
      all.push_back(batch_route("POST", prefix + "/batchOrders", market + ": Place Multiple Orders (TRADE)",
                                futures_order(times), futures_order_rules()));
      all.push_back(batch_route("PUT", prefix + "/batchOrders", market + ": Modify Multiple Orders (TRADE)",
                                futures_amendment(), {one_of("orderId", "origClientOrderId")}));
      all.push_back(cancel_batch_route(prefix + "/batchOrders", market + ": Cancel Multiple Orders (TRADE)"));
    }
    // Options: "type" LIMIT only, and a maker-only order flagged "postOnly"; an option has no position side.
    all.push_back(signed_route("POST", "/eapi/v1/order", "Options: New Order (TRADE)",
                               {{"symbol", Type::Text, true},
                                {"side", Type::Text, true, {"BUY", "SELL"}},
                                {"type", Type::Text, true, {"LIMIT"}},
                                {"quantity", Type::Decimal, true},
                                {"price", Type::Decimal},
                                {"timeInForce", Type::Text, false, {"GTC", "IOC", "FOK"}},
                                {"reduceOnly", Type::Boolean},
                                {"postOnly", Type::Boolean},
                                {"newOrderRespType", Type::Text, false, {"ACK", "RESULT"}},
                                {"clientOrderId", Type::Text},
                                {"isMmp", Type::Boolean}},
                               {required_with("timeInForce", "type", {"LIMIT"}),
                                required_with("price", "type", {"LIMIT"})}));
    // Here the id is "clientOrderId". A request that sends "origClientOrderId" instead gets -1104
    // for the unread name and not -1102 for the missing id, because unknown names are checked
    // before combinations.
    all.push_back(signed_route("DELETE", "/eapi/v1/order", "Options: Cancel Option Order (TRADE)",
                               cancel("clientOrderId"), {one_of("orderId", "clientOrderId")}));
    all.push_back(signed_route("DELETE", "/eapi/v1/allOpenOrders",
                               "Options: Cancel all Option orders on specific symbol (TRADE)",
                               {{"symbol", Type::Text, true}}));
    // Spot and margin.
    all.push_back(signed_route("POST", "/api/v3/order", "Spot: New order (TRADE)", spot_order(), spot_order_rules()));
    // "newClientOrderId" is accepted but does not count as naming the order: sent without
    // "orderId" and "origClientOrderId", it still breaks the one_of rule.
    all.push_back(signed_route("DELETE", "/api/v3/order", "Spot: Cancel order (TRADE)",
                               cancel("origClientOrderId", {{"newClientOrderId", Type::Text},
                                                            {"cancelRestrictions",
                                                             Type::Text,
                                                             false,
                                                             {"ONLY_NEW", "ONLY_PARTIALLY_FILLED"}}}),
                               {one_of("orderId", "origClientOrderId")}));
    all.push_back(signed_route("DELETE", "/api/v3/openOrders", "Spot: Cancel All Open Orders on a Symbol (TRADE)",
                               {{"symbol", Type::Text, true}}));
    // The margin fields exist only in this copy of the spot table, so "isIsolated" sent to
    // /api/v3/order is refused as not read.
    all.push_back(signed_route("POST", "/sapi/v1/margin/order", "Margin Trading: Margin Account New Order (TRADE)",
                               spot_order(kMarginFields), spot_order_rules()));
    all.push_back(signed_route(
        "DELETE", "/sapi/v1/margin/order", "Margin Trading: Margin Account Cancel Order (TRADE)",
        cancel("origClientOrderId",
               {{"newClientOrderId", Type::Text}, {"isIsolated", Type::Text, false, {"TRUE", "FALSE"}}}),
        {one_of("orderId", "origClientOrderId")}));
    // Values are compared with exact case, so isIsolated=true is refused with -1130 while
    // isIsolated=TRUE passes.
    all.push_back(signed_route("DELETE", "/sapi/v1/margin/openOrders",
                               "Margin Trading: Margin Account Cancel all Open Orders on a Symbol (TRADE)",
                               {{"symbol", Type::Text, true}, {"isIsolated", Type::Text, false, {"TRUE", "FALSE"}}}));
    return all;
  }();
  return kRoutes;
}

// `message` is placed between the JSON quotes unescaped, so callers have to pass text without
// double quotes or backslashes.
FakeReply error(int code, const std::string& message) {
  return FakeReply::json(R"({"code":)" + std::to_string(code) + R"(,"msg":")" + message + R"("})", 400);
}

// The parameter a reason names: its first word, without a batch entry's "batchOrders[i]." in front.
std::string named(const std::string& reason) {
  // Example: 'batchOrders[0].side: "HOLD" is not one of BUY, SELL' is cut at the colon to
  // "batchOrders[0].side" and then after the last dot to "side".
  std::string name = reason.substr(0, reason.find_first_of(" :"));
  if (const std::size_t dot = name.rfind('.'); dot != std::string::npos) name = name.substr(dot + 1);
  return name;
}

// Binance's code and text for the rule a request breaks.
FakeReply answer(const std::string& reason) {
  // The branches below sort reasons by their wording, so the phrases must stay in step with
  // judge_shape and with the rule builders above.
  const std::string name = named(reason);
  // A broken combination's reason starts with the conditions that were met, such as 'type "MARKET"
  // with timeInForce "GTC": '. Cutting at "Parameter '" drops that part, and with it the quoted
  // values that would break the JSON reply.
  if (reason.find("sent when not required") != std::string::npos)
    return error(-1106, reason.substr(reason.find("Parameter '")));
  if (reason.find("Mandatory parameter '") != std::string::npos)
    return error(-1102, reason.substr(reason.find("Mandatory parameter '")));
  // This is a parameter the table itself marks as required; its reason has no Binance wording yet,
  // so the same sentence that the rules use is built from the name.
  if (reason.ends_with(" is required"))
    return error(-1102, "Mandatory parameter '" + name + "' was not sent, was empty/null, or malformed.");
  if (reason.ends_with(" is not a parameter the venue takes"))
    return error(-1104, "Not all sent parameters were read; '" + name + "' was sent but not read.");
  if (reason.find(" is not one of ") != std::string::npos) {
    // `name` has already lost any batch prefix, so a bad "side" gets -1117 both in a single order
    // and in a batch entry.
    if (name == "type") return error(-1116, "Invalid orderType.");
    if (name == "timeInForce") return error(-1115, "Invalid timeInForce.");
    if (name == "side") return error(-1117, "Invalid side.");
    return error(-1130, "Data sent for parameter '" + name + "' is not valid.");
  }
  // Reached by type faults such as quantity=abc, and also by a batch entry that is no object,
  // where the name in the reply is "batchOrders[0]".
  if (reason.find(" must be ") != std::string::npos)
    return error(-1100, "Illegal characters found in parameter '" + name + "'.");
  // Catches a combination whose reason uses neither of the two wordings matched above.
  return error(-1128, "Combination of optional parameters invalid.");
}

}  // namespace binance_params_cpp

// An empty result means either that no table matches the method and path or that the request keeps
// to its table; the caller cannot tell the two apart from it.
std::optional<zt_testing::FakeReply> refusal(const zt_testing::RecordedRequest& request) {
  namespace tables = binance_params_cpp;
  const auto reason = declared_params::judge(tables::routes(), request);
  if (!reason) return std::nullopt;
  return tables::answer(*reason);
}

}  // namespace binance_params

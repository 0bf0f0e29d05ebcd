// The routes the fake Gate.io service judges, each as Gate.io's API v4 reference documents it
// (https://www.gate.io/docs/developers/apiv4/en/, the section named in each route's `page`), and the rules beside
// them.
#include "params/gateio_params.hpp"

#include <algorithm>
#include <string_view>

#include "zt_core/json/read.hpp"
#include "zt_core/json/value.hpp"
#include "zt_core/json/write.hpp"

namespace gateio_params {

namespace gateio_params_cpp {

using declared_params::absent;
using declared_params::Carrier;
using declared_params::Combination;
using declared_params::is;
using declared_params::is_not;
using declared_params::Param;
using declared_params::Route;
using declared_params::Type;
using declared_params::Unknown;
using zt_core::json::Value;

// These lists are namespace-scope objects, initialised in the order they are written. The `Route`
// constants further down copy from them during that same initialisation, so the lists must stay
// above those constants.
const std::vector<std::string> kSides{"buy", "sell"};
const std::vector<std::string> kAccounts{"spot", "margin", "cross_margin", "unified"};
const std::vector<std::string> kActionModes{"ACK", "RESULT", "FULL"};
const std::vector<std::string> kStp{"cn", "co", "cb", "-"};
const std::vector<std::string> kAutoSizes{"close_long", "close_short"};

// Spot "Create an order", Order; and each order of "Create a batch of orders".
std::vector<Param> spot_order() {
  // A bare entry such as {"text"} takes the defaults: optional text with any value. The routes
  // built from this list refuse undocumented parameters, so dropping an entry here turns requests
  // that carry that field into refusals.
  return {{"text"},
          {"currency_pair", Type::Text, true},
          {"type", Type::Text, false, {"limit", "market"}},
          {"account", Type::Text, false, kAccounts},
          {"side", Type::Text, true, kSides},
          {"amount", Type::Decimal, true},
          {"price", Type::Decimal},
          {"time_in_force", Type::Text, false, {"gtc", "ioc", "poc", "fok"}},
          {"iceberg", Type::Decimal},
          {"auto_borrow", Type::Boolean},
          {"auto_repay", Type::Boolean},
          {"stp_act", Type::Text, false, kStp},
          {"action_mode", Type::Text, false, kActionModes}};
}
// Order "type": limit by default, which names its "price"; "time_in_force": "ioc and fok only for market orders"
// (gtc by default).
std::vector<Combination> spot_order_invalid() {
  // `is_not` also holds for a missing parameter, which is how the defaults are expressed. An order
  // with neither "type" nor "price" meets both conditions of the first rule and is refused as a
  // limit order without a price. A "market" order that leaves out "time_in_force" meets the second
  // rule, since the implied gtc is neither ioc nor fok.
  return {{{is_not("type", {"market"}), absent("price")}, "a limit order names its price"},
          {{is("type", {"market"}), is_not("time_in_force", {"ioc", "fok"})},
           "a market order's time_in_force is ioc or fok"}};
}

// Futures "Create a futures order", FuturesOrder; and each order of "Create a batch of futures orders".
std::vector<Param> futures_order() {
  // "price" stays optional here because leaving it out is judged by `at_market_ioc`, which reads a
  // missing price as a market order.
  return {{"contract", Type::Text, true},
          {"size", Type::Integer, true},
          {"iceberg", Type::Integer},
          {"price", Type::Decimal},
          {"close", Type::Boolean},
          {"reduce_only", Type::Boolean},
          {"tif", Type::Text, false, {"gtc", "ioc", "poc", "fok"}},
          {"text"},
          {"auto_size", Type::Text, false, kAutoSizes},
          {"stp_act", Type::Text, false, kStp}};
}
// FuturesOrder and OptionsOrder "price": "0 for market order with tif set as ioc" (tif gtc by default).
std::vector<Combination> at_market_ioc() {
  // The conditions inside one combination must all hold, so "price is 0 or missing" needs two
  // entries with the same reason. With "price" "0" and no "tif", the first entry holds and the
  // order is refused; with "tif" "ioc" neither holds and it passes.
  return {{{is("price", {"0"}), is_not("tif", {"ioc"})}, "a market order (price 0) is ioc"},
          {{absent("price"), is_not("tif", {"ioc"})}, "a market order (price 0) is ioc"}};
}

// Builds the whole table by value; `declared` calls it once and keeps the result. The two
// placement routes are made as named variables first because their batch forms are derived from
// them.
std::vector<Route> routes() {
  Route spot_place{.method = "POST", .path = "/api/v4/spot/orders", .page = "Spot > Create an order",
                   .params = spot_order(), .invalid = spot_order_invalid(), .unknown = Unknown::Refused};
  // The batch starts as a full copy, so it shares the single order's parameters, combinations and
  // refusal of unknown fields. Anything changed on `spot_place` after this line would not reach
  // the batch.
  Route spot_batch = spot_place;
  spot_batch.path = "/api/v4/spot/batch_orders";
  spot_batch.page = "Spot > Create a batch of orders";
  // With this set, the copied parameters and combinations apply to the entries of the list instead
  // of to the body as one object.
  spot_batch.body_is_list = true;
  Route futures_place{.method = "POST", .path = "/api/v4/futures/{settle}/orders",
                      .page = "Futures > Create a futures order", .params = futures_order(),
                      .invalid = at_market_ioc(), .unknown = Unknown::Refused};
  // Copied after `futures_place` is complete, for the same reason as the spot pair.
  Route futures_batch = futures_place;
  futures_batch.path = "/api/v4/futures/{settle}/batch_orders";
  futures_batch.page = "Futures > Create a batch of futures orders";
  futures_batch.body_is_list = true;
  // No two entries share a method and can match the same path, so their order does not decide
  // which one a request gets. An entry that leaves out `.unknown` lets undocumented parameters
  // through; one that sets `Refused` must list whatever a request may carry.
  return {
      spot_place,
      spot_batch,
      // The order by its pair and account in the query; the new figures in the OrderPatch body, "Either amount
      // or price must be specified".
      {.method = "PATCH",
       .path = "/api/v4/spot/orders/{order_id}",
       .page = "Spot > Amend an order",
       .params = {{"currency_pair"}, {"account", Type::Text, false, kAccounts}},
       .carrier = Carrier::Query},
      {.method = "DELETE",
       .path = "/api/v4/spot/orders/{order_id}",
       .page = "Spot > Cancel a single order",
       .params = {{"currency_pair", Type::Text, true},
                  {"account", Type::Text, false, kAccounts},
                  {"action_mode", Type::Text, false, kActionModes}},
       .unknown = Unknown::Refused},
      {.method = "DELETE",
       .path = "/api/v4/spot/orders",
       .page = "Spot > Cancel all open orders in specified currency pair",
       .params = {{"currency_pair"},
                  {"side", Type::Text, false, kSides},
                  {"account", Type::Text, false, kAccounts},
                  {"action_mode", Type::Text, false, kActionModes}},
       .unknown = Unknown::Refused},
      {.method = "GET",
       .path = "/api/v4/spot/orders",
       .page = "Spot > List orders",
       .params = {{"currency_pair", Type::Text, true},
                  {"status", Type::Text, true, {"open", "finished"}},
                  {"page", Type::Integer},
                  {"limit", Type::Integer},
                  {"account", Type::Text, false, kAccounts},
                  {"from", Type::Integer},
                  {"to", Type::Integer},
                  {"side", Type::Text, false, kSides}}},
      {.method = "POST",
       .path = "/api/v4/spot/cancel_batch_orders",
       .page = "Spot > Cancel a batch of orders with an ID list",
       .params = {{"currency_pair", Type::Text, true},
                  {"id", Type::Text, true},
                  {"account", Type::Text, false, kAccounts},
                  {"action_mode", Type::Text, false, kActionModes}},
       .unknown = Unknown::Refused,
       .body_is_list = true},
      futures_place,
      futures_batch,
      // FuturesOrderAmendment: a new size or price.
      {.method = "PUT",
       .path = "/api/v4/futures/{settle}/orders/{order_id}",
       .page = "Futures > Amend an order",
       .params = {{"size", Type::Integer}, {"price", Type::Decimal}, {"amend_text"}, {"biz_info"}, {"bbo"}},
       .invalid = {{{absent("size"), absent("price")}, "an amendment names a new size or price"}},
       .unknown = Unknown::Refused},
      {.method = "DELETE",
       .path = "/api/v4/futures/{settle}/orders",
       .page = "Futures > Cancel all open orders matched",
       .params = {{"contract", Type::Text, true},
                  {"side", Type::Text, false, {"ask", "bid"}},
                  {"exclude_reduce_only", Type::Boolean},
                  {"text"}}},
      {.method = "GET",
       .path = "/api/v4/futures/{settle}/orders",
       .page = "Futures > List futures orders",
       .params = {{"contract"},
                  {"status", Type::Text, true, {"open", "finished"}},
                  {"limit", Type::Integer},
                  {"offset", Type::Integer},
                  {"last_id"}}},
      {.method = "GET",
       .path = "/api/v4/futures/{settle}/price_orders",
       .page = "Futures > List all price-triggered orders",
       .params = {{"status", Type::Text, true, {"open", "finished"}},
                  {"contract"},
                  {"limit", Type::Integer},
                  {"offset", Type::Integer}}},
      {.method = "DELETE",
       .path = "/api/v4/futures/{settle}/price_orders",
       .page = "Futures > Cancel all open orders",
       .params = {{"contract"}}},
      {.method = "DELETE",
       .path = "/api/v4/options/orders",
       .page = "Options > Cancel all open orders matched",
       .params = {{"contract"}, {"underlying"}, {"side", Type::Text, false, {"ask", "bid"}}}},
      {.method = "GET",
       .path = "/api/v4/options/orders",
       .page = "Options > List options orders",
       .params = {{"contract"},
                  {"underlying"},
                  {"status", Type::Text, true, {"open", "finished"}},
                  {"limit", Type::Integer},
                  {"offset", Type::Integer},
                  {"from", Type::Integer},
                  {"to", Type::Integer}}},
      // FuturesPriceTriggeredOrder: its "initial" order and its "trigger", each judged beside the table.
      {.method = "POST",
       .path = "/api/v4/futures/{settle}/price_orders",
       .page = "Futures > Create a price-triggered order",
       .params = {{"initial", Type::Object, true}, {"trigger", Type::Object, true}, {"order_type"}},
       .unknown = Unknown::Refused},
      {.method = "POST",
       .path = "/api/v4/options/orders",
       .page = "Options > Create an options order",
       .params = {{"contract", Type::Text, true},
                  {"size", Type::Integer, true},
                  {"iceberg", Type::Integer},
                  {"price", Type::Decimal},
                  {"close", Type::Boolean},
                  {"reduce_only", Type::Boolean},
                  {"tif", Type::Text, false, {"gtc", "ioc", "poc"}},
                  {"text"}},
       .invalid = at_market_ioc(),
       .unknown = Unknown::Refused},
  };
}

// The OrderPatch body of "Amend an order", which the query-carried table does not read.
const Route kSpotPatch{.method = "PATCH",
                       .path = "/api/v4/spot/orders/{order_id}",
                       .page = "Spot > Amend an order: OrderPatch",
                       .params = {{"currency_pair"},
                                  {"account", Type::Text, false, kAccounts},
                                  {"amount", Type::Decimal},
                                  {"price", Type::Decimal},
                                  {"amend_text"},
                                  {"action_mode", Type::Text, false, kActionModes}},
                       .invalid = {{{absent("amount"), absent("price")}, "either amount or price must be specified"}},
                       .carrier = Carrier::Json,
                       .unknown = Unknown::Refused};
// The two objects of a price-triggered order (FuturesInitialOrder, FuturesPriceTrigger): a market initial order
// ("price" "0") is ioc, and "tif" is gtc or ioc.
const Route kTriggerInitial{
    .method = "POST",
    .path = "initial",
    .page = "Futures > Create a price-triggered order: initial",
    .params = {{"contract", Type::Text, true}, {"size", Type::Integer}, {"price", Type::Decimal, true},
               {"close", Type::Boolean}, {"tif", Type::Text, false, {"gtc", "ioc"}}, {"text"},
               {"reduce_only", Type::Boolean}, {"auto_size", Type::Text, false, kAutoSizes}},
    .invalid = {{{is("price", {"0"}), is_not("tif", {"ioc"})}, "a market order (price 0) is ioc"}},
    .unknown = Unknown::Refused};
// The path is just a label, since `breaks` does not compare paths and this table is not in the
// list that `judge` searches. Allowed values are written as text even for integers, because a
// number is compared as written: "rule" 2 matches "2", while "rule" 3 is refused.
const Route kTrigger{.method = "POST",
                     .path = "trigger",
                     .page = "Futures > Create a price-triggered order: trigger",
                     .params = {{"strategy_type", Type::Integer, false, {"0", "1"}},
                                {"price_type", Type::Integer, false, {"0", "1", "2"}},
                                {"price", Type::Decimal, true},
                                {"rule", Type::Integer, true, {"1", "2"}},
                                {"expiration", Type::Integer}},
                     .unknown = Unknown::Refused};

// Gate.io's label for a broken rule: a missing parameter, a member no model names, or a value it refuses.
Refusal refusal_of(std::string reason) {
  // The label is chosen from the end of the sentence, so these suffixes must change together with
  // the wording `declared_params::breaks` produces. A prefix such as "initial." does not disturb
  // the match.
  if (reason.ends_with(" is required")) return {"MISSING_REQUIRED_PARAM", std::move(reason)};
  if (reason.ends_with(" is not a parameter the venue takes")) return {"INVALID_REQUEST_BODY", std::move(reason)};
  // The remaining reasons land here, including those of the documented combinations, such as "a
  // limit order names its price".
  return {"INVALID_PARAM_VALUE", std::move(reason)};
}

// A nested object judged as a body of its own.
std::optional<std::string> nested_breaks(const Route& table, const Value& object, std::string_view name) {
  // The object is wrapped in a request of its own so that `breaks` can judge it with the same
  // rules as a top-level body.
  zt_testing::RecordedRequest nested;
  // The tables passed in leave their carrier at `Auto`, which means the JSON body for a POST.
  nested.method = "POST";
  nested.body = zt_core::json::to_string(object);
  auto reason = declared_params::breaks(table, nested);
  // The object's name goes in front so the message points into the right half of the order: a
  // reason starting with "rule" becomes "trigger.rule…". The end of the sentence stays as it was,
  // which `refusal_of` relies on.
  if (reason) return std::string{name} + "." + *reason;
  return std::nullopt;
}

// "text": "must start with t-", then at most 28 bytes of letters, digits, "_", "-" or ".".
bool text_taken(std::string_view text) {
  // Checking the prefix first also guarantees at least two bytes, so the `substr(2)` below cannot
  // be out of range.
  if (!text.starts_with("t-")) return false;
  const std::string_view id = text.substr(2);
  // The limit counts bytes after the prefix, so the longest accepted text is 30 bytes. "t-" alone
  // fails as empty, "t-abc_1" passes, and a non-ASCII character fails because its bytes are not in
  // the set.
  return !id.empty() && id.size() <= 28 &&
         id.find_first_not_of("abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789_-.") ==
             std::string_view::npos;
}

// The rules beside the tables: each order's "text", an OrderPatch body, a price-triggered order's two objects.
std::optional<Refusal> beside_tables(const Route& route, const zt_testing::RecordedRequest& request) {
  // The method alone identifies the spot amendment, as it is the one PATCH route in the table. Its
  // query has already been judged by then; here the same request is judged again for its body.
  if (route.method == "PATCH") {
    // The refusal is built directly because `refusal_of` would see the ending " is required" and
    // label it MISSING_REQUIRED_PARAM.
    if (request.body.empty()) return Refusal{"INVALID_REQUEST_BODY", "the OrderPatch body is required"};
    if (auto reason = declared_params::breaks(kSpotPatch, request)) return refusal_of(*reason);
    return std::nullopt;
  }
  // The rules below look into a JSON body of a POST; for the other methods the table is the whole
  // judgement.
  if (route.method != "POST") return std::nullopt;
  const auto body = zt_core::json::from_str<Value>(request.body);
  if (!body) return std::nullopt;
  // This tests the table's path, where "{settle}" is still a placeholder, so the settle currency
  // in the request plays no part. "/batch_orders" does not end this way and goes on to the text
  // check.
  if (route.path.ends_with("/price_orders")) {
    // Dereferencing `find` depends on `judge` having run the route's table first: it declares
    // "initial" and "trigger" as required objects, so a body lacking either has been refused
    // before this point. When both objects break a rule, the one reported is from "initial".
    if (auto reason = nested_breaks(kTriggerInitial, *body->find("initial"), "initial")) return refusal_of(*reason);
    if (auto reason = nested_breaks(kTrigger, *body->find("trigger"), "trigger")) return refusal_of(*reason);
    return std::nullopt;
  }
  // A single order becomes a list of one, so the loop serves both placement forms.
  const auto orders = body->is_array() ? body->as_array() : Value::Array{*body};
  for (const Value& order : orders) {
    const Value* text = order.find("text");
    // "text" is optional, so an order without it passes. The type test must come before
    // `as_string`, and the first unacceptable text ends the loop, leaving later orders unexamined.
    if (text != nullptr && text->is_string() && !text_taken(text->as_string()))
      return Refusal{"INVALID_PARAM_VALUE", "invalid text " + text->as_string()};
  }
  return std::nullopt;
}

}  // namespace gateio_params_cpp

// Returns a reference to one table that lives until the program ends, so the route pointer `judge`
// takes from it does not dangle.
const std::vector<declared_params::Route>& declared() {
  // The table is built on the first call, and `routes` reads the lists at the top of the
  // namespace. That first call must therefore come after they are initialised, not from a static
  // initialiser in another source file.
  static const std::vector<declared_params::Route> kRoutes = gateio_params_cpp::routes();
  return kRoutes;
}

// Judges in two stages: the route's declared table, then the rules a table cannot express. The
// first broken rule is the answer, so a request with a missing required parameter and a malformed
// "text" is refused for the parameter.
std::optional<Refusal> judge(const zt_testing::RecordedRequest& request) {
  const declared_params::Route* route = declared_params::route_of(declared(), request);
  // A request that matches no declared route is let through without judgement, so nullopt does not
  // prove that its parameters were checked.
  if (route == nullptr) return std::nullopt;
  if (auto reason = declared_params::breaks(*route, request)) return gateio_params_cpp::refusal_of(*reason);
  // This must follow the table check, because `beside_tables` takes the presence of required
  // objects for granted.
  return gateio_params_cpp::beside_tables(*route, request);
}

}  // namespace gateio_params

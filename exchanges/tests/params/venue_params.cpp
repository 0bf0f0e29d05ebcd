// The order routes of Bybit, Zoomex, Paradigm and GMEX as their pages document them, one table per route.
#include "params/venue_params.hpp"

#include <map>
#include <string>

namespace venue_params {
namespace venue_params_cpp {

using declared_params::absent;
using declared_params::Carrier;
using declared_params::Combination;
using declared_params::is;
using declared_params::list_of;
using declared_params::Param;
using declared_params::present;
using declared_params::Route;
using declared_params::Shape;
using declared_params::Type;

// Builds the tables of allowed order parameters for four exchanges, held as data that a caller
// judges a request by. Small builders make a Shape (parameters plus forbidden combinations) or a
// whole Route, and the public functions at the end keep the results in function-local statics and
// hand out references to them. For Bybit one Shape serves two routes, at the top level of a single
// order and as the entry of a batch list. The tables are built on the first call and copy the
// trigger price names below, so that call has to come after this file's globals are initialised.
const std::vector<std::string> kTriggerBy{"LastPrice", "IndexPrice", "MarkPrice"};

// Bybit v5 "Place Order" (bybit-exchange.github.io/docs/v5/order/create-order), one order as the single route and
// each entry of "Batch Place Order" (docs/v5/order/batch-place) carry it. "positionIdx" is documented an integer;
// Bybit reads the text of one alike, so its value is judged, not its JSON kind; so are the members only a caller's
// extra parameters carry (take-profit, stop-loss, "closeOnTrigger"), which Bybit reads from text or number.
Shape bybit_order(std::string_view category) {
  // The conditions inside one combination hold together, which is why takeProfit and stopLoss have
  // a rule each: a single rule naming both would let a reduce-only order with just a stopLoss
  // through. A Limit order without a price breaks the first rule, while a Market order without one
  // passes it. The category changes the table itself in one place, orderLinkId, which is required
  // for "option" and optional otherwise; the other differences are rules appended below.
  Shape order{{{"symbol", Type::Text, true},
               {"side", Type::Text, true, {"Buy", "Sell"}},
               {"orderType", Type::Text, true, {"Market", "Limit"}},
               {"qty", Type::Decimal, true},
               {"price", Type::Decimal},
               {"isLeverage", Type::Any, false, {"0", "1"}},
               {"marketUnit", Type::Text, false, {"baseCoin", "quoteCoin"}},
               {"triggerDirection", Type::Integer, false, {"1", "2"}},
               {"orderFilter", Type::Text, false, {"Order", "tpslOrder", "StopOrder"}},
               {"triggerPrice", Type::Decimal},
               {"triggerBy", Type::Text, false, kTriggerBy},
               {"orderIv", Type::Any},
               {"timeInForce", Type::Text, false, {"GTC", "IOC", "FOK", "PostOnly", "RPI"}},
               {"positionIdx", Type::Any, false, {"0", "1", "2"}},
               {"orderLinkId", Type::Text, category == "option"},
               {"takeProfit", Type::Any},
               {"stopLoss", Type::Any},
               {"tpTriggerBy", Type::Text, false, kTriggerBy},
               {"slTriggerBy", Type::Text, false, kTriggerBy},
               {"reduceOnly", Type::Boolean},
               {"closeOnTrigger", Type::Any, false, {"true", "false"}},
               {"smpType", Type::Text, false, {"None", "CancelMaker", "CancelTaker", "CancelBoth"}},
               {"mmp", Type::Any, false, {"true", "false"}},
               {"tpslMode", Type::Text, false, {"Full", "Partial"}},
               {"tpLimitPrice", Type::Any},
               {"slLimitPrice", Type::Any},
               {"tpOrderType", Type::Text, false, {"Market", "Limit"}},
               {"slOrderType", Type::Text, false, {"Market", "Limit"}}},
              {{{is("orderType", {"Limit"}), absent("price")}, "a Limit order names its price"},
               {{is("reduceOnly", {"true"}), present("takeProfit")},
                "when reduceOnly is true, take profit/stop loss cannot be set"},
               {{is("reduceOnly", {"true"}), present("stopLoss")},
                "when reduceOnly is true, take profit/stop loss cannot be set"}}};
  // The direction is asked for only when a trigger price is there, so a plain futures order needs
  // neither. A linear order with triggerPrice "60000" and no triggerDirection is refused, while
  // the same order under "spot" or "option" does not meet this rule.
  if (category == "linear" || category == "inverse")
    order.invalid.push_back({{present("triggerPrice"), absent("triggerDirection")},
                             "a conditional order of the futures says which way it waits (triggerDirection)"});
  // Both members stay in the parameter table for every category, so outside spot it is these rules
  // that refuse them, with a reason of their own. The test is for presence and not for value: a
  // linear order is refused for isLeverage "0" as much as for "1".
  if (category != "spot") {
    order.invalid.push_back({{present("isLeverage")}, "isLeverage is for spot margin trading only"});
    order.invalid.push_back({{present("marketUnit")}, "marketUnit is for spot market orders only"});
  }
  return order;
}

// Bybit v5 "Amend Order" (docs/v5/order/amend-order) and each entry of "Batch Amend Order" (docs/v5/order/batch-amend):
// the order named by one of its ids, and the fields an amendment changes.
Shape bybit_amend() {
  // The table asks for the symbol and at least one of the two ids; the members to change are all
  // optional. Sending both ids breaks no rule, since the combination needs both to be absent.
  // Nothing here depends on the category, so the four categories share this shape.
  return {{{"symbol", Type::Text, true},
           {"orderId", Type::Text},
           {"orderLinkId", Type::Text},
           {"orderIv", Type::Any},
           {"triggerPrice", Type::Decimal},
           {"qty", Type::Decimal},
           {"price", Type::Decimal},
           {"tpslMode", Type::Text, false, {"Full", "Partial"}},
           {"takeProfit", Type::Any},
           {"stopLoss", Type::Any},
           {"tpTriggerBy", Type::Text, false, kTriggerBy},
           {"slTriggerBy", Type::Text, false, kTriggerBy},
           {"triggerBy", Type::Text, false, kTriggerBy},
           {"tpLimitPrice", Type::Any},
           {"slLimitPrice", Type::Decimal}},
          {{{absent("orderId"), absent("orderLinkId")}, "either orderId or orderLinkId is required"}}};
}

// Bybit v5 "Cancel Order" (docs/v5/order/cancel-order) and each entry of "Batch Cancel Order".
Shape bybit_cancel() {
  // A body with only a symbol is refused, and one with a symbol and either id is taken. As in the
  // amendment, the id rule has to be a combination, because marking either id as required would
  // refuse orders named by the other.
  return {{{"symbol", Type::Text, true},
           {"orderId", Type::Text},
           {"orderLinkId", Type::Text},
           {"orderFilter", Type::Text, false, {"Order", "tpslOrder", "StopOrder"}}},
          {{{absent("orderId"), absent("orderLinkId")}, "either orderId or orderLinkId is required"}}};
}

// A single route's table: the shape with "category" in front.
Route single(std::string path, std::string page, std::string_view category, Shape shape) {
  // The shape arrives by value, so its parameters and rules are moved into the route without
  // touching the caller's copy. The rules land on the route itself, because here the order's
  // members are the top level of the body.
  Route route{.method = "POST", .path = std::move(path), .page = std::move(page), .params = std::move(shape.params),
              .invalid = std::move(shape.invalid)};
  // The list of allowed values holds just this category, so a body sent with "spot" breaks the
  // table built for "linear". The string_view is copied into a string that the table owns, so the
  // table does not depend on the caller's text staying alive.
  route.params.insert(route.params.begin(), Param{"category", Type::Text, true, {std::string{category}}});
  return route;
}

// A batch's table: "category" stands once at the top and the orders sit in the required list
// "request". The entry's shape moves into that list with its combinations, so they apply to an
// order in the list and not to the outer body; this is why the route has no rules of its own.
Route batch(std::string path, std::string page, std::string_view category, Shape entry) {
  return {.method = "POST",
          .path = std::move(path),
          .page = std::move(page),
          .params = {{"category", Type::Text, true, {std::string{category}}}, list_of("request", true, std::move(entry))}};
}

// The six routes of one category. The order shape is built twice because each helper takes
// ownership of the one it gets, and single and batch therefore cannot drift apart: a member added
// to bybit_order reaches both. The category also reaches the amend and cancel routes, but only as
// the allowed value of "category".
std::vector<Route> bybit_routes(std::string_view category) {
  return {single("/v5/order/create", "v5/order/create-order", category, bybit_order(category)),
          batch("/v5/order/create-batch", "v5/order/batch-place", category, bybit_order(category)),
          single("/v5/order/amend", "v5/order/amend-order", category, bybit_amend()),
          batch("/v5/order/amend-batch", "v5/order/batch-amend", category, bybit_amend()),
          single("/v5/order/cancel", "v5/order/cancel-order", category, bybit_cancel()),
          batch("/v5/order/cancel-batch", "v5/order/batch-cancel", category, bybit_cancel())};
}

// Zoomex "Place Active Order" and "Cancel Active Order" of its contract API (zoomexglobal.github.io/docs, the
// linear "usdt" and the inverse routes alike): the inverse market's parameters travel in the signed query, the
// linear market's order in a JSON body beside it (its cancel in the query). "position_idx" is documented an
// integer, and read from its text alike.
std::vector<Route> zoomex_routes(const std::string& market, Carrier carrier) {
  // The signing members, kept apart because they belong in a table only where the parameters
  // travel in the query. The list is const and copied at each use, since it may be added to two
  // routes.
  const std::vector<Param> signing{{"api_key", Type::Text, true},
                                   {"timestamp", Type::Integer, true},
                                   {"recv_window", Type::Integer},
                                   {"sign", Type::Text, true}};
  // The market is the last part of the path, so "usdt" gives "/private/v1/order/create/usdt". Both
  // boolean flags are required, so an order that leaves out reduce_only is refused even when it
  // means false.
  Route create{.method = "POST",
               .path = "/private/v1/order/create/" + market,
               .page = "contract: Place Active Order",
               .params = {{"side", Type::Text, true, {"Buy", "Sell"}},
                          {"symbol", Type::Text, true},
                          {"order_type", Type::Text, true, {"Limit", "Market"}},
                          {"qty", Type::Decimal, true},
                          {"price", Type::Decimal},
                          {"time_in_force", Type::Text, false,
                           {"GoodTillCancel", "ImmediateOrCancel", "FillOrKill", "PostOnly"}},
                          {"reduce_only", Type::Boolean, true},
                          {"close_on_trigger", Type::Boolean, true},
                          {"order_link_id", Type::Text},
                          {"take_profit", Type::Decimal},
                          {"stop_loss", Type::Decimal},
                          {"tp_trigger_by", Type::Text, false, kTriggerBy},
                          {"sl_trigger_by", Type::Text, false, kTriggerBy},
                          {"position_idx", Type::Any, false, {"0", "1", "2"}}},
               .invalid = {{{is("order_type", {"Limit"}), absent("price")}, "a Limit order names its price"}},
               .carrier = carrier};
  // A cancel is read from the query whatever carrier was passed in; the argument decides only
  // where the create order travels.
  Route cancel{.method = "POST",
               .path = "/private/v1/order/cancel/" + market,
               .page = "contract: Cancel Active Order",
               .params = {{"symbol", Type::Text, true}, {"order_id", Type::Text}, {"order_link_id", Type::Text}},
               .invalid = {{{absent("order_id"), absent("order_link_id")},
                            "either order_id or order_link_id is required"}},
               .carrier = Carrier::Query};
  // The cancel always takes the signing members, while the create takes them only with a query
  // carrier. For the inverse market the create table grows from 14 parameters to 18; for the
  // linear one it stays at 14, because it describes the JSON body and the signature is not part of
  // that. Adding them there would demand api_key, timestamp and sign inside the body.
  cancel.params.insert(cancel.params.end(), signing.begin(), signing.end());
  if (carrier == Carrier::Query) create.params.insert(create.params.end(), signing.begin(), signing.end());
  return {create, cancel};
}

// Paradigm FSPD "Create Order" and "Replace Order" (docs.paradigm.co, Future Spread Dashboard REST: [POST]
// /v1/fs/orders and /v1/fs/orders/{order_id}/replace). A maker-only order is a LIMIT one with "post_only"; the
// time in force is GOOD_TILL_CANCELED or IMMEDIATE_OR_CANCEL.
std::vector<Route> paradigm_routes() {
  // Shared by create and replace, so both ask a LIMIT order for its price and leave a MARKET order
  // free to omit it.
  const std::vector<Combination> kOrderRules{
      {{is("type", {"LIMIT"}), absent("price")}, "a LIMIT order names its price"}};
  Route create{.method = "POST",
               .path = "/v1/fs/orders",
               .page = "FSPD REST: [POST] /orders",
               .params = {{"side", Type::Text, true, {"BUY", "SELL"}},
                          {"strategy_id", Type::Text, true},
                          {"price", Type::Decimal},
                          {"amount_decimal", Type::Decimal, true},
                          {"type", Type::Text, true, {"LIMIT", "MARKET"}},
                          {"time_in_force", Type::Text, true, {"GOOD_TILL_CANCELED", "IMMEDIATE_OR_CANCEL"}},
                          {"post_only", Type::Boolean},
                          {"account_name", Type::Text},
                          {"label", Type::Text}},
               .invalid = kOrderRules};
  // The order is named in the path, where {order_id} stands for the id, so no parameter carries
  // it. Side, strategy and time in force are not listed either, but amount_decimal and type have
  // to be sent again even when only the price changes.
  Route replace{.method = "POST",
                .path = "/v1/fs/orders/{order_id}/replace",
                .page = "FSPD REST: [POST] /orders/{order_id}/replace",
                .params = {{"price", Type::Decimal},
                           {"amount_decimal", Type::Decimal, true},
                           {"type", Type::Text, true, {"LIMIT", "MARKET"}},
                           {"account_name", Type::Text},
                           {"label", Type::Text}},
                .invalid = kOrderRules};
  return {create, replace};
}

// GMEX open API "storeEntrust" and "cancelEntrust" (the exchange's open API page, "exchange" group): amounts and
// prices as number text, "type" 1 limit, 2 market, 4 limit post-only.
std::vector<Route> gmex_routes() {
  // The allowed values of an integer parameter are written as text, as in the other tables. Types
  // 1 and 4 need entrust_price and type 2 does not, so a new priced type has to be added both to
  // the allowed values and to this rule.
  Route store{.method = "POST",
              .path = "/api/open/exchange/storeEntrust",
              .page = "open API: exchange/storeEntrust",
              .params = {{"symbol", Type::Text, true},
                         {"direction", Type::Text, true, {"buy", "sell"}},
                         {"type", Type::Integer, true, {"1", "2", "4"}},
                         {"trigger_price", Type::Decimal},
                         {"entrust_price", Type::Decimal},
                         {"amount", Type::Decimal, true},
                         {"total", Type::Decimal},
                         {"client_order_id", Type::Text}},
              .invalid = {{{is("type", {"1", "4"}), absent("entrust_price")}, "a limit order names its price"}}};
  // The two rules work in turn: a body with neither id breaks the first, and one with entrust_id
  // but no symbol breaks the second. A client_order_id alone passes both, but adding an entrust_id
  // to it makes the symbol necessary again.
  Route cancel{.method = "POST",
               .path = "/api/open/exchange/cancelEntrust",
               .page = "open API: exchange/cancelEntrust",
               .params = {{"entrust_id", Type::Text},
                          {"entrust_type", Type::Integer, false, {"1", "2"}},
                          {"symbol", Type::Text},
                          {"client_order_id", Type::Text}},
               .invalid = {{{absent("entrust_id"), absent("client_order_id")},
                            "an order is named by entrust_id or client_order_id"},
                           {{present("entrust_id"), absent("symbol")}, "an entrust_id is cancelled within its symbol"}}};
  return {store, cancel};
}

}  // namespace venue_params_cpp

const std::vector<declared_params::Route>& bybit(std::string_view category) {
  // Built once for all categories and not changed afterwards, so the returned references stay
  // valid. The transparent comparator std::less<> lets find take the string_view without making a
  // string. The last entry has no routes and is the answer for an unknown category; without it the
  // at() below would throw.
  static const std::map<std::string, std::vector<declared_params::Route>, std::less<>> kByCategory = {
      {"linear", venue_params_cpp::bybit_routes("linear")},
      {"inverse", venue_params_cpp::bybit_routes("inverse")},
      {"spot", venue_params_cpp::bybit_routes("spot")},
      {"option", venue_params_cpp::bybit_routes("option")},
      {"", {}}};
  const auto found = kByCategory.find(category);
  return found == kByCategory.end() ? kByCategory.at("") : found->second;
}

// Picks the market's tables. Both are built on the first call, whichever market it asks for, and
// differ in the path's ending and in the create order's carrier: JSON for linear, query for
// inverse.
const std::vector<declared_params::Route>& zoomex(bool linear) {
  using declared_params::Carrier;
  static const std::vector<declared_params::Route> kLinear = venue_params_cpp::zoomex_routes("usdt", Carrier::Json);
  static const std::vector<declared_params::Route> kInverse =
      venue_params_cpp::zoomex_routes("inverse", Carrier::Query);
  return linear ? kLinear : kInverse;
}

// Returns the same table on every call, built on the first one, so a caller may keep the reference
// or pointers to its routes.
const std::vector<declared_params::Route>& paradigm() {
  static const std::vector<declared_params::Route> kRoutes = venue_params_cpp::paradigm_routes();
  return kRoutes;
}

// Built on first use and kept like the Paradigm table, with the store route first and the cancel
// second.
const std::vector<declared_params::Route>& gmex() {
  static const std::vector<declared_params::Route> kRoutes = venue_params_cpp::gmex_routes();
  return kRoutes;
}

}  // namespace venue_params

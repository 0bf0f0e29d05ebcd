// The order routes of MEXC's contract API and spot v3 as its pages document them, one table per route.
#include "params/mexc_params.hpp"

#include <string>

namespace mexc_params {

using declared_params::absent;
using declared_params::is;
using declared_params::present;
using declared_params::Route;
using declared_params::Type;

namespace mexc_params_cpp {

std::vector<declared_params::Param> signed_params(std::vector<declared_params::Param> params) {
  params.push_back({"timestamp", Type::Integer, true});
  params.push_back({"signature", Type::Text, true});
  params.push_back({"recvWindow", Type::Integer});
  return params;
}

}  // namespace mexc_params_cpp

// Futures "Order (Under Maintenance)" (POST /api/v1/private/order/submit): "side" 1 open long, 2 close short, 3 open
// short, 4 close long; "type" 1 limit, 2 post only, 3 IOC, 4 FOK, 5 market, 6 market to limit; "openType" 1
// isolated, 2 cross; "positionMode" 1 hedge, 2 one-way; "reduceOnly" a boolean taken in one-way mode only.
// "Cancel the order according to the external order ID" and "Cancel all orders under a contract" beside it.
const std::vector<Route>& futures() {
  static const std::vector<Route> kRoutes = {
      {.method = "POST",
       .path = "/api/v1/private/order/submit",
       .page = "Futures: Order (POST /api/v1/private/order/submit)",
       .params = {{"symbol", Type::Text, true},
                  {"price", Type::Number, true},
                  {"vol", Type::Number, true},
                  {"leverage", Type::Integer},
                  {"side", Type::Integer, true, {"1", "2", "3", "4"}},
                  {"type", Type::Integer, true, {"1", "2", "3", "4", "5", "6"}},
                  {"openType", Type::Integer, true, {"1", "2"}},
                  {"positionId", Type::Integer},
                  {"externalOid", Type::Text},
                  {"stopLossPrice", Type::Number},
                  {"takeProfitPrice", Type::Number},
                  {"positionMode", Type::Integer, false, {"1", "2"}},
                  {"reduceOnly", Type::Boolean}},
       .invalid = {{{is("positionMode", {"1"}), present("reduceOnly")}, "reduceOnly is taken in one-way mode only"}}},
      {.method = "POST",
       .path = "/api/v1/private/order/cancel_with_external",
       .page = "Futures: Cancel the order according to the external order ID",
       .params = {{"symbol", Type::Text, true}, {"externalOid", Type::Text, true}}},
      {.method = "POST",
       .path = "/api/v1/private/order/cancel_all",
       .page = "Futures: Cancel all orders under a contract",
       .params = {{"symbol", Type::Text}}},
  };
  return kRoutes;
}

// Spot v3 "New Order" (POST /api/v3/order): the time in force is the type (IMMEDIATE_OR_CANCEL, FILL_OR_KILL,
// LIMIT_MAKER), never a "timeInForce"; a priced type takes "quantity" and "price", MARKET "quantity" or
// "quoteOrderQty". "Cancel Order" (DELETE /api/v3/order) names the order by "orderId" or "origClientOrderId".
const std::vector<Route>& spot() {
  const std::vector<std::string> priced{"LIMIT", "LIMIT_MAKER", "IMMEDIATE_OR_CANCEL", "FILL_OR_KILL"};
  static const std::vector<Route> kRoutes = {
      {.method = "POST",
       .path = "/api/v3/order",
       .page = "Spot v3: New Order (POST /api/v3/order)",
       .params = mexc_params_cpp::signed_params({{"symbol", Type::Text, true},
                                {"side", Type::Text, true, {"BUY", "SELL"}},
                                {"type", Type::Text, true,
                                 {"LIMIT", "MARKET", "LIMIT_MAKER", "IMMEDIATE_OR_CANCEL", "FILL_OR_KILL"}},
                                {"quantity", Type::Decimal},
                                {"quoteOrderQty", Type::Decimal},
                                {"price", Type::Decimal},
                                {"newClientOrderId", Type::Text}}),
       .invalid = {{{is("type", priced), absent("price")}, "a priced order names its price"},
                   {{is("type", priced), absent("quantity")}, "a priced order names its quantity"},
                   {{is("type", {"MARKET"}), absent("quantity"), absent("quoteOrderQty")},
                    "a market order names its quantity or quoteOrderQty"}},
       .carrier = declared_params::Carrier::Query},
      {.method = "DELETE",
       .path = "/api/v3/order",
       .page = "Spot v3: Cancel Order (DELETE /api/v3/order)",
       .params = mexc_params_cpp::signed_params({{"symbol", Type::Text, true},
                                {"orderId", Type::Text},
                                {"origClientOrderId", Type::Text},
                                {"newClientOrderId", Type::Text}}),
       .invalid = {{{absent("orderId"), absent("origClientOrderId")},
                    "Param 'origClientOrderId' or 'orderId' must be sent, but both were empty/null!"}},
       .carrier = declared_params::Carrier::Query},
      {.method = "DELETE",
       .path = "/api/v3/openOrders",
       .page = "Spot v3: Cancel all Open Orders on a Symbol (DELETE /api/v3/openOrders)",
       .params = mexc_params_cpp::signed_params({{"symbol", Type::Text, true}}),
       .carrier = declared_params::Carrier::Query},
  };
  return kRoutes;
}

}  // namespace mexc_params

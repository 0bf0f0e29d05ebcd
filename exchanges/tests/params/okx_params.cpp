// The routes the fake OKX service judges, each as OKX's v5 API reference documents it
// (https://www.okx.com/docs-v5/en/, the section named in each route's `page`), and the rules beside them.
#include "params/okx_params.hpp"

#include <algorithm>
#include <string_view>

#include "zt_core/json/read.hpp"
#include "zt_core/json/value.hpp"

namespace okx_params {

namespace okx_params_cpp {

using declared_params::absent;
using declared_params::Combination;
using declared_params::is;
using declared_params::is_not;
using declared_params::Param;
using declared_params::Route;
using declared_params::Type;
using declared_params::Unknown;
using zt_core::json::Value;

// "Place order" (POST /api/v5/trade/order), and each order of "Place multiple orders".
std::vector<Param> place_params() {
  return {
      {"instId", Type::Text, true},
      {"tdMode", Type::Text, true, {"cash", "cross", "isolated", "spot_isolated"}},
      {"ccy"},
      {"clOrdId"},
      {"tag"},
      {"side", Type::Text, true, {"buy", "sell"}},
      {"posSide", Type::Text, false, {"net", "long", "short"}},
      {"ordType",
       Type::Text,
       true,
       {"market", "limit", "post_only", "fok", "ioc", "optimal_limit_ioc", "mmp", "mmp_and_post_only"}},
      {"sz", Type::Decimal, true},
      {"px", Type::Decimal},
      {"pxUsd", Type::Decimal},
      {"pxVol", Type::Decimal},
      {"reduceOnly", Type::Boolean},
      {"tgtCcy", Type::Text, false, {"base_ccy", "quote_ccy"}},
      {"banAmend", Type::Boolean},
      {"quickMgnType", Type::Text, false, {"manual", "auto_borrow", "auto_repay"}},
      {"stpId"},
      {"stpMode", Type::Text, false, {"cancel_maker", "cancel_taker", "cancel_both"}},
      {"tpTriggerPx", Type::Decimal},
      {"tpOrdPx", Type::Decimal},
      {"slTriggerPx", Type::Decimal},
      {"slOrdPx", Type::Decimal},
      {"tpTriggerPxType", Type::Text, false, {"last", "index", "mark"}},
      {"slTriggerPxType", Type::Text, false, {"last", "index", "mark"}},
  };
}
// "px": "Only applicable to limit, post_only, fok, ioc, mmp, mmp_and_post_only order" and required there.
std::vector<Combination> place_invalid() {
  return {{{is_not("ordType", {"market", "optimal_limit_ioc"}), absent("px"), absent("pxUsd"), absent("pxVol")},
           "a limit order names its price"}};
}

// "Cancel order", and each order of "Cancel multiple orders": "Either ordId or clOrdId is required".
std::vector<Param> cancel_params() { return {{"instId", Type::Text, true}, {"ordId"}, {"clOrdId"}}; }
std::vector<Combination> no_order_id() {
  return {{{absent("ordId"), absent("clOrdId")}, "either ordId or clOrdId is required"}};
}

// "Amend order", and each order of "Amend multiple orders": an order id, and a new size or price.
std::vector<Param> amend_params() {
  return {{"instId", Type::Text, true}, {"cxlOnFail", Type::Boolean}, {"ordId"},
          {"clOrdId"},                  {"reqId"},                    {"newSz", Type::Decimal},
          {"newPx", Type::Decimal},     {"newPxUsd", Type::Decimal},  {"newPxVol", Type::Decimal}};
}
std::vector<Combination> amend_invalid() {
  return {{{absent("ordId"), absent("clOrdId")}, "either ordId or clOrdId is required"},
          {{absent("newSz"), absent("newPx"), absent("newPxUsd"), absent("newPxVol")},
           "an amendment names a new size or price"}};
}

const std::vector<std::string> kInstTypes{"SPOT", "MARGIN", "SWAP", "FUTURES", "OPTION"};

std::vector<Route> routes() {
  Route place{.method = "POST", .path = "/api/v5/trade/order", .page = "Order Book Trading > Trade > Place order",
              .params = place_params(), .invalid = place_invalid(), .unknown = Unknown::Refused};
  Route place_batch = place;
  place_batch.path = "/api/v5/trade/batch-orders";
  place_batch.page = "Order Book Trading > Trade > Place multiple orders";
  place_batch.body_is_list = true;
  Route cancel{.method = "POST",
               .path = "/api/v5/trade/cancel-order",
               .page = "Order Book Trading > Trade > Cancel order",
               .params = cancel_params(), .invalid = no_order_id(), .unknown = Unknown::Refused};
  Route cancel_batch = cancel;
  cancel_batch.path = "/api/v5/trade/cancel-batch-orders";
  cancel_batch.page = "Order Book Trading > Trade > Cancel multiple orders";
  cancel_batch.body_is_list = true;
  Route amend{.method = "POST", .path = "/api/v5/trade/amend-order", .page = "Order Book Trading > Trade > Amend order",
              .params = amend_params(), .invalid = amend_invalid(), .unknown = Unknown::Refused};
  Route amend_batch = amend;
  amend_batch.path = "/api/v5/trade/amend-batch-orders";
  amend_batch.page = "Order Book Trading > Trade > Amend multiple orders";
  amend_batch.body_is_list = true;
  return {
      place, place_batch, cancel, cancel_batch, amend, amend_batch,
      {.method = "GET",
       .path = "/api/v5/trade/orders-pending",
       .page = "Order Book Trading > Trade > Get order List",
       .params = {{"instType", Type::Text, false, kInstTypes}, {"uly"}, {"instFamily"}, {"instId"},
                  {"ordType"}, {"state", Type::Text, false, {"live", "partially_filled"}}, {"after"}, {"before"},
                  {"limit", Type::Integer}}},
      {.method = "GET", .path = "/api/v5/account/balance", .page = "Trading Account > Get balance",
       .params = {{"ccy"}}},
      {.method = "GET",
       .path = "/api/v5/public/instruments",
       .page = "Public Data > Get instruments",
       .params = {{"instType", Type::Text, true, kInstTypes}, {"uly"}, {"instFamily"}, {"instId"}},
       // "uly" or "instFamily": "required for OPTION".
       .invalid = {{{is("instType", {"OPTION"}), absent("uly"), absent("instFamily")},
                    "an option list names its underlying or family"}}},
      {.method = "GET", .path = "/api/v5/public/funding-rate", .page = "Public Data > Get funding rate",
       .params = {{"instId", Type::Text, true}}},
      {.method = "GET",
       .path = "/api/v5/public/mark-price",
       .page = "Public Data > Get mark price",
       .params = {{"instType", Type::Text, true, {"MARGIN", "SWAP", "FUTURES", "OPTION"}}, {"uly"}, {"instFamily"},
                  {"instId"}}},
  };
}

bool order_route(std::string_view path) {
  return path == "/api/v5/trade/order" || path == "/api/v5/trade/batch-orders" ||
         path == "/api/v5/trade/cancel-order" || path == "/api/v5/trade/cancel-batch-orders" ||
         path == "/api/v5/trade/amend-order" || path == "/api/v5/trade/amend-batch-orders";
}

std::string text_of(const Value& entry, std::string_view key) {
  const Value* value = entry.find(key);
  return value != nullptr && value->is_string() ? value->as_string() : std::string{};
}

// The instrument an id names: "BTC-USD-240329-50000-C" an option, "BTC-USDT" spot (or margin).
bool is_option(std::string_view inst_id) { return inst_id.ends_with("-C") || inst_id.ends_with("-P"); }
bool is_spot(std::string_view inst_id) { return std::count(inst_id.begin(), inst_id.end(), '-') == 1; }

// "clOrdId": "A combination of case-sensitive alphanumerics, all numbers, or all letters of up to 32 characters".
bool client_id_taken(std::string_view id) {
  const auto alnum = [](char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9'); };
  return !id.empty() && id.size() <= 32 && std::all_of(id.begin(), id.end(), alnum);
}

Refusal parameter_error(std::string_view name) { return {"51000", "Parameter " + std::string{name} + " error", true}; }

// The rules of "Place order" that hang on the instrument or on the id's form, judged on an order the table took.
std::optional<Refusal> instrument_rules(const Value& order) {
  if (const Value* id = order.find("clOrdId"); id != nullptr && !client_id_taken(text_of(order, "clOrdId")))
    return parameter_error("clOrdId");
  const std::string inst_id = text_of(order, "instId");
  // "reduceOnly": "Only applicable to MARGIN orders, and FUTURES/SWAP orders in net mode".
  const Value* reduce = order.find("reduceOnly");
  if (is_option(inst_id) && reduce != nullptr && reduce->is_bool() && reduce->as_bool())
    return Refusal{"51205", "Reduce Only is not available.", true};
  // "ordType" "market": "only applicable to SPOT/MARGIN/FUTURES/SWAP".
  if (is_option(inst_id) && text_of(order, "ordType") == "market") return parameter_error("ordType");
  // "posSide": "only applicable to FUTURES/SWAP".
  if ((is_option(inst_id) || is_spot(inst_id)) && order.find("posSide") != nullptr) return parameter_error("posSide");
  return std::nullopt;
}

}  // namespace okx_params_cpp

const std::vector<declared_params::Route>& declared() {
  static const std::vector<declared_params::Route> kRoutes = okx_params_cpp::routes();
  return kRoutes;
}

std::optional<Refusal> judge(const zt_testing::RecordedRequest& request) {
  const declared_params::Route* route = declared_params::route_of(declared(), request);
  if (route == nullptr) return std::nullopt;
  const bool per_order = okx_params_cpp::order_route(route->path);
  if (auto reason = declared_params::breaks(*route, request)) return Refusal{"51000", *reason, per_order};
  if (!per_order) return std::nullopt;
  const auto body = zt_core::json::from_str<zt_core::json::Value>(request.body);
  if (!body) return std::nullopt;
  const auto orders = body->is_array() ? body->as_array() : zt_core::json::Value::Array{*body};
  for (const zt_core::json::Value& order : orders)
    if (auto refused = okx_params_cpp::instrument_rules(order)) return refused;
  return std::nullopt;
}

}  // namespace okx_params

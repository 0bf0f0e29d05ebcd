// The fake MEXC services: the contract API's checks and the shared helpers.
#include "support/fake_mexc.hpp"

#include <algorithm>
#include <chrono>
#include <optional>
#include <utility>

#include "support/declared_params.hpp"
#include "zt_testing/reference_signers.hpp"
#include "zt_testing/support.hpp"

namespace mexc_futures_test {

namespace {

// MEXC's window around "Request-Time" when a request names no "Recv-Window".
constexpr std::chrono::milliseconds kWindow{10000};

// The query's parameters sorted by name and joined again: the text MEXC signs for a GET or DELETE.
std::string sorted_query(std::string_view query) {
  std::vector<std::string_view> pairs;
  std::size_t at = 0;
  while (at < query.size()) {
    const std::size_t end = std::min(query.find('&', at), query.size());
    pairs.push_back(query.substr(at, end - at));
    at = end + 1;
  }
  std::ranges::stable_sort(pairs, [](std::string_view a, std::string_view b) {
    return a.substr(0, a.find('=')) < b.substr(0, b.find('='));
  });
  std::string out;
  for (std::string_view pair : pairs) {
    if (!out.empty()) out += '&';
    out += pair;
  }
  return out;
}

std::optional<FakeReply> check(const RecordedRequest& r) {
  if (r.header("apikey").value_or("") != kKey) return mexc_error(401, "Unauthorized");
  if (r.header("content-type").value_or("") != "application/json") return mexc_error(600, "Parameter error");
  const std::string time{r.header("request-time").value_or("")};
  if (time.empty() || time.size() > 18 || time.find_first_not_of("0123456789") != std::string::npos)
    return mexc_error(513, "Invalid request(for open api serves time more or less than 10s)");
  const auto now =
      std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch());
  const auto sent = std::chrono::milliseconds{std::stoll(time)};
  if (sent > now + kWindow || now - sent > kWindow)
    return mexc_error(513, "Invalid request(for open api serves time more or less than 10s)");
  const std::string parameters = r.method == "POST" ? r.body : sorted_query(r.query);
  const std::string expected = zt_testing::hmac_sha256_hex(kSecret, std::string{kKey} + time + parameters);
  if (r.header("signature").value_or("") != expected) return mexc_error(602, "Signature verification failed!");
  return std::nullopt;
}

}  // namespace

// ---- the declared tables of the order routes ----------------------------------------------------------------

namespace fake_mexc_tables {

using declared_params::absent;
using declared_params::is;
using declared_params::present;
using declared_params::Route;
using declared_params::Type;

// A reason as a message inside the venue's JSON text: its double quotes become single ones.
std::string message_of(std::string reason) {
  std::ranges::replace(reason, '"', '\'');
  return reason;
}

// Futures "Order (Under Maintenance)" (POST /api/v1/private/order/submit): "side" 1 open long, 2 close short, 3 open
// short, 4 close long; "type" 1 limit, 2 post only, 3 IOC, 4 FOK, 5 market, 6 market to limit; "openType" 1
// isolated, 2 cross; "positionMode" 1 hedge, 2 one-way; "reduceOnly" a boolean taken in one-way mode only.
// "Cancel the order according to the external order ID" and "Cancel all orders under a contract" beside it.
const std::vector<Route>& futures_routes() {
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

std::optional<FakeReply> judge_futures(const RecordedRequest& r) {
  if (const auto reason = declared_params::judge(futures_routes(), r)) return mexc_error(600, message_of(*reason));
  return std::nullopt;
}

// Spot v3 "New Order" (POST /api/v3/order): the time in force is the type (IMMEDIATE_OR_CANCEL, FILL_OR_KILL,
// LIMIT_MAKER), never a "timeInForce"; a priced type takes "quantity" and "price", MARKET "quantity" or
// "quoteOrderQty". "Cancel Order" (DELETE /api/v3/order) names the order by "orderId" or "origClientOrderId".
std::vector<declared_params::Param> signed_params(std::vector<declared_params::Param> params) {
  params.push_back({"timestamp", Type::Integer, true});
  params.push_back({"signature", Type::Text, true});
  params.push_back({"recvWindow", Type::Integer});
  return params;
}
const std::vector<Route>& spot_routes() {
  const std::vector<std::string> priced{"LIMIT", "LIMIT_MAKER", "IMMEDIATE_OR_CANCEL", "FILL_OR_KILL"};
  static const std::vector<Route> kRoutes = {
      {.method = "POST",
       .path = "/api/v3/order",
       .page = "Spot v3: New Order (POST /api/v3/order)",
       .params = signed_params({{"symbol", Type::Text, true},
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
       .params = signed_params({{"symbol", Type::Text, true},
                                {"orderId", Type::Text},
                                {"origClientOrderId", Type::Text},
                                {"newClientOrderId", Type::Text}}),
       .invalid = {{{absent("orderId"), absent("origClientOrderId")},
                    "Param 'origClientOrderId' or 'orderId' must be sent, but both were empty/null!"}},
       .carrier = declared_params::Carrier::Query},
      {.method = "DELETE",
       .path = "/api/v3/openOrders",
       .page = "Spot v3: Cancel all Open Orders on a Symbol (DELETE /api/v3/openOrders)",
       .params = signed_params({{"symbol", Type::Text, true}}),
       .carrier = declared_params::Carrier::Query},
  };
  return kRoutes;
}

// MEXC answers a cancel naming no order with 700004 and any other broken parameter with 400.
std::optional<FakeReply> judge_spot(const RecordedRequest& r) {
  const auto reason = declared_params::judge(spot_routes(), r);
  if (!reason) return std::nullopt;
  if (reason->find("must be sent, but both were empty") != std::string::npos)
    return mexc_spot_error(700004, "Param 'origClientOrderId' or 'orderId' must be sent, but both were empty/null!");
  return mexc_spot_error(400, message_of(*reason));
}

}  // namespace fake_mexc_tables

using namespace fake_mexc_tables;

FakeReply mexc_error(int code, std::string_view message, unsigned status) {
  return FakeReply::json(R"({"success":false,"code":)" + std::to_string(code) + R"(,"message":")" +
                             std::string{message} + R"("})",
                         status);
}

FakeReply mexc_spot_error(int code, std::string_view message, unsigned status) {
  return fapi_test::fapi_error(code, message, status);
}

std::string fixture(std::string_view name) { return zt_testing::load_fixture("exchanges", "mexc", name); }

zt_core::domain::exchanges::config::RestConfigCachedWithAPI config(
    zt_core::cache::SharedCache cache, zt_core::domain::exchanges::entities::Environment environment) {
  return {.client_id = std::nullopt,
          .cache = std::move(cache),
          .api_key = std::string{kKey},
          .api_secret = std::string{kSecret},
          .environment = environment,
          .recv_window = std::nullopt};
}

FakeMexc::FakeMexc() : endpoints_{"contract.mexc.com=" + server_.base_url()} {}

void FakeMexc::on(std::string method, std::string path, Answer answer) {
  server_.route(std::move(method), std::move(path), std::move(answer));
}

void FakeMexc::on_signed(std::string method, std::string path, Answer answer) {
  server_.route(std::move(method), std::move(path), [answer = std::move(answer)](const RecordedRequest& r) {
    if (auto refused = check(r)) return *refused;
    if (auto refused = judge_futures(r)) return *refused;
    return answer(r);
  });
}

void FakeMexc::serve(std::string method, std::string path, std::string body) {
  on(std::move(method), std::move(path),
     [body = std::move(body)](const RecordedRequest&) { return FakeReply::json(body); });
}

void FakeMexc::serve_signed(std::string method, std::string path, std::string body) {
  on_signed(std::move(method), std::move(path),
            [body = std::move(body)](const RecordedRequest&) { return FakeReply::json(body); });
}

FakeMexcSpot::FakeMexcSpot()
    : FakeFapi{"api.mexc.com", std::string{kKey}, std::string{kSecret}, "x-mexc-apikey", judge_spot} {}

}  // namespace mexc_futures_test

// The fake BitMart service: its checks and the shared helpers.
#include "support/fake_bitmart.hpp"

#include <algorithm>
#include <chrono>
#include <optional>

#include "support/declared_params.hpp"
#include "zt_testing/reference_signers.hpp"
#include "zt_testing/support.hpp"

namespace bitmart_test {

namespace {

// How far BitMart lets a request's time stamp lie from its own clock.
constexpr std::chrono::milliseconds kWindow{60000};

// BitMart's refusal of a signed request, or nothing for one it takes.
std::optional<FakeReply> check_signature(const RecordedRequest& r) {
  const auto timestamp = r.header("x-bm-timestamp");
  const auto signature = r.header("x-bm-sign");
  if (!timestamp || timestamp->empty()) return bitmart_error(30006, "Header X-BM-TIMESTAMP is empty", 401);
  if (timestamp->size() > 18 || timestamp->find_first_not_of("0123456789") != std::string_view::npos)
    return bitmart_error(30008, "Header X-BM-TIMESTAMP invalid format", 401);
  const auto now =
      std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch());
  const auto sent = std::chrono::milliseconds{std::stoll(std::string{*timestamp})};
  if (sent > now + kWindow || now - sent > kWindow)
    return bitmart_error(30007, "Header X-BM-TIMESTAMP range. Within a minute", 401);
  if (!signature || signature->empty()) return bitmart_error(30004, "Header X-BM-SIGN is empty", 401);
  const std::string payload = r.method == "POST" ? r.body : r.query;
  const std::string expected =
      zt_testing::hmac_sha256_hex(kSecret, std::string{*timestamp} + "#" + std::string{kMemo} + "#" + payload);
  if (*signature != expected) return bitmart_error(30005, "Header X-BM-SIGN is wrong", 401);
  return std::nullopt;
}

std::optional<FakeReply> check(const RecordedRequest& r, Auth auth) {
  if (auth != Auth::None) {
    const auto key = r.header("x-bm-key");
    if (!key || key->empty()) return bitmart_error(30001, "Header X-BM-KEY is empty", 401);
    if (*key != kKey) return bitmart_error(30002, "Header X-BM-KEY not found", 401);
  }
  // A keyed route takes a signature too; where one is sent it must be right.
  if (auth == Auth::Signed || (auth == Auth::Keyed && r.header("x-bm-sign")))
    if (auto refused = check_signature(r)) return refused;
  if (r.method == "POST" && r.header("content-type").value_or("").find("application/json") == std::string_view::npos)
    return bitmart_error(30018, "Request Body requires JSON format", 503);
  return std::nullopt;
}

}  // namespace

// ---- the declared tables of the order routes ----------------------------------------------------------------

namespace fake_bitmart_tables {

using declared_params::absent;
using declared_params::is;
using declared_params::present;
using declared_params::Route;
using declared_params::Type;

const std::vector<Route>& routes() {
  static const std::vector<Route> kRoutes = {
      // Spot "New Order(v2) (SIGNED)": "type" limit, market, limit_maker or ioc (no fill-or-kill); a priced type
      // takes "size" and "price", a market buy "notional" and a market sell "size", all decimal texts.
      {.method = "POST",
       .path = "/spot/v2/submit_order",
       .page = "Spot: New Order(v2) (POST /spot/v2/submit_order)",
       .params = {{"symbol", Type::Text, true},
                  {"side", Type::Text, true, {"buy", "sell"}},
                  {"type", Type::Text, true, {"limit", "market", "limit_maker", "ioc"}},
                  {"client_order_id", Type::Text},
                  {"stpMode", Type::Text, false, {"none", "cancel_maker", "cancel_taker", "cancel_both"}},
                  {"size", Type::Decimal},
                  {"price", Type::Decimal},
                  {"notional", Type::Decimal}},
       .invalid = {{{is("type", {"limit", "limit_maker", "ioc"}), absent("price")}, "a priced order names its price"},
                   {{is("type", {"limit", "limit_maker", "ioc"}), absent("size")}, "a priced order names its size"},
                   {{is("type", {"market"}), is("side", {"sell"}), absent("size")}, "a market sell names its size"},
                   {{is("type", {"market"}), is("side", {"buy"}), absent("notional")},
                    "a market buy names its notional"}}},
      // Spot "Cancel Order(v3) (SIGNED)": the order named by "order_id" or "client_order_id".
      {.method = "POST",
       .path = "/spot/v3/cancel_order",
       .page = "Spot: Cancel Order(v3) (POST /spot/v3/cancel_order)",
       .params = {{"symbol", Type::Text, true}, {"order_id", Type::Text}, {"client_order_id", Type::Text}},
       .invalid = {{{absent("order_id"), absent("client_order_id")}, "order_id or client_order_id is required"}}},
      // Futures "Submit Order (SIGNED)": "side" 1 buy-open long, 2 buy-close short, 3 sell-close long, 4 sell-open
      // short; "mode" 1 GTC, 2 FOK, 3 IOC, 4 maker only, for limit orders; "size" whole contracts.
      {.method = "POST",
       .path = "/contract/private/submit-order",
       .page = "Futures: Submit Order (POST /contract/private/submit-order)",
       .params = {{"symbol", Type::Text, true},
                  {"client_order_id", Type::Text},
                  {"type", Type::Text, false, {"limit", "market"}},
                  {"side", Type::Integer, true, {"1", "2", "3", "4"}},
                  {"leverage", Type::Text},
                  {"open_type", Type::Text, false, {"cross", "isolated"}},
                  {"mode", Type::Integer, false, {"1", "2", "3", "4"}},
                  {"price", Type::Decimal},
                  {"size", Type::Integer, true},
                  {"preset_take_profit_price_type", Type::Integer, false, {"1", "2"}},
                  {"preset_stop_loss_price_type", Type::Integer, false, {"1", "2"}},
                  {"preset_take_profit_price", Type::Text},
                  {"preset_stop_loss_price", Type::Text},
                  {"stp_mode", Type::Integer, false, {"1", "2", "3"}}},
       .invalid = {{{is("type", {"limit"}), absent("price")}, "a limit order names its price"},
                   {{is("type", {"market"}), present("mode")}, "mode is for limit orders"}}},
      // Futures "Cancel Order (SIGNED)".
      {.method = "POST",
       .path = "/contract/private/cancel-order",
       .page = "Futures: Cancel Order (POST /contract/private/cancel-order)",
       .params = {{"symbol", Type::Text, true}, {"order_id", Type::Text}, {"client_order_id", Type::Text}}},
  };
  return kRoutes;
}

// BitMart's 50000-range codes name a request whose parameters it refuses; the reason's double quotes become
// single ones inside the message.
std::optional<FakeReply> judge(const RecordedRequest& r) {
  auto reason = declared_params::judge(routes(), r);
  if (!reason) return std::nullopt;
  std::ranges::replace(*reason, '"', '\'');
  return bitmart_error(50000, *reason);
}

}  // namespace fake_bitmart_tables

using namespace fake_bitmart_tables;

FakeReply bitmart_error(int code, std::string_view message, unsigned status) {
  return FakeReply::json(R"({"code":)" + std::to_string(code) + R"(,"message":")" + std::string{message} +
                             R"(","trace":"3c6a2a7c-1f0e-4b57-9f1a-2d7a1f0c8e11","data":null})",
                         status);
}

std::string fixture(std::string_view name) { return zt_testing::load_fixture("exchanges", "bitmart", name); }

zt_core::domain::exchanges::config::RestConfigCachedWithAPIPassphrase config(
    zt_core::cache::SharedCache cache, zt_core::domain::exchanges::entities::Environment environment,
    std::string memo) {
  return {.client_id = std::nullopt,
          .cache = std::move(cache),
          .api_key = std::string{kKey},
          .api_secret = std::string{kSecret},
          .api_passphrase = std::move(memo),
          .environment = environment,
          .recv_window = std::nullopt};
}

FakeBitmart::FakeBitmart()
    : endpoints_{"api-cloud.bitmart.com=" + server_.base_url() + ",api-cloud-v2.bitmart.com=" + server_.base_url()} {}

void FakeBitmart::on(std::string method, std::string path, Auth auth, Answer answer) {
  server_.route(std::move(method), std::move(path), [auth, answer = std::move(answer)](const RecordedRequest& r) {
    if (auto refused = check(r, auth)) return *refused;
    if (auto refused = judge(r)) return *refused;
    return answer(r);
  });
}

void FakeBitmart::serve(std::string method, std::string path, Auth auth, std::string body) {
  on(std::move(method), std::move(path), auth,
     [body = std::move(body)](const RecordedRequest&) { return FakeReply::json(body); });
}

}  // namespace bitmart_test

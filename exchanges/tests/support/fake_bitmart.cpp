// The fake BitMart service: its checks and the shared helpers.
#include "support/fake_bitmart.hpp"

#include <algorithm>
#include <chrono>
#include <optional>
#include <string>

#include "params/bitmart_params.hpp"
#include "zt_core/json/read.hpp"
#include "zt_core/json/value.hpp"
#include "zt_core/json/write.hpp"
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

// ---- the order routes judged by their declared tables (params/bitmart_params.hpp) -----------------------------

namespace fake_bitmart_tables {

// BitMart's 50000-range codes name a request whose parameters it refuses; the reason's double quotes become
// single ones inside the message.
std::optional<FakeReply> judge(const RecordedRequest& r) {
  auto reason = declared_params::judge(bitmart_params::routes(), r);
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

FakeReply open_orders_up_to_limit(std::string_view fixture_name, std::string_view id_key, std::size_t held,
                                  const RecordedRequest& request) {
  std::size_t limit = 100;
  if (request.method == "GET") {
    const std::string query = "&" + request.query;
    if (const auto at = query.find("&limit="); at != std::string::npos) limit = std::stoul(query.substr(at + 7));
  } else if (auto body = zt_core::json::from_str<zt_core::json::Value>(request.body); body) {
    if (const zt_core::json::Value* asked = body->find("limit"); asked != nullptr && asked->is_number())
      limit = asked->as_number().as_u64();
  }
  auto reply = zt_core::json::from_str<zt_core::json::Value>(fixture(fixture_name));
  if (!reply) return bitmart_error(50000, "the fixture does not read");
  zt_core::json::Value::Array& orders = reply->as_object()["data"].as_array();
  const zt_core::json::Value model = orders.front();
  orders.clear();
  for (std::size_t i = 1; i <= held && i <= limit; ++i) {
    zt_core::json::Value order = model;
    order.as_object()[std::string{id_key}] = zt_core::json::Value{std::to_string(i)};
    orders.push_back(std::move(order));
  }
  return FakeReply::json(zt_core::json::to_string(*reply));
}

FakeBitmart::FakeBitmart()
    : endpoints_{"api-cloud.bitmart.com=" + server_.base_url() + ",api-cloud-v2.bitmart.com=" + server_.base_url()} {
  server_.gate([this](const RecordedRequest& r) { return limit_.judge(r.path); });
}

FakeReply too_many(const zt_testing::VenueLimit::Past& past) {
  FakeReply reply = bitmart_error(30013, "Request too many requests", 429);
  reply.headers.add("X-BM-RateLimit-Remaining", "0");
  reply.headers.add("X-BM-RateLimit-Limit", std::to_string(past.requests));
  reply.headers.add("X-BM-RateLimit-Reset",
                    std::to_string(std::chrono::duration_cast<std::chrono::seconds>(past.window).count()));
  return reply;
}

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

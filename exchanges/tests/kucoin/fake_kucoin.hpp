// A fake KuCoin REST service for the KuCoin market tests. It checks what KuCoin checks before answering: the API
// key, key version 2, a time stamp, the signed passphrase and the signature (both recomputed with the test
// support's reference signer from what arrived: time + method + path + body, or "?" + query), and the JSON
// content type; a request that fails a check gets KuCoin's own 401 envelope. Routes answer with the text a test
// gives them.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "zt_core/json/read.hpp"
#include "zt_core/json/value.hpp"
#include "zt_testing/env.hpp"
#include "zt_testing/fake_http_server.hpp"
#include "zt_testing/reference_signers.hpp"
#include "zt_testing/support.hpp"

namespace kucoin_spot_test {

using zt_testing::FakeReply;
using zt_testing::RecordedRequest;

inline constexpr std::string_view kKey = "kucoin-test-key";
inline constexpr std::string_view kSecret = "kucoin-test-secret";
inline constexpr std::string_view kPassphrase = "kucoin-test-passphrase";

inline std::string fixture(std::string_view name) { return zt_testing::load_fixture("exchanges", "kucoin", name); }

inline FakeReply kucoin_error(std::string_view code, std::string_view message, unsigned status = 200) {
  return FakeReply::json(R"({"code":")" + std::string{code} + R"(","msg":")" + std::string{message} + R"("})", status);
}

class FakeKucoin {
 public:
  using Answer = std::function<FakeReply(const RecordedRequest&)>;

  FakeKucoin()
      : endpoints_{"api.kucoin.com=" + server_.base_url() + ",openapi-sandbox.kucoin.com=" + server_.base_url() +
                   ",api-futures.kucoin.com=" + server_.base_url() +
                   ",api-sandbox-futures.kucoin.com=" + server_.base_url()} {}

  // Answers every accepted request of the route with `answer(request)`.
  void on(std::string method, std::string path, Answer answer) {
    server_.route(std::move(method), std::move(path), [answer = std::move(answer)](const RecordedRequest& r) {
      if (auto refused = check(r)) return *refused;
      return answer(r);
    });
  }
  void serve(std::string method, std::string path, std::string body) {
    on(std::move(method), std::move(path), [body = std::move(body)](const RecordedRequest&) { return FakeReply::json(body); });
  }

  std::vector<RecordedRequest> requests() const { return server_.requests(); }
  std::size_t count() const { return server_.request_count(); }
  RecordedRequest last() const { return server_.requests().back(); }
  zt_testing::FakeHttpServer& server() { return server_; }

 private:
  static std::string header(const RecordedRequest& r, std::string_view name) {
    return std::string{r.header(name).value_or("")};
  }
  static std::optional<FakeReply> check(const RecordedRequest& r) {
    if (header(r, "kc-api-key") != kKey) return kucoin_error("400003", "KC-API-KEY not exists", 401);
    if (header(r, "kc-api-key-version") != "2") return kucoin_error("400004", "Invalid KC-API-PASSPHRASE", 401);
    if (header(r, "kc-api-passphrase") != zt_testing::hmac_sha256_base64(kSecret, kPassphrase))
      return kucoin_error("400004", "Invalid KC-API-PASSPHRASE", 401);
    const std::string timestamp = header(r, "kc-api-timestamp");
    if (timestamp.size() != 13 || timestamp.find_first_not_of("0123456789") != std::string::npos)
      return kucoin_error("400002", "KC-API-TIMESTAMP Invalid", 401);
    const std::string payload = r.method == "POST" ? r.body : (r.query.empty() ? "" : "?" + r.query);
    if (header(r, "kc-api-sign") != zt_testing::hmac_sha256_base64(kSecret, timestamp + r.method + r.path + payload))
      return kucoin_error("400005", "Invalid KC-API-SIGN", 401);
    if (header(r, "content-type") != "application/json") return kucoin_error("400001", "Content-Type", 401);
    const bool places =
        r.path == "/api/v1/orders" || r.path == "/api/v1/margin/order" || r.path == "/api/v1/orders/multi";
    if (r.method == "POST" && places) {
      if (auto refused = check_order_types(r)) return refused;
      return check_times_in_force(r);
    }
    return std::nullopt;
  }
  // Each order's "timeInForce" is GTC, GTT, IOC or FOK (futures take GTC and IOC of them); maker-only is the
  // "postOnly" flag.
  static std::optional<FakeReply> check_times_in_force(const RecordedRequest& r) {
    constexpr std::string_view kKeys[] = {R"("timeInForce":")", R"(\"timeInForce\":\")"};
    for (const std::string_view key : kKeys) {
      for (std::size_t at = r.body.find(key); at != std::string::npos; at = r.body.find(key, at + 1)) {
        const std::size_t begin = at + key.size();
        const std::string_view tif =
            std::string_view{r.body}.substr(begin, r.body.find_first_of("\\\"", begin) - begin);
        if (tif != "GTC" && tif != "GTT" && tif != "IOC" && tif != "FOK")
          return kucoin_error("400100", "timeInForce invalid");
      }
    }
    return std::nullopt;
  }
  // Each order's "type" is "limit" or "market"; the spot batch ("Place Multiple Orders") is an object whose
  // "orderList" is an array of limit orders. A futures order (the one kind that names its "leverage") has a
  // whole "size" and its flags as booleans ("Place Order": size Integer, reduceOnly, postOnly, ... boolean).
  static std::optional<FakeReply> check_order_types(const RecordedRequest& r) {
    const auto body = zt_core::json::from_str<zt_core::json::Value>(r.body);
    if (!body) return kucoin_error("400100", "body invalid");
    const bool spot_batch = r.path == "/api/v1/orders/multi" && body->find("orderList") != nullptr;
    const auto check = [&](const zt_core::json::Value& order) -> std::optional<FakeReply> {
      if (!order.is_object()) return kucoin_error("400100", "order invalid");
      const zt_core::json::Value* type = order.find("type");
      const std::string text = type != nullptr && type->is_string() ? type->as_string() : "limit";
      if (text != "limit" && (spot_batch || text != "market")) return kucoin_error("400100", "type invalid");
      if (order.find("leverage") == nullptr) return std::nullopt;
      const zt_core::json::Value* size = order.find("size");
      if (size != nullptr && !(size->is_number() && size->as_number().is_i64()))
        return kucoin_error("400100", "size must be an integer");
      for (std::string_view flag : {"reduceOnly", "postOnly", "forceHold", "closeOrder", "hidden", "iceberg"})
        if (const zt_core::json::Value* value = order.find(flag); value != nullptr && !value->is_bool())
          return kucoin_error("400100", std::string{flag} + " must be a boolean");
      return std::nullopt;
    };
    if (spot_batch) {
      const zt_core::json::Value* list = body->find("orderList");
      if (!list->is_array()) return kucoin_error("400100", "orderList must be an array");
      for (const zt_core::json::Value& order : list->as_array())
        if (auto refused = check(order)) return refused;
      return std::nullopt;
    }
    if (body->is_array()) {
      for (const zt_core::json::Value& order : body->as_array())
        if (auto refused = check(order)) return refused;
      return std::nullopt;
    }
    return check(*body);
  }

  zt_testing::FakeHttpServer server_;
  zt_testing::ScopedEndpoints endpoints_;
};

}  // namespace kucoin_spot_test

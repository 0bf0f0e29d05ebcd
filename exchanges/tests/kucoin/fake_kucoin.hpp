// A fake KuCoin REST service for the KuCoin market tests. It checks what KuCoin checks before answering: the API
// key, key version 2, a time stamp, the signed passphrase and the signature (both recomputed with the test
// support's reference signer from what arrived: time + method + path + body, or "?" + query), and the JSON
// content type; a request that fails a check gets KuCoin's own 401 envelope. An order's body is judged by the
// table KuCoin documents for its route (params/kucoin_params.hpp). Routes answer with the text a test gives them.
#pragma once

#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "params/kucoin_params.hpp"
#include "zt_core/json/read.hpp"
#include "zt_core/json/value.hpp"
#include "zt_testing/env.hpp"
#include "zt_testing/fake_http_server.hpp"
#include "zt_testing/reference_signers.hpp"
#include "zt_testing/support.hpp"
#include "zt_testing/venue_limit.hpp"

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
                   ",api-sandbox-futures.kucoin.com=" + server_.base_url()} {
    server_.gate([this](const RecordedRequest& r) { return limit_.judge(r.path); });
  }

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
  // The account's resource pool ("Rate Limit", REST): past `requests` in any `window`, 429 with code 429000, the
  // quota and what is left in gw-ratelimit-limit and gw-ratelimit-remaining, and in gw-ratelimit-reset the
  // milliseconds until it comes back.
  void limit(std::size_t requests, std::chrono::milliseconds window) { limit_.set(requests, window); }

 private:
  static FakeReply too_many(const zt_testing::VenueLimit::Past& past) {
    FakeReply reply = kucoin_error("429000", "Too Many Requests", 429);
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(past.reset - std::chrono::system_clock::now());
    reply.headers.add("gw-ratelimit-limit", std::to_string(past.requests));
    reply.headers.add("gw-ratelimit-remaining", "0");
    reply.headers.add("gw-ratelimit-reset", std::to_string(std::max<long long>(1, left.count())));
    return reply;
  }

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
    return kucoin_params::refusal(r);
  }

  zt_testing::VenueLimit limit_{too_many};
  zt_testing::FakeHttpServer server_;
  zt_testing::ScopedEndpoints endpoints_;
};

}  // namespace kucoin_spot_test

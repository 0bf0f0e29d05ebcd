// A fake OKX v5 REST service for the OKX market tests. It checks what OKX checks before answering: the API key
// and passphrase, an RFC 3339 time stamp, the signature (recomputed with the test support's reference signer over
// time stamp + method + path + body or "?" + query, not with the signer under test), the simulated-trading flag
// of the environment, the JSON content type and, on every route params/okx_params.hpp declares, the parameters its
// page documents; a request that fails a check gets OKX's own error envelope.
// Routes answer with the text a test gives them.
#pragma once

#include <algorithm>
#include <chrono>
#include <functional>
#include <iterator>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "params/okx_params.hpp"
#include "zt_core/json/read.hpp"
#include "zt_core/json/write.hpp"
#include "zt_testing/env.hpp"
#include "zt_testing/fake_http_server.hpp"
#include "zt_testing/reference_signers.hpp"
#include "zt_testing/support.hpp"
#include "zt_testing/venue_limit.hpp"

namespace okx_test {

using zt_testing::FakeReply;
using zt_testing::RecordedRequest;

inline constexpr std::string_view kKey = "okx-test-key";
inline constexpr std::string_view kSecret = "okx-test-secret";
inline constexpr std::string_view kPassphrase = "okx-test-passphrase";

inline std::string fixture(std::string_view name) { return zt_testing::load_fixture("exchanges", "okx", name); }

// http_post_trade_batch_orders_partial.json (the first entry placed, the second refused) as OKX answers a batch
// whose entries were sent with these client order ids: it echoes each.
inline std::string partial_batch_answer(std::string_view first, std::string_view second) {
  std::string answer = fixture("http_post_trade_batch_orders_partial.json");
  answer = zt_testing::replaced(std::move(answer), R"("clOrdId":"b1")", R"("clOrdId":")" + std::string{first} + "\"");
  return zt_testing::replaced(std::move(answer), R"("clOrdId":"b2")", R"("clOrdId":")" + std::string{second} + "\"");
}

// "ok", or the reader's error with its position.
template <class T>
std::string read_error(std::string_view text) {
  auto r = zt_core::json::from_str<T>(text);
  return r ? std::string{"ok"} : r.error().to_string();
}

// A successful envelope around `data` (a JSON array's text).
inline std::string envelope(std::string_view data) {
  return R"({"code":"0","msg":"","data":)" + std::string{data} + "}";
}

inline FakeReply okx_error(std::string_view code, std::string_view message, unsigned status = 200) {
  const std::string msg = zt_core::json::to_string(zt_core::json::Value{message});
  return FakeReply::json(R"({"code":")" + std::string{code} + R"(","msg":)" + msg + R"(,"data":[]})", status);
}

class FakeOkx {
 public:
  using Answer = std::function<FakeReply(const RecordedRequest&)>;

  // `simulated` is the "x-simulated-trading" value every request must carry: "0" Mainnet, "1" Demo.
  explicit FakeOkx(std::string simulated = "0")
      : simulated_{std::move(simulated)},
        endpoints_{"aws.okx.com=" + server_.base_url() + ",www.okx.com=" + server_.base_url()} {
    server_.gate([this](const RecordedRequest& r) {
      if (auto refused = limit_.judge(r.path)) return refused;
      return orders_.judge(r.method, r.path);
    });
  }

  void on(std::string method, std::string path, Answer answer) {
    server_.route(std::move(method), std::move(path), [this, answer = std::move(answer)](const RecordedRequest& r) {
      if (auto refused = check(r)) return *refused;
      if (auto refused = judge(r)) return *refused;
      return answer(r);
    });
  }
  void serve(std::string method, std::string path, std::string body) {
    on(std::move(method), std::move(path),
       [body = std::move(body)](const RecordedRequest&) { return FakeReply::json(body); });
  }

  std::string base_url() const { return server_.base_url(); }
  std::vector<RecordedRequest> requests() const { return server_.requests(); }
  std::size_t count() const { return server_.request_count(); }
  RecordedRequest last() const { return server_.requests().back(); }
  // Each route's limit, counted per user id over 2 s ("Rate Limits"): past `requests` in any `window` of one
  // route, 429 with 50011, which tells no wait.
  void limit(std::size_t requests, std::chrono::milliseconds window) {
    limit_.set(requests, window, {.per_route = true});
  }
  // The sub-account's order count ("Sub-account rate limit", 1000 in 2 s): past `requests` placements and
  // amendments, single or batch, in any `window`, 429 with 50061; its cancels and reads are not counted.
  void order_limit(std::size_t requests, std::chrono::milliseconds window) {
    orders_.set(requests, window,
                {.paths = {"/api/v5/trade/order", "/api/v5/trade/batch-orders", "/api/v5/trade/amend-order",
                           "/api/v5/trade/amend-batch-orders"},
                 .method = "POST"});
  }

 private:
  static FakeReply too_many(const zt_testing::VenueLimit::Past&) {
    return okx_error("50011", "Rate limit reached. Please refer to API documentation and throttle requests accordingly",
                     429);
  }
  static FakeReply too_many_orders(const zt_testing::VenueLimit::Past&) {
    return okx_error("50061", "Sub-account rate limit exceeded", 429);
  }
  static std::string header(const RecordedRequest& r, std::string_view name) {
    return std::string{r.header(name).value_or("")};
  }
  std::optional<FakeReply> check(const RecordedRequest& r) const {
    if (header(r, "ok-access-key") != kKey) return okx_error("50111", "Invalid OK-ACCESS-KEY", 401);
    if (header(r, "ok-access-passphrase") != kPassphrase) return okx_error("50105", "Invalid OK-ACCESS-PASSPHRASE");
    const std::string timestamp = header(r, "ok-access-timestamp");
    if (timestamp.size() != 24 || timestamp[10] != 'T' || !timestamp.ends_with('Z'))
      return okx_error("50112", "Invalid OK-ACCESS-TIMESTAMP");
    const std::string payload = r.method == "POST" ? r.body : (r.query.empty() ? "" : "?" + r.query);
    const std::string prehash = timestamp + r.method + r.path + payload;
    if (header(r, "ok-access-sign") != zt_testing::hmac_sha256_base64(kSecret, prehash))
      return okx_error("50113", "Invalid Sign", 401);
    if (header(r, "x-simulated-trading") != simulated_)
      return okx_error("50101", "APIKey does not match current environment.");
    if (header(r, "content-type") != "application/json") return okx_error("50014", "content type");
    return std::nullopt;
  }

  // The route's declared parameters. An order route answers a refusal as OKX answers a failed order: "code" 1
  // and the order's "sCode" and "sMsg" in "data"; any other route with the code itself.
  static std::optional<FakeReply> judge(const RecordedRequest& r) {
    const auto refusal = okx_params::judge(r);
    if (!refusal) return std::nullopt;
    if (!refusal->per_order) return okx_error(refusal->code, refusal->message);
    const std::string entry = zt_core::json::to_string(zt_core::json::Value::object(
        {{"clOrdId", ""}, {"ordId", ""}, {"sCode", refusal->code}, {"sMsg", refusal->message}, {"tag", ""}}));
    return FakeReply::json(R"({"code":"1","msg":"All operations failed","data":[)" + entry + "]}");
  }

  std::string simulated_;
  zt_testing::VenueLimit limit_{too_many};
  zt_testing::VenueLimit orders_{too_many_orders};
  zt_testing::FakeHttpServer server_;
  zt_testing::ScopedEndpoints endpoints_;
};

}  // namespace okx_test

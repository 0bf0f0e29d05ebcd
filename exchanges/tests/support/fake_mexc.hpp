// The fake MEXC REST services for the futures and spot client tests, with the helpers the markets' tests share.
// FakeMexc is MEXC's contract API on contract.mexc.com; on a private route (under /api/v1/private/) it checks what
// MEXC checks before answering: "ApiKey" is the test key, "Content-Type" is application/json, "Request-Time" is
// Unix milliseconds within MEXC's 10-second window, and "Signature" is the hex HMAC-SHA256 of key + time + the
// parameters, recomputed here with the test support's reference signer as MEXC's server does: a POST's body as
// received, a GET's or DELETE's query parameters sorted by name (path parameters take no part). A request that
// fails a check gets MEXC's envelope {"success": false, "code": …, "message": …}. A new order's "vol" is judged
// against the contract list the fake last served, as MEXC judges it: a whole number of the contract's "volUnit"
// (2015), from "minVol" to "maxVol" (2011). FakeMexcSpot is the Binance-
// scheme fake (fake_fapi.hpp) on api.mexc.com, which reads the key from "X-MEXC-APIKEY" only. Both judge each
// order route's parameters by the table MEXC documents for it (params/mexc_params.hpp).
//
//   FakeMexc fake;                                                           // contract.mexc.com leads here
//   fake.serve("GET", "/api/v1/contract/detail", fixture(kContracts));        // public
//   fake.serve_signed("POST", "/api/v1/private/order/submit", R"({"success":true,"code":0,"data":1})");
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "support/fake_fapi.hpp"
#include "zt_core/cache/cache.hpp"
#include "zt_core/domain/exchanges/config.hpp"
#include "zt_testing/env.hpp"
#include "zt_testing/fake_http_server.hpp"
#include "zt_testing/venue_limit.hpp"

namespace mexc_futures_test {

using zt_testing::FakeReply;
using zt_testing::RecordedRequest;

inline constexpr std::string_view kKey = "mexc-test-key";
inline constexpr std::string_view kSecret = "mexc-test-secret";
inline constexpr std::string_view kContracts = "http_get_api_v1_contract_detail_mexc.json";

// MEXC's contract error envelope {"success": false, "code": code, "message": message} with `status` (MEXC answers
// its own refusals with HTTP 200).
[[nodiscard]] FakeReply mexc_error(int code, std::string_view message, unsigned status = 200);
// The spot routes' {"code": code, "msg": message} with `status`.
[[nodiscard]] FakeReply mexc_spot_error(int code, std::string_view message, unsigned status = 400);

[[nodiscard]] std::string fixture(std::string_view name);

using fapi_test::unsigned_part;

// The configuration the factory would give a client of these credentials.
[[nodiscard]] zt_core::domain::exchanges::config::RestConfigCachedWithAPI config(
    zt_core::cache::SharedCache cache, zt_core::domain::exchanges::entities::Environment environment =
                                           zt_core::domain::exchanges::entities::Environment::Mainnet);

class FakeMexc {
 public:
  using Answer = std::function<FakeReply(const RecordedRequest&)>;

  FakeMexc();

  // A public route: nothing is checked.
  void on(std::string method, std::string path, Answer answer);
  // A private route: key, content type, time and signature are checked first.
  void on_signed(std::string method, std::string path, Answer answer);
  void serve(std::string method, std::string path, std::string body);
  void serve_signed(std::string method, std::string path, std::string body);

  [[nodiscard]] std::vector<RecordedRequest> requests() const { return server_.requests(); }
  [[nodiscard]] std::size_t count() const { return server_.request_count(); }
  [[nodiscard]] RecordedRequest last() const { return server_.requests().back(); }
  // Each private route's limit (20 in any 2 s): past `requests` in any `window` of one route, code 510 "excessive
  // frequency of requests", under HTTP 200 as MEXC answers its refusals.
  void limit(std::size_t requests, std::chrono::milliseconds window) {
    limit_.set(requests, window, {.per_route = true});
  }

 private:
  [[nodiscard]] std::optional<FakeReply> judge_volume(const RecordedRequest& r) const;

  zt_testing::VenueLimit limit_{[](const zt_testing::VenueLimit::Past&) {
    return mexc_error(510, "Excessive frequency of requests");
  }};
  mutable std::mutex contracts_mutex_;
  std::string contracts_;  // the contract list last served, as sent
  zt_testing::FakeHttpServer server_;
  zt_testing::ScopedEndpoints endpoints_;
};

// The spot fake on api.mexc.com.
class FakeMexcSpot : public fapi_test::FakeFapi {
 public:
  FakeMexcSpot();
};

}  // namespace mexc_futures_test

// A fake MEXC futures REST service for the linear and inverse client tests, with the helpers both markets' tests
// share. It checks what MEXC checks before answering: the "X-MBX-APIKEY" header, and on a signed route a
// "timestamp" of digits within the receive window of the fake's clock, "signature" as the last parameter and
// equal to the HMAC-SHA256 of the query before it (recomputed with the test support's reference signer, not
// the signer under test). A request that fails a check gets MEXC's error body and status.
//
//   FakeMexc fake;                                      // contract.mexc.com leads here
//   fake.serve("GET", "/api/v1/contract/detail", fixture(kContracts));      // public
//   fake.serve_signed("POST", "/fapi/v1/order", fixture("http_post_fapi_v1_order_mexc.json"));
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "zt_core/cache/cache.hpp"
#include "zt_core/domain/exchanges/config.hpp"
#include "zt_testing/env.hpp"
#include "zt_testing/fake_http_server.hpp"

namespace mexc_futures_test {

using zt_testing::FakeReply;
using zt_testing::RecordedRequest;

inline constexpr std::string_view kKey = "mexc-test-key";
inline constexpr std::string_view kSecret = "mexc-test-secret";
inline constexpr std::string_view kContracts = "http_get_api_v1_contract_detail_mexc.json";

// {"code": code, "msg": message} with `status`.
[[nodiscard]] FakeReply mexc_error(int code, std::string_view message, unsigned status = 400);

[[nodiscard]] std::string fixture(std::string_view name);

// The query without its "timestamp" and "signature" (the fake has checked both).
[[nodiscard]] std::string unsigned_part(const std::string& query);

// The configuration the factory would give a client of these credentials.
[[nodiscard]] zt_core::domain::exchanges::config::RestConfigCachedWithAPI config(
    zt_core::cache::SharedCache cache, zt_core::domain::exchanges::entities::Environment environment =
                                           zt_core::domain::exchanges::entities::Environment::Mainnet);

class FakeMexc {
 public:
  using Answer = std::function<FakeReply(const RecordedRequest&)>;

  FakeMexc();
  // The fake behind `host` ("api.mexc.com" for the spot tests).
  explicit FakeMexc(std::string_view host);

  // A route that needs the key only (the contract list, the depth).
  void on(std::string method, std::string path, Answer answer);
  // A route that needs the key and a valid timestamp and signature.
  void on_signed(std::string method, std::string path, Answer answer);
  void serve(std::string method, std::string path, std::string body);
  void serve_signed(std::string method, std::string path, std::string body);

  [[nodiscard]] std::vector<RecordedRequest> requests() const { return server_.requests(); }
  [[nodiscard]] std::size_t count() const { return server_.request_count(); }
  [[nodiscard]] RecordedRequest last() const { return server_.requests().back(); }

 private:
  void add(std::string method, std::string path, bool signed_route, Answer answer);

  zt_testing::FakeHttpServer server_;
  zt_testing::ScopedEndpoints endpoints_;
};

}  // namespace mexc_futures_test

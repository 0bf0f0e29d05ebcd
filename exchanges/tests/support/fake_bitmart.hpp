// The fake BitMart REST service for the spot, linear and inverse client tests: BitMart's cloud host (spot) and V2
// host (futures) both lead to it. It checks what BitMart checks before answering ("API KEY Interface
// Authentication"): on a KEYED route the "X-BM-KEY"; on a SIGNED route also "X-BM-TIMESTAMP" (Unix milliseconds
// within a minute of the fake's clock) and "X-BM-SIGN", recomputed with the test support's reference signer as
// the hex HMAC-SHA256 of timestamp#memo#payload (the body of a POST, the query of a GET), and a JSON content
// type on a POST. A signature sent to a KEYED route must be right too; a public route checks nothing. A request
// that fails a check gets BitMart's error envelope with its code and status, and so does an order route's body
// that breaks the table BitMart documents for it (params/bitmart_params.hpp).
//
//   bitmart_test::FakeBitmart fake;
//   fake.serve("GET", "/contract/public/details", Auth::None, fixture(kContracts));
//   fake.serve("POST", "/contract/private/submit-order", Auth::Signed, fixture("http_post_…_bitmart.json"));
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "zt_core/cache/cache.hpp"
#include "zt_core/domain/exchanges/config.hpp"
#include "zt_testing/env.hpp"
#include "zt_testing/fake_http_server.hpp"
#include "zt_testing/venue_limit.hpp"

namespace bitmart_test {

using zt_testing::FakeReply;
using zt_testing::RecordedRequest;

inline constexpr std::string_view kKey = "bitmart-test-key";
inline constexpr std::string_view kSecret = "bitmart-test-secret";
inline constexpr std::string_view kMemo = "bitmart-test-memo";
inline constexpr std::string_view kContracts = "http_get_contract_public_details_bitmart.json";
inline constexpr std::string_view kContractsPath = "/contract/public/details";

// BitMart's access levels of a route.
enum class Auth : std::uint8_t { None, Keyed, Signed };

// {"code": code, "message": message, "trace": …, "data": null} with `status`.
[[nodiscard]] FakeReply bitmart_error(int code, std::string_view message, unsigned status = 400);

[[nodiscard]] std::string fixture(std::string_view name);

// The configuration the factory would give a client of these credentials; `memo` is the passphrase.
[[nodiscard]] zt_core::domain::exchanges::config::RestConfigCachedWithAPIPassphrase config(
    zt_core::cache::SharedCache cache,
    zt_core::domain::exchanges::entities::Environment environment =
        zt_core::domain::exchanges::entities::Environment::Mainnet,
    std::string memo = std::string{kMemo});

// An open-order list as BitMart answers it with `held` orders open: at most the request's "limit" of them (its
// query's on a GET, its JSON body's on a POST; 100 where it names none), each a copy of the fixture's first
// record under its own id ("1", "2", … in `id_key`).
[[nodiscard]] FakeReply open_orders_up_to_limit(std::string_view fixture_name, std::string_view id_key,
                                                std::size_t held, const RecordedRequest& request);

// 429 with 30013 (see FakeBitmart::limit).
[[nodiscard]] FakeReply too_many(const zt_testing::VenueLimit::Past& past);

class FakeBitmart {
 public:
  using Answer = std::function<FakeReply(const RecordedRequest&)>;

  FakeBitmart();

  void on(std::string method, std::string path, Auth auth, Answer answer);
  void serve(std::string method, std::string path, Auth auth, std::string body);

  [[nodiscard]] std::vector<RecordedRequest> requests() const { return server_.requests(); }
  [[nodiscard]] std::size_t count() const { return server_.request_count(); }
  [[nodiscard]] RecordedRequest last() const { return server_.requests().back(); }
  // Each route's limit ("Rate Limit", mostly a few requests in 2 s): past `requests` in any `window` of one route,
  // 429 with 30013, the limit and what is left in X-BM-RateLimit-Limit and X-BM-RateLimit-Remaining and the
  // window's length in seconds in X-BM-RateLimit-Reset.
  void limit(std::size_t requests, std::chrono::milliseconds window) {
    limit_.set(requests, window, {.per_route = true});
  }

 private:
  zt_testing::VenueLimit limit_{too_many};
  zt_testing::FakeHttpServer server_;
  zt_testing::ScopedEndpoints endpoints_;
};

}  // namespace bitmart_test

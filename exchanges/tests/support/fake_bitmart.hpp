// The fake BitMart futures REST service for the linear and inverse client tests (the scheme's fake,
// fake_fapi.hpp, on BitMart's REST host and test key), with the helpers both markets' tests share.
//
//   FakeBitmart fake;                                   // api-cloud-v2.bitmart.com leads here
//   fake.serve("GET", "/contract/public/details", fixture(kContracts));     // public
//   fake.serve_signed("POST", "/fapi/v1/order", fixture("http_post_fapi_v1_order_bitmart.json"));
#pragma once

#include <string>
#include <string_view>

#include "support/fake_fapi.hpp"
#include "zt_core/cache/cache.hpp"
#include "zt_core/domain/exchanges/config.hpp"

namespace bitmart_futures_test {

using fapi_test::FakeReply;
using fapi_test::RecordedRequest;
using fapi_test::unsigned_part;

inline constexpr std::string_view kKey = "bitmart-test-key";
inline constexpr std::string_view kSecret = "bitmart-test-secret";
inline constexpr std::string_view kContracts = "http_get_contract_public_details_bitmart.json";
inline constexpr std::string_view kContractsPath = "/contract/public/details";

// {"code": code, "msg": message} with `status`.
[[nodiscard]] FakeReply bitmart_error(int code, std::string_view message, unsigned status = 400);

[[nodiscard]] std::string fixture(std::string_view name);

// The configuration the factory would give a client of these credentials.
[[nodiscard]] zt_core::domain::exchanges::config::RestConfigCachedWithAPI config(
    zt_core::cache::SharedCache cache, zt_core::domain::exchanges::entities::Environment environment =
                                           zt_core::domain::exchanges::entities::Environment::Mainnet);

class FakeBitmart : public fapi_test::FakeFapi {
 public:
  FakeBitmart();
};

}  // namespace bitmart_futures_test

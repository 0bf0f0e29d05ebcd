// The fake MEXC REST service for the futures and spot client tests (the scheme's fake, fake_fapi.hpp, on a MEXC
// host with the test key), with the helpers the markets' tests share.
//
//   FakeMexc fake;                                      // contract.mexc.com leads here
//   fake.serve("GET", "/api/v1/contract/detail", fixture(kContracts));      // public
//   fake.serve_signed("POST", "/fapi/v1/order", fixture("http_post_fapi_v1_order_mexc.json"));
#pragma once

#include <memory>
#include <string>
#include <string_view>

#include "support/fake_fapi.hpp"
#include "zt_core/cache/cache.hpp"
#include "zt_core/domain/exchanges/config.hpp"

namespace mexc_futures_test {

using fapi_test::FakeReply;
using fapi_test::RecordedRequest;

inline constexpr std::string_view kKey = "mexc-test-key";
inline constexpr std::string_view kSecret = "mexc-test-secret";
inline constexpr std::string_view kContracts = "http_get_api_v1_contract_detail_mexc.json";

// {"code": code, "msg": message} with `status`.
[[nodiscard]] FakeReply mexc_error(int code, std::string_view message, unsigned status = 400);

[[nodiscard]] std::string fixture(std::string_view name);

using fapi_test::unsigned_part;

// The configuration the factory would give a client of these credentials.
[[nodiscard]] zt_core::domain::exchanges::config::RestConfigCachedWithAPI config(
    zt_core::cache::SharedCache cache, zt_core::domain::exchanges::entities::Environment environment =
                                           zt_core::domain::exchanges::entities::Environment::Mainnet);

class FakeMexc : public fapi_test::FakeFapi {
 public:
  FakeMexc();
  // The spot fake behind `host` ("api.mexc.com"), which reads the key from "X-MEXC-APIKEY" only.
  explicit FakeMexc(std::string_view host);
};

}  // namespace mexc_futures_test

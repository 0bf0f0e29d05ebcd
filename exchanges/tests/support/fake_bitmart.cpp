// The fake BitMart futures service and the shared helpers.
#include "support/fake_bitmart.hpp"

#include "zt_testing/support.hpp"

namespace bitmart_futures_test {

FakeReply bitmart_error(int code, std::string_view message, unsigned status) {
  return fapi_test::fapi_error(code, message, status);
}

std::string fixture(std::string_view name) { return zt_testing::load_fixture("exchanges", "bitmart", name); }

zt_core::domain::exchanges::config::RestConfigCachedWithAPI config(
    zt_core::cache::SharedCache cache, zt_core::domain::exchanges::entities::Environment environment) {
  return {.client_id = std::nullopt,
          .cache = std::move(cache),
          .api_key = std::string{kKey},
          .api_secret = std::string{kSecret},
          .environment = environment,
          .recv_window = std::nullopt};
}

FakeBitmart::FakeBitmart() : FakeFapi{"api-cloud-v2.bitmart.com", std::string{kKey}, std::string{kSecret}} {}

}  // namespace bitmart_futures_test

// The fake MEXC futures service and the shared helpers.
#include "support/fake_mexc.hpp"

#include "zt_testing/support.hpp"

namespace mexc_futures_test {

FakeReply mexc_error(int code, std::string_view message, unsigned status) {
  return fapi_test::fapi_error(code, message, status);
}

std::string fixture(std::string_view name) { return zt_testing::load_fixture("exchanges", "mexc", name); }

zt_core::domain::exchanges::config::RestConfigCachedWithAPI config(
    zt_core::cache::SharedCache cache, zt_core::domain::exchanges::entities::Environment environment) {
  return {.client_id = std::nullopt,
          .cache = std::move(cache),
          .api_key = std::string{kKey},
          .api_secret = std::string{kSecret},
          .environment = environment,
          .recv_window = std::nullopt};
}

FakeMexc::FakeMexc() : FakeFapi{"contract.mexc.com", std::string{kKey}, std::string{kSecret}} {}
FakeMexc::FakeMexc(std::string_view host)
    : FakeFapi{host, std::string{kKey}, std::string{kSecret}, "x-mexc-apikey"} {}

}  // namespace mexc_futures_test

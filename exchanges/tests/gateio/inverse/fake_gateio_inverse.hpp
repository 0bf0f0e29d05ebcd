// The BTC-settled client's test support: clients built against the fake Gate.io service over the fixture
// contracts (BTC_USD without multiplier, ETH_USD of 0.0001), and the message of a result.
#pragma once

#include <memory>
#include <stdexcept>
#include <string>
#include <string_view>

#include "gateio/fake_gateio.hpp"
#include "zt_core/cache/cache.hpp"
#include "zt_core/runtime.hpp"
#include "zt_exchanges/gateio/inverse/rest/client.hpp"

namespace gateio_inverse_test {

using gateio_test::FakeGateIo;
using gateio_test::fixture;
using gateio_test::gateio_error;
using gateio_test::kKey;
using gateio_test::kSecret;
using zt_testing::FakeReply;
using zt_testing::RecordedRequest;
namespace inverse = zt_exchanges::gateio::inverse::rest;

inline constexpr std::string_view kContractsPath = "/api/v4/futures/btc/contracts/";
inline constexpr std::string_view kContracts = "http_get_api_v4_futures_btc_contracts.json";
// The cache entry of the unified map: the futures host's key qualified with the market.
inline constexpr std::string_view kCacheKey = "fx-api.gateio.ws_symbol_info_gate_io_inverse";

inline inverse::client::RestConfigCachedWithAPI config(
    zt_core::cache::SharedCache cache,
    zt_core::domain::exchanges::entities::Environment environment =
        zt_core::domain::exchanges::entities::Environment::Mainnet) {
  return {.client_id = std::nullopt,
          .cache = std::move(cache),
          .api_key = std::string{kKey},
          .api_secret = std::string{kSecret},
          .environment = environment,
          .recv_window = std::nullopt};
}

// A client over the fixture contracts, built with a fresh cache.
inline std::shared_ptr<const inverse::Client> make_client(FakeGateIo& fake) {
  fake.serve("GET", std::string{kContractsPath}, fixture(kContracts));
  auto client = zt_core::block_on(inverse::Client::create(config(zt_core::cache::make_shared_cache(1000))));
  if (!client) throw std::runtime_error("the test client was not built: " + client.error().debug());
  return *client;
}

template <class T>
std::string message_of(const zt_core::Result<T>& result) {
  return result ? std::string{"ok"} : result.error().message();
}

}  // namespace gateio_inverse_test

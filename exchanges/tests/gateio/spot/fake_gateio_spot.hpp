// The spot and spot-margin clients' test support: clients built against the fake Gate.io service over the
// fixture currency pairs, and the message of a result.
#pragma once

#include <memory>
#include <stdexcept>
#include <string>
#include <string_view>

#include "gateio/fake_gateio.hpp"
#include "zt_core/cache/cache.hpp"
#include "zt_core/runtime.hpp"
#include "zt_exchanges/gateio/spot/rest/client.hpp"
#include "zt_exchanges/gateio/spotmargin/rest/client.hpp"

namespace gateio_spot_test {

using gateio_test::FakeGateIo;
using gateio_test::fixture;
using gateio_test::gateio_error;
using gateio_test::kKey;
using gateio_test::kSecret;
using zt_testing::FakeReply;
using zt_testing::RecordedRequest;
namespace spot = zt_exchanges::gateio::spot::rest;
namespace spotmargin = zt_exchanges::gateio::spotmargin::rest;

inline constexpr std::string_view kPairsPath = "/api/v4/spot/currency_pairs/";
inline constexpr std::string_view kPairs = "http_get_api_v4_spot_currency_pairs.json";
inline constexpr std::string_view kOrders = "/api/v4/spot/orders";

inline spot::client::RestConfigCachedWithAPI config(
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

// A client of either market over the fixture pairs, built with a fresh cache.
template <class Client>
std::shared_ptr<const Client> make_client(FakeGateIo& fake) {
  fake.serve("GET", std::string{kPairsPath}, fixture(kPairs));
  auto client = zt_core::block_on(Client::create(config(zt_core::cache::make_shared_cache(1000))));
  if (!client) throw std::runtime_error("the test client was not built: " + client.error().debug());
  return *client;
}

template <class T>
std::string message_of(const zt_core::Result<T>& result) {
  return result ? std::string{"ok"} : result.error().message();
}

}  // namespace gateio_spot_test

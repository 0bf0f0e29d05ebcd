// Test support of the KuCoin spot-margin client: clients built over the fake KuCoin service as the factory
// builds them, on the spot client's fixtures, helpers and order requests.
#pragma once

#include <memory>
#include <stdexcept>

#include "kucoin/spot/fake_spot.hpp"
#include "zt_exchanges/kucoin/spotmargin/rest/client.hpp"

namespace kucoin_spot_margin_test {

namespace margin = zt_exchanges::kucoin::spotmargin::rest;
namespace entities = zt_core::domain::exchanges::entities;
using kucoin_spot_test::config;
using kucoin_spot_test::exchange_error;
using kucoin_spot_test::FakeKucoin;
using kucoin_spot_test::FakeReply;
using kucoin_spot_test::fixture;
using kucoin_spot_test::kucoin_error;
using kucoin_spot_test::message_of;
using kucoin_spot_test::order;

// A client over the fixture's symbols, built with a fresh cache.
inline std::shared_ptr<const margin::Client> make_margin_client(FakeKucoin& fake) {
  fake.serve("GET", "/api/v2/symbols", fixture("http_get_api_v2_symbols.json"));
  auto client = zt_core::block_on(margin::Client::create(config(zt_core::cache::make_shared_cache(1000))));
  if (!client) throw std::runtime_error("the test client was not built: " + client.error().debug());
  return *client;
}

}  // namespace kucoin_spot_margin_test

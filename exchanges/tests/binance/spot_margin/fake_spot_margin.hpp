// Test support of the Binance cross-margin client: the configuration the factory would give, a client over the
// margin exchange-information fixture, and the query a request sent without its "timestamp" and "signature" (the
// fake has checked both already).
#pragma once

#include <memory>
#include <string>
#include <string_view>

#include "binance/fake_binance.hpp"
#include "zt_core/cache/cache.hpp"
#include "zt_core/runtime.hpp"
#include "zt_exchanges/binance/spot_margin/rest/client.hpp"
#include "zt_testing/support.hpp"

namespace binance_margin_test {

using binance_test::FakeBinance;
using binance_test::FakeReply;
using binance_test::RecordedRequest;
namespace margin = zt_exchanges::binance::spotmargin::rest;

inline constexpr std::string_view kExchangeInfo = "http_get_api_v3_exchangeInfo_spot_margin.json";

inline std::string fixture(std::string_view name) { return zt_testing::load_fixture("exchanges", "binance", name); }

inline margin::client::RestConfigCachedWithAPI config(
    zt_core::cache::SharedCache cache,
    zt_core::domain::exchanges::entities::Environment environment =
        zt_core::domain::exchanges::entities::Environment::Mainnet) {
  return {.client_id = std::nullopt,
          .cache = std::move(cache),
          .api_key = std::string{binance_test::kKey},
          .api_secret = std::string{binance_test::kSecret},
          .environment = environment,
          .recv_window = std::nullopt};
}

// A client over the exchange information of `info` (a fixture text), built with a fresh cache.
inline std::shared_ptr<const margin::Client> make_client(FakeBinance& fake, std::string info = fixture(kExchangeInfo)) {
  fake.serve("GET", "/api/v3/exchangeInfo", std::move(info));
  auto client = zt_core::block_on(margin::Client::create(config(zt_core::cache::make_shared_cache(100))));
  if (!client) throw std::runtime_error("margin client: " + client.error().message());
  return *client;
}

// The query without "timestamp" and "signature", in the order sent.
inline std::string params_of(std::string_view query) {
  std::string out;
  std::size_t at = 0;
  while (at <= query.size() && !query.empty()) {
    const std::size_t end = std::min(query.find('&', at), query.size());
    const std::string_view pair = query.substr(at, end - at);
    if (!pair.starts_with("timestamp=") && !pair.starts_with("signature=")) {
      if (!out.empty()) out += '&';
      out += pair;
    }
    at = end + 1;
  }
  return out;
}

}  // namespace binance_margin_test

// Test support of the KuCoin spot client: clients built over the fake KuCoin service as the factory builds
// them, orders, and readers of failed results.
#pragma once

#include <memory>
#include <stdexcept>
#include <string>

#include "kucoin/fake_kucoin.hpp"
#include "zt_core/cache/cache.hpp"
#include "zt_core/domain/exchanges/common.hpp"
#include "zt_core/runtime.hpp"
#include "zt_exchanges/kucoin/spot/rest/client.hpp"

namespace kucoin_spot_test {

namespace spot = zt_exchanges::kucoin::spot::rest;
namespace entities = zt_core::domain::exchanges::entities;

inline spot::client::RestConfigCachedWithAPIPassphrase config(zt_core::cache::SharedCache cache,
                                                              entities::Environment environment =
                                                                  entities::Environment::Mainnet) {
  return {.client_id = std::nullopt,
          .cache = std::move(cache),
          .api_key = std::string{kKey},
          .api_secret = std::string{kSecret},
          .api_passphrase = std::string{kPassphrase},
          .environment = environment,
          .recv_window = std::nullopt};
}

// A client over the fixture's symbols, built with a fresh cache.
inline std::shared_ptr<const spot::Client> make_client(FakeKucoin& fake) {
  fake.serve("GET", "/api/v2/symbols", fixture("http_get_api_v2_symbols.json"));
  auto client = zt_core::block_on(spot::Client::create(config(zt_core::cache::make_shared_cache(1000))));
  if (!client) throw std::runtime_error("the test client was not built: " + client.error().debug());
  return *client;
}

inline entities::OrderRequest order(std::string_view base, double quantity,
                                    entities::OrderType type = entities::OrderType::limit(), double price = 30000.5) {
  entities::OrderRequest request;
  request.currency_pair = entities::CurrencyPair::make(base, "USDT");
  request.order_type = type;
  request.quantity = quantity;
  request.price = price;
  return request;
}

template <class T>
std::string message_of(const zt_core::Result<T>& result) {
  return result ? std::string{"ok"} : result.error().message();
}

// The ExchangeError a failed result carries, or nullptr.
template <class T>
const zt_core::domain::exchanges::common::ExchangeError* exchange_error(const zt_core::Result<T>& result) {
  return result ? nullptr : result.error().template find_payload<zt_core::domain::exchanges::common::ExchangeError>();
}

}  // namespace kucoin_spot_test

// Test support of the KuCoin futures clients (linear and inverse): clients built over the fake KuCoin service
// as the factory builds them, orders, bodies read back, and readers of failed results.
#pragma once

#include <map>
#include <memory>
#include <stdexcept>
#include <string>

#include "kucoin/fake_kucoin.hpp"
#include "zt_core/cache/cache.hpp"
#include "zt_core/domain/exchanges/common.hpp"
#include "zt_core/json/value.hpp"
#include "zt_core/runtime.hpp"
#include "zt_exchanges/kucoin/futures/rest/client_base.hpp"

namespace kucoin_futures_test {

using kucoin_spot_test::FakeKucoin;
using kucoin_spot_test::fixture;
using kucoin_spot_test::kKey;
using kucoin_spot_test::kPassphrase;
using kucoin_spot_test::kSecret;
using kucoin_spot_test::kucoin_error;
using zt_testing::FakeReply;
using zt_testing::RecordedRequest;
namespace entities = zt_core::domain::exchanges::entities;
namespace futures = zt_exchanges::kucoin::futures::rest;
namespace models = futures::models;

inline constexpr std::string_view kContracts = "/api/v1/contracts/active";

inline futures::RestConfigCachedWithAPIPassphrase config(zt_core::cache::SharedCache cache,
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

// A client over the fixture's contracts (XBTUSDTM, ETHUSDTM, XBTUSDM), built with a fresh cache.
template <class Client>
std::shared_ptr<const Client> make_client(FakeKucoin& fake) {
  fake.serve("GET", std::string{kContracts}, fixture("http_get_api_v1_contracts_active.json"));
  auto client = zt_core::block_on(Client::create(config(zt_core::cache::make_shared_cache(1000))));
  if (!client) throw std::runtime_error("the test client was not built: " + client.error().debug());
  return *client;
}

inline entities::OrderRequest order(entities::CurrencyPair pair, double quantity,
                                    entities::OrderType type = entities::OrderType::limit(), double price = 30000.5) {
  entities::OrderRequest request;
  request.currency_pair = std::move(pair);
  request.order_type = type;
  request.quantity = quantity;
  request.price = price;
  request.extra_params = entities::ExtraParams{{"leverage", "5"}};
  return request;
}

// The JSON body of a request as an object.
inline zt_core::json::Value::Object body_of(const RecordedRequest& request) {
  auto value = zt_core::json::from_str<zt_core::json::Value>(request.body);
  if (!value || !value->is_object()) throw std::runtime_error("not a JSON object: " + request.body);
  return value->as_object();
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

}  // namespace kucoin_futures_test

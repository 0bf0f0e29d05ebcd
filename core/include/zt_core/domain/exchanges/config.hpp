// The configuration records a REST connector's constructor takes whole: the account's keys, the environment and
// the trader's shared instrument cache. They have no JSON and no debug form, so no secret can leak through them.
//
//   RestConfigCachedWithAPI config{.cache = cache, .api_key = key, .api_secret = secret,
//                                  .environment = Environment::Testnet};
//   auto client = co_await bybit::linear::rest::Client::create(std::move(config));
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "zt_core/cache/cache.hpp"
#include "zt_core/client/rest/pace_lane.hpp"
#include "zt_core/domain/exchanges/entities/exchange.hpp"

namespace zt_core::domain::exchanges::config {

struct RestConfigCachedWithAPI {
  std::optional<std::string> client_id;  // absent: the connector's default identifier
  cache::SharedCache cache;
  std::string api_key;
  std::string api_secret;
  entities::Environment environment = entities::Environment::Mainnet;
  std::optional<std::uint64_t> recv_window;  // milliseconds; absent: the connector's default
  client::rest::PaceLane pace_lane = client::rest::PaceLane::Own;  // see ExchangeCredentials::pace_lane
};

// The same for the exchanges whose keys carry a passphrase (OKX, KuCoin).
struct RestConfigCachedWithAPIPassphrase {
  std::optional<std::string> client_id;
  cache::SharedCache cache;
  std::string api_key;
  std::string api_secret;
  std::string api_passphrase;
  entities::Environment environment = entities::Environment::Mainnet;
  std::optional<std::uint64_t> recv_window;
  client::rest::PaceLane pace_lane = client::rest::PaceLane::Own;
};

}  // namespace zt_core::domain::exchanges::config

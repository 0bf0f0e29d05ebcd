// The definition of connectors::build, for the files that instantiate it (one per exchange).
#pragma once

#include <type_traits>
#include <variant>

#include "connectors.hpp"
#include "zt_core/domain/exchanges/config.hpp"

namespace zt_exchanges::client::connectors {

namespace detail {

using zt_core::domain::exchanges::config::RestConfigCachedWithAPI;
using zt_core::domain::exchanges::config::RestConfigCachedWithAPIPassphrase;

// The configuration record a connector's constructor takes, filled from the credentials. The factory names no
// client id and no receive window, so every connector applies its own defaults; a key-only payload gives an
// empty secret.
template <class Config>
Config config_of(const entities::ExchangeCredentials& credentials, zt_core::cache::SharedCache cache) {
  Config config;
  config.cache = std::move(cache);
  config.api_key = credentials.api_key();
  config.api_secret = credentials.api_secret();
  config.environment = credentials.environment();
  config.pace_lane = credentials.pace_lane();
  if constexpr (std::is_same_v<Config, RestConfigCachedWithAPIPassphrase>) {
    if (const auto* with = std::get_if<entities::ApiCredentialsWithPassphrase>(&credentials.payload()))
      config.api_passphrase = with->api_passphrase;
  }
  return config;
}

}  // namespace detail

template <class Connector>
asio::awaitable<zt_core::Result<Unified>> build(entities::ExchangeCredentials credentials,
                                                zt_core::cache::SharedCache cache) {
  using detail::RestConfigCachedWithAPI;
  using detail::RestConfigCachedWithAPIPassphrase;
  using Config = std::conditional_t<requires { Connector::create(RestConfigCachedWithAPIPassphrase{}); },
                                    RestConfigCachedWithAPIPassphrase, RestConfigCachedWithAPI>;
  auto client = co_await Connector::create(detail::config_of<Config>(credentials, std::move(cache)));
  if (!client) co_return zt_core::failed(client);
  co_return rest_caller::make_unified<Connector>(std::shared_ptr<const Connector>{std::move(*client)});
}

}  // namespace zt_exchanges::client::connectors

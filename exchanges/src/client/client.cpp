// The factory's dispatch table: one row per Exchange value, indexed by its ordinal. A connector joins the
// factory with one line in kConnectors; a row left empty answers kNoSupportYet.
#include "zt_exchanges/client/client.hpp"

#include <array>
#include <type_traits>

#include "zt_core/domain/exchanges/config.hpp"
#include "zt_exchanges/binance/inverse/rest/client.hpp"
#include "zt_exchanges/binance/linear/rest/client.hpp"
#include "zt_exchanges/binance/option/rest/client.hpp"
#include "zt_exchanges/binance/spot/rest/client.hpp"
#include "zt_exchanges/binance/spot_margin/rest/client.hpp"
#include "zt_exchanges/bybit/copy_trade/rest/client.hpp"
#include "zt_exchanges/bybit/inverse/rest/client.hpp"
#include "zt_exchanges/bybit/linear/rest/client.hpp"
#include "zt_exchanges/bybit/option/rest/client.hpp"
#include "zt_exchanges/bybit/spot/rest/client.hpp"
#include "zt_exchanges/bybit/spotmargin/rest/client.hpp"
#include "zt_exchanges/gmex/spot/rest/client.hpp"

namespace zt_exchanges::client {

namespace {

namespace entities = zt_core::domain::exchanges::entities;
namespace rest_caller = zt_core::domain::exchanges::rest_caller;
using zt_core::Result;
using zt_core::domain::exchanges::config::RestConfigCachedWithAPI;
using zt_core::domain::exchanges::config::RestConfigCachedWithAPIPassphrase;
using Unified = std::shared_ptr<rest_caller::UnifiedRestClient>;
using Builder = asio::awaitable<Result<Unified>> (*)(entities::ExchangeCredentials, zt_core::cache::SharedCache);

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
  if constexpr (std::is_same_v<Config, RestConfigCachedWithAPIPassphrase>) {
    if (const auto* with = std::get_if<entities::ApiCredentialsWithPassphrase>(&credentials.payload()))
      config.api_passphrase = with->api_passphrase;
  }
  return config;
}

// Builds `Connector` (a market client with `static create(config)` yielding a shared client) and puts it behind
// the unified interface.
template <class Connector>
asio::awaitable<Result<Unified>> build(entities::ExchangeCredentials credentials, zt_core::cache::SharedCache cache) {
  using Config = std::conditional_t<requires { Connector::create(RestConfigCachedWithAPIPassphrase{}); },
                                    RestConfigCachedWithAPIPassphrase, RestConfigCachedWithAPI>;
  auto client = co_await Connector::create(config_of<Config>(credentials, std::move(cache)));
  if (!client) co_return zt_core::failed(client);
  co_return rest_caller::make_unified<Connector>(std::shared_ptr<const Connector>{std::move(*client)});
}

constexpr std::array<Builder, entities::kExchangeCount> kConnectors = [] {
  std::array<Builder, entities::kExchangeCount> table{};
  table[entities::ordinal(entities::Exchange::BinanceInverse)] = &build<binance::inverse::rest::Client>;
  table[entities::ordinal(entities::Exchange::BinanceLinear)] = &build<binance::linear::rest::Client>;
  table[entities::ordinal(entities::Exchange::BybitLinear)] = &build<bybit::linear::rest::Client>;
  table[entities::ordinal(entities::Exchange::BybitInverse)] = &build<bybit::inverse::rest::Client>;
  table[entities::ordinal(entities::Exchange::BybitSpot)] = &build<bybit::spot::rest::Client>;
  table[entities::ordinal(entities::Exchange::BybitSpotMargin)] = &build<bybit::spotmargin::rest::Client>;
  table[entities::ordinal(entities::Exchange::BybitOption)] = &build<bybit::option::rest::Client>;
  table[entities::ordinal(entities::Exchange::BybitCopyTrade)] = &build<bybit::copy_trade::rest::Client>;
  table[entities::ordinal(entities::Exchange::BinanceSpot)] = &build<binance::spot::rest::Client>;
  table[entities::ordinal(entities::Exchange::BinanceSpotMargin)] = &build<binance::spotmargin::rest::Client>;
  table[entities::ordinal(entities::Exchange::BinanceOption)] = &build<binance::option::rest::Client>;
  table[entities::ordinal(entities::Exchange::GmexSpot)] = &build<gmex::spot::rest::Client>;
  return table;
}();

}  // namespace

asio::awaitable<Result<Unified>> Client::unified_rest_client(entities::ExchangeCredentials credentials,
                                                             zt_core::cache::SharedCache cache) {
  const Builder builder = kConnectors[entities::ordinal(credentials.exchange())];
  if (builder == nullptr) co_return zt_core::fail(std::string{kNoSupportYet});
  co_return co_await builder(std::move(credentials), std::move(cache));
}

bool Client::serves(entities::Exchange exchange) noexcept {
  return kConnectors[entities::ordinal(exchange)] != nullptr;
}

}  // namespace zt_exchanges::client

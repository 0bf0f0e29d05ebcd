// The Binance connectors behind the unified interface, for the factory's table.
#include "connector_builder.hpp"
#include "zt_exchanges/binance/inverse/rest/client.hpp"
#include "zt_exchanges/binance/linear/rest/client.hpp"
#include "zt_exchanges/binance/option/rest/client.hpp"
#include "zt_exchanges/binance/spot/rest/client.hpp"
#include "zt_exchanges/binance/spot_margin/rest/client.hpp"

namespace zt_exchanges::client::connectors {

template asio::awaitable<zt_core::Result<Unified>> build<binance::inverse::rest::Client>(
    entities::ExchangeCredentials, zt_core::cache::SharedCache);
template asio::awaitable<zt_core::Result<Unified>> build<binance::linear::rest::Client>(
    entities::ExchangeCredentials, zt_core::cache::SharedCache);
template asio::awaitable<zt_core::Result<Unified>> build<binance::option::rest::Client>(
    entities::ExchangeCredentials, zt_core::cache::SharedCache);
template asio::awaitable<zt_core::Result<Unified>> build<binance::spot::rest::Client>(
    entities::ExchangeCredentials, zt_core::cache::SharedCache);
template asio::awaitable<zt_core::Result<Unified>> build<binance::spotmargin::rest::Client>(
    entities::ExchangeCredentials, zt_core::cache::SharedCache);

}  // namespace zt_exchanges::client::connectors

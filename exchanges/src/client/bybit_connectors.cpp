// The Bybit connectors behind the unified interface, for the factory's table.
#include "connector_builder.hpp"
#include "zt_exchanges/bybit/copy_trade/rest/client.hpp"
#include "zt_exchanges/bybit/inverse/rest/client.hpp"
#include "zt_exchanges/bybit/linear/rest/client.hpp"
#include "zt_exchanges/bybit/option/rest/client.hpp"
#include "zt_exchanges/bybit/spot/rest/client.hpp"
#include "zt_exchanges/bybit/spotmargin/rest/client.hpp"

namespace zt_exchanges::client::connectors {

template asio::awaitable<zt_core::Result<Unified>> build<bybit::copy_trade::rest::Client>(
    entities::ExchangeCredentials, zt_core::cache::SharedCache);
template asio::awaitable<zt_core::Result<Unified>> build<bybit::inverse::rest::Client>(
    entities::ExchangeCredentials, zt_core::cache::SharedCache);
template asio::awaitable<zt_core::Result<Unified>> build<bybit::linear::rest::Client>(
    entities::ExchangeCredentials, zt_core::cache::SharedCache);
template asio::awaitable<zt_core::Result<Unified>> build<bybit::option::rest::Client>(
    entities::ExchangeCredentials, zt_core::cache::SharedCache);
template asio::awaitable<zt_core::Result<Unified>> build<bybit::spot::rest::Client>(
    entities::ExchangeCredentials, zt_core::cache::SharedCache);
template asio::awaitable<zt_core::Result<Unified>> build<bybit::spotmargin::rest::Client>(
    entities::ExchangeCredentials, zt_core::cache::SharedCache);

}  // namespace zt_exchanges::client::connectors

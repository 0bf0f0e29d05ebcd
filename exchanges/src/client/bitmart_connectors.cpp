// The BitMart connectors behind the unified interface, for the factory's table.
#include "connector_builder.hpp"
#include "zt_exchanges/bitmart/inverse/rest/client.hpp"
#include "zt_exchanges/bitmart/linear/rest/client.hpp"
#include "zt_exchanges/bitmart/spot/rest/client.hpp"

namespace zt_exchanges::client::connectors {

template asio::awaitable<zt_core::Result<Unified>> build<bitmart::linear::rest::Client>(entities::ExchangeCredentials,
                                                                                       zt_core::cache::SharedCache);
template asio::awaitable<zt_core::Result<Unified>> build<bitmart::inverse::rest::Client>(
    entities::ExchangeCredentials, zt_core::cache::SharedCache);
template asio::awaitable<zt_core::Result<Unified>> build<bitmart::spot::rest::Client>(entities::ExchangeCredentials,
                                                                                     zt_core::cache::SharedCache);

}  // namespace zt_exchanges::client::connectors

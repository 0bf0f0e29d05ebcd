// The OKX connectors behind the unified interface, for the factory's table.
#include "connector_builder.hpp"
#include "zt_exchanges/okx/inverse/rest/client.hpp"
#include "zt_exchanges/okx/linear/rest/client.hpp"
#include "zt_exchanges/okx/option/rest/client.hpp"
#include "zt_exchanges/okx/spot/rest/client.hpp"
#include "zt_exchanges/okx/spotmargin/rest/client.hpp"

namespace zt_exchanges::client::connectors {

template asio::awaitable<zt_core::Result<Unified>> build<okx::linear::rest::Client>(entities::ExchangeCredentials,
                                                                                   zt_core::cache::SharedCache);
template asio::awaitable<zt_core::Result<Unified>> build<okx::inverse::rest::Client>(entities::ExchangeCredentials,
                                                                                    zt_core::cache::SharedCache);
template asio::awaitable<zt_core::Result<Unified>> build<okx::option::rest::Client>(entities::ExchangeCredentials,
                                                                                   zt_core::cache::SharedCache);
template asio::awaitable<zt_core::Result<Unified>> build<okx::spot::rest::Client>(entities::ExchangeCredentials,
                                                                                 zt_core::cache::SharedCache);
template asio::awaitable<zt_core::Result<Unified>> build<okx::spotmargin::rest::Client>(
    entities::ExchangeCredentials, zt_core::cache::SharedCache);

}  // namespace zt_exchanges::client::connectors

// The Paradigm connectors behind the unified interface, for the factory's table.
#include "connector_builder.hpp"
#include "zt_exchanges/paradigm/future_spread_dashboard/rest/client.hpp"

namespace zt_exchanges::client::connectors {

template asio::awaitable<zt_core::Result<Unified>> build<paradigm::future_spread_dashboard::rest::Client>(
    entities::ExchangeCredentials, zt_core::cache::SharedCache);

}  // namespace zt_exchanges::client::connectors

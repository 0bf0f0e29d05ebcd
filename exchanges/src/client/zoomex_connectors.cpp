// The Zoomex connectors behind the unified interface, for the factory's table.
#include "connector_builder.hpp"
#include "zt_exchanges/zoomex/inverse/rest/client.hpp"
#include "zt_exchanges/zoomex/linear/rest/client.hpp"

namespace zt_exchanges::client::connectors {

template asio::awaitable<zt_core::Result<Unified>> build<zoomex::linear::rest::Client>(entities::ExchangeCredentials,
                                                                                      zt_core::cache::SharedCache);
template asio::awaitable<zt_core::Result<Unified>> build<zoomex::inverse::rest::Client>(entities::ExchangeCredentials,
                                                                                       zt_core::cache::SharedCache);

}  // namespace zt_exchanges::client::connectors

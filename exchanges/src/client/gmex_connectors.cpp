// The GMEX connectors behind the unified interface, for the factory's table.
#include "connector_builder.hpp"
#include "zt_exchanges/gmex/spot/rest/client.hpp"

namespace zt_exchanges::client::connectors {

template asio::awaitable<zt_core::Result<Unified>> build<gmex::spot::rest::Client>(entities::ExchangeCredentials,
                                                                                  zt_core::cache::SharedCache);

}  // namespace zt_exchanges::client::connectors

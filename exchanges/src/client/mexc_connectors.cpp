// The MEXC connectors behind the unified interface, for the factory's table.
#include "connector_builder.hpp"
#include "zt_exchanges/mexc/inverse/rest/client.hpp"
#include "zt_exchanges/mexc/linear/rest/client.hpp"
#include "zt_exchanges/mexc/spot/rest/client.hpp"

namespace zt_exchanges::client::connectors {

template asio::awaitable<zt_core::Result<Unified>> build<mexc::linear::rest::Client>(entities::ExchangeCredentials,
                                                                                    zt_core::cache::SharedCache);
template asio::awaitable<zt_core::Result<Unified>> build<mexc::inverse::rest::Client>(entities::ExchangeCredentials,
                                                                                     zt_core::cache::SharedCache);
template asio::awaitable<zt_core::Result<Unified>> build<mexc::spot::rest::Client>(entities::ExchangeCredentials,
                                                                                  zt_core::cache::SharedCache);

}  // namespace zt_exchanges::client::connectors

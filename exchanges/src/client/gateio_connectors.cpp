// The Gate.io connectors behind the unified interface, for the factory's table.
#include "connector_builder.hpp"
#include "zt_exchanges/gateio/inverse/rest/client.hpp"
#include "zt_exchanges/gateio/linear/rest/client.hpp"
#include "zt_exchanges/gateio/option/rest/client.hpp"
#include "zt_exchanges/gateio/spot/rest/client.hpp"
#include "zt_exchanges/gateio/spotmargin/rest/client.hpp"

namespace zt_exchanges::client::connectors {

template asio::awaitable<zt_core::Result<Unified>> build<gateio::inverse::rest::Client>(entities::ExchangeCredentials,
                                                                                       zt_core::cache::SharedCache);
template asio::awaitable<zt_core::Result<Unified>> build<gateio::linear::rest::Client>(entities::ExchangeCredentials,
                                                                                      zt_core::cache::SharedCache);
template asio::awaitable<zt_core::Result<Unified>> build<gateio::option::rest::Client>(entities::ExchangeCredentials,
                                                                                      zt_core::cache::SharedCache);
template asio::awaitable<zt_core::Result<Unified>> build<gateio::spot::rest::Client>(entities::ExchangeCredentials,
                                                                                    zt_core::cache::SharedCache);
template asio::awaitable<zt_core::Result<Unified>> build<gateio::spotmargin::rest::Client>(
    entities::ExchangeCredentials, zt_core::cache::SharedCache);

}  // namespace zt_exchanges::client::connectors

// The KuCoin connectors behind the unified interface, for the factory's table.
#include "connector_builder.hpp"
#include "zt_exchanges/kucoin/inverse/rest/client.hpp"
#include "zt_exchanges/kucoin/linear/rest/client.hpp"
#include "zt_exchanges/kucoin/spot/rest/client.hpp"
#include "zt_exchanges/kucoin/spotmargin/rest/client.hpp"

namespace zt_exchanges::client::connectors {

template asio::awaitable<zt_core::Result<Unified>> build<kucoin::spot::rest::Client>(entities::ExchangeCredentials,
                                                                                    zt_core::cache::SharedCache);
template asio::awaitable<zt_core::Result<Unified>> build<kucoin::spotmargin::rest::Client>(
    entities::ExchangeCredentials, zt_core::cache::SharedCache);
template asio::awaitable<zt_core::Result<Unified>> build<kucoin::linear::rest::Client>(entities::ExchangeCredentials,
                                                                                      zt_core::cache::SharedCache);
template asio::awaitable<zt_core::Result<Unified>> build<kucoin::inverse::rest::Client>(entities::ExchangeCredentials,
                                                                                       zt_core::cache::SharedCache);

}  // namespace zt_exchanges::client::connectors

// How the factory builds one connector behind the unified interface. Each builder is instantiated in the file of
// its exchange (binance_connectors.cpp, bybit_connectors.cpp, …) from connector_builder.hpp: a connector's unified
// adapter is a large template, and one file holding them all would grow with every connector.
#pragma once

#include <memory>

#include "zt_core/asio.hpp"
#include "zt_core/cache/cache.hpp"
#include "zt_core/domain/exchanges/entities/credentials.hpp"
#include "zt_core/domain/exchanges/unified_rest_client.hpp"
#include "zt_core/error.hpp"

namespace zt_exchanges::client::connectors {

namespace entities = zt_core::domain::exchanges::entities;
namespace rest_caller = zt_core::domain::exchanges::rest_caller;
using Unified = std::shared_ptr<rest_caller::UnifiedRestClient>;

// Builds `Connector` (a market client with `static create(config)` yielding a shared client) and puts it behind
// the unified interface.
template <class Connector>
asio::awaitable<zt_core::Result<Unified>> build(entities::ExchangeCredentials credentials,
                                                zt_core::cache::SharedCache cache);

}  // namespace zt_exchanges::client::connectors

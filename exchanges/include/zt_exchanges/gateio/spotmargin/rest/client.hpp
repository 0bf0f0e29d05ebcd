// The REST connector of Gate.io spot margin: the spot connector with every order borrowing ("auto_borrow"
// true), no batch calls, its own Exchange value, log target and cache entry (see gateio/spot/rest/client.hpp).
#pragma once

#include "zt_exchanges/gateio/spot/rest/client.hpp"
#include "zt_exchanges/gateio/spotmargin/rest/models.hpp"

namespace zt_exchanges::gateio::spotmargin::rest::client {

using spot::rest::client::RestConfigCachedWithAPI;
using Client = spot::rest::client::BasicClient<spot::rest::client::SpotMarginMarket>;
inline constexpr std::string_view kLogTarget = spot::rest::client::SpotMarginMarket::kLogTarget;

}  // namespace zt_exchanges::gateio::spotmargin::rest::client

namespace zt_exchanges::gateio::spotmargin::rest {
using client::Client;
}  // namespace zt_exchanges::gateio::spotmargin::rest

// The REST connector of Bybit spot margin: the spot connector with every order borrowing, its own Exchange
// value and log target (see bybit/spot/rest/client.hpp).
#pragma once

#include "zt_exchanges/bybit/spot/rest/client.hpp"

namespace zt_exchanges::bybit::spotmargin::rest::client {

using spot::rest::client::RestConfigCachedWithAPI;
using Client = spot::rest::client::BasicClient<spot::rest::client::SpotMarginMarket>;

// The spot instrument list, as the spot module reads it, logged under this module's target.
[[nodiscard]] asio::awaitable<zt_core::Result<bybit::models::GetSpotSymbolResult>> get_symbol_info(
    std::string base_url, spot::rest::client::ExchangeClient rest_client,
    std::optional<zt_core::domain::exchanges::entities::CurrencyPair> symbol,
    zt_core::domain::exchanges::traits::MaybeExtra params);

}  // namespace zt_exchanges::bybit::spotmargin::rest::client

namespace zt_exchanges::bybit::spotmargin::rest {
using client::Client;
}  // namespace zt_exchanges::bybit::spotmargin::rest

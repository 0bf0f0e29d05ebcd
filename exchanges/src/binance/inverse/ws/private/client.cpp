// The Binance COIN-M private stream: the shared futures stream over the market's constants and REST client.
#include "zt_exchanges/binance/inverse/ws/private/client.hpp"

#include "binance/futures_stream_impl.hpp"

namespace zt_exchanges::binance::inverse::ws::private_::client {

asio::awaitable<zt_core::Result<zt_core::json::Records<binance::models::PositionRisk>>> Market::positions(
    const Rest& rest) {
  return rest.position_records();
}

}  // namespace zt_exchanges::binance::inverse::ws::private_::client

template class zt_exchanges::binance::futures_stream::Client<zt_exchanges::binance::inverse::ws::private_::client::Market>;

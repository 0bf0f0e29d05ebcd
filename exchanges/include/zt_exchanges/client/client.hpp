// The unified REST client factory: the credentials of one exchange market in, that market's connector out,
// behind the exchange-independent interface. A market whose connector is not built yet, and BitMart spot margin,
// which has none, answer kNoSupportYet; an environment a market does not offer is refused by its constructor.
//
//   auto rest = co_await Client::unified_rest_client(credentials, cache);
//   if (rest) auto placed = co_await (*rest)->unified_create_order(request);
//
// The listener factories do the same for the private streams: the credentials' market's private websocket
// client, connected, behind the position or wallet listener interface. The caller may drop it as soon as it
// has the stream's receiver; the stream keeps feeding the receiver.
//
//   auto listener = co_await Client::unified_position_listener(credentials, std::nullopt, subscription_settings,
//                                                               ReconnectOptions{}, heartbeat_settings, cache);
//   if (listener) auto positions = co_await (*listener)->listen_unified_positions();
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "zt_core/asio.hpp"
#include "zt_core/cache/cache.hpp"
#include "zt_core/client/ws/models.hpp"
#include "zt_core/domain/exchanges/common.hpp"
#include "zt_core/domain/exchanges/entities/credentials.hpp"
#include "zt_core/domain/exchanges/position_aggregator.hpp"
#include "zt_core/domain/exchanges/unified_rest_client.hpp"
#include "zt_core/error.hpp"

namespace zt_exchanges::client {

inline constexpr std::string_view kNoSupportYet = "This exchange is has no support yet";
// The position listener's answer for a spot or spot-margin market, which holds no positions.
inline constexpr std::string_view kSpotHasNoPositions = "Spot market does not support position listener";

using PositionListener = std::unique_ptr<zt_core::domain::exchanges::position_aggregator::UnifiedPositionListener>;
using WalletListener = std::unique_ptr<zt_core::domain::exchanges::wallet_aggregator::UnifiedWalletListener>;

struct Client {
  // Builds the connector of the credentials' market with their key, secret (and passphrase) and environment,
  // over the shared instrument cache; the constructor's error comes back unchanged.
  [[nodiscard]] static asio::awaitable<
      zt_core::Result<std::shared_ptr<zt_core::domain::exchanges::rest_caller::UnifiedRestClient>>>
  unified_rest_client(zt_core::domain::exchanges::entities::ExchangeCredentials credentials,
                      zt_core::cache::SharedCache cache);

  // Whether the factory builds a connector for `exchange` (false: it answers kNoSupportYet).
  [[nodiscard]] static bool serves(zt_core::domain::exchanges::entities::Exchange exchange) noexcept;

  // Connects the private stream client of the credentials' market, named `client_name` (absent: the client's
  // default name), with these settings and the shared instrument cache. A market without one answers
  // kSpotHasNoPositions (spot and spot margin) or kNoSupportYet, as the Unknown kind of WebsocketError; a
  // connection failure comes back as the client's WebsocketError.
  [[nodiscard]] static asio::awaitable<
      zt_core::Result<PositionListener, zt_core::domain::exchanges::common::WebsocketError>>
  unified_position_listener(zt_core::domain::exchanges::entities::ExchangeCredentials credentials,
                            std::optional<std::string> client_name,
                            zt_core::client::ws::models::SubscriptionSettings subscription_settings,
                            zt_core::client::ws::models::ReconnectOptions reconnect_options,
                            zt_core::client::ws::models::HeartbeatSettings heartbeat_settings,
                            zt_core::cache::SharedCache cache);
  // The same for the wallet stream; every market without one answers kNoSupportYet.
  [[nodiscard]] static asio::awaitable<
      zt_core::Result<WalletListener, zt_core::domain::exchanges::common::WebsocketError>>
  unified_wallet_listener(zt_core::domain::exchanges::entities::ExchangeCredentials credentials,
                          std::optional<std::string> client_name,
                          zt_core::client::ws::models::SubscriptionSettings subscription_settings,
                          zt_core::client::ws::models::ReconnectOptions reconnect_options,
                          zt_core::client::ws::models::HeartbeatSettings heartbeat_settings,
                          zt_core::cache::SharedCache cache);

  // Whether a private stream client is registered for the market's positions, or its wallet.
  [[nodiscard]] static bool serves_positions(zt_core::domain::exchanges::entities::Exchange exchange) noexcept;
  [[nodiscard]] static bool serves_wallet(zt_core::domain::exchanges::entities::Exchange exchange) noexcept;
};

}  // namespace zt_exchanges::client

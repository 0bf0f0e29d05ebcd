// The unified REST client factory: the credentials of one exchange market in, that market's connector out,
// behind the exchange-independent interface. A market whose connector is not built yet, and BitMart spot margin,
// which has none, answer kNoSupportYet; an environment a market does not offer is refused by its constructor.
//
//   auto rest = co_await Client::unified_rest_client(credentials, cache);
//   if (rest) auto placed = co_await (*rest)->unified_create_order(request);
#pragma once

#include <memory>
#include <string_view>

#include "zt_core/asio.hpp"
#include "zt_core/cache/cache.hpp"
#include "zt_core/domain/exchanges/entities/credentials.hpp"
#include "zt_core/domain/exchanges/unified_rest_client.hpp"
#include "zt_core/error.hpp"

namespace zt_exchanges::client {

inline constexpr std::string_view kNoSupportYet = "This exchange is has no support yet";

struct Client {
  // Builds the connector of the credentials' market with their key, secret (and passphrase) and environment,
  // over the shared instrument cache; the constructor's error comes back unchanged.
  [[nodiscard]] static asio::awaitable<
      zt_core::Result<std::shared_ptr<zt_core::domain::exchanges::rest_caller::UnifiedRestClient>>>
  unified_rest_client(zt_core::domain::exchanges::entities::ExchangeCredentials credentials,
                      zt_core::cache::SharedCache cache);

  // Whether the factory builds a connector for `exchange` (false: it answers kNoSupportYet).
  [[nodiscard]] static bool serves(zt_core::domain::exchanges::entities::Exchange exchange) noexcept;
};

}  // namespace zt_exchanges::client

// The connection every Bybit market client signs its calls with.
#include "bybit/market.hpp"

#include "zt_exchanges/bybit/error_handler.hpp"
#include "zt_exchanges/bybit/headers_builder.hpp"

namespace zt_exchanges::bybit {

zt_core::Result<MarketConnection> connect_market(const MarketSpec& market,
                                                 zt_core::domain::exchanges::config::RestConfigCachedWithAPI& config) {
  std::string client_id = config.client_id.value_or(to_string(market.api));
  auto url = base_url(market.api, config.environment, EndpointKind::Rest);
  if (!url) return zt_core::failed(url);
  auto key = get_cache_key(market.api, config.environment, EndpointKind::Rest, "symbol_info");
  if (!key) return zt_core::failed(key);
  auto hook = market.error_hook ? market.error_hook : std::make_shared<ErrorHandlerBybit>();
  auto connection = common::connect({
      .client_id = client_id,
      .exchange = market.exchange,
      .error_hook = std::move(hook),
      .signer = std::make_shared<HeadersBuilderBybit>(market.api, std::move(config.api_key), config.api_secret,
                                                      config.recv_window.value_or(market.default_recv_window_ms)),
      .base_url = std::move(*url),
      .log_target = market.log_target,
      .pace_lane = config.pace_lane,
  });
  return MarketConnection{std::move(connection), std::move(client_id), std::move(*key)};
}

}  // namespace zt_exchanges::bybit

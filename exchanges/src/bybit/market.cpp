// The connection every Bybit market client signs its calls with.
#include "bybit/market.hpp"

#include "zt_exchanges/bybit/error_handler.hpp"
#include "zt_exchanges/bybit/headers_builder.hpp"

namespace zt_exchanges::bybit {

zt_core::Result<MarketConnection> connect_market(const MarketSpec& spec,
                                                 zt_core::domain::exchanges::config::RestConfigCachedWithAPI& config) {
  std::string client_id = config.client_id.value_or(to_string(spec.api));
  auto url = base_url(spec.api, config.environment, EndpointKind::Rest);
  if (!url) return zt_core::failed(url);
  auto key = get_cache_key(spec.api, config.environment, EndpointKind::Rest, "symbol_info");
  if (!key) return zt_core::failed(key);
  auto hook = spec.error_hook ? spec.error_hook : std::make_shared<ErrorHandlerBybit>();
  auto connection = common::connect({
      .client_id = client_id,
      .exchange = spec.exchange,
      .error_hook = std::move(hook),
      .signer = std::make_shared<HeadersBuilderBybit>(spec.api, std::move(config.api_key), config.api_secret,
                                                      config.recv_window.value_or(spec.default_recv_window_ms)),
      .base_url = std::move(*url),
      .log_target = spec.log_target,
  });
  return MarketConnection{std::move(connection), std::move(client_id), std::move(*key)};
}

}  // namespace zt_exchanges::bybit

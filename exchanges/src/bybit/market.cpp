// The connection every Bybit market client signs its calls with.
#include "bybit/market.hpp"

#include "zt_core/client/rest/pacer.hpp"
#include "zt_exchanges/bybit/error_handler.hpp"
#include "zt_exchanges/bybit/headers_builder.hpp"
#include "zt_exchanges/bybit/routes.hpp"

namespace zt_exchanges::bybit {

namespace {

// The business line whose limits a market's requests count in. The older API kinds reach no connector.
routes::Line line_of(API api) noexcept {
  switch (api) {
    case API::SpotV5: return routes::Line::Spot;
    case API::OptionV5: return routes::Line::Option;
    case API::V3: return routes::Line::CopyTrade;
    default: return routes::Line::Derivatives;
  }
}

}  // namespace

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
      .pace = routes::pace(line_of(market.api)),
  });
  return MarketConnection{std::move(connection), std::move(client_id), std::move(*key)};
}

}  // namespace zt_exchanges::bybit

// The connection every Binance market client signs its calls with.
#include "binance/market.hpp"

#include "zt_core/utils/time.hpp"
#include "zt_exchanges/binance/error_handler.hpp"

namespace zt_exchanges::binance {

zt_core::Result<MarketConnection> connect_market(const MarketSpec& market,
                                                 zt_core::domain::exchanges::config::RestConfigCachedWithAPI& config) {
  std::string client_id = config.client_id.value_or(to_string(market.api));
  auto url = base_url(market.api, config.environment, EndpointKind::Rest);
  if (!url) return zt_core::failed(url);
  // The key names the market, so markets that share a host (USD-M and COIN-M on the futures test host) never read
  // each other's list; spot and cross margin name the same API and share theirs on purpose.
  auto key = get_cache_key(market.api, config.environment, EndpointKind::Rest, "symbol_info");
  if (!key) return zt_core::failed(key);
  auto signer = std::make_shared<const HeadersBuilderBinance>(
      market.api, std::move(config.api_key), config.api_secret,
      config.recv_window.value_or(market.default_recv_window_ms));
  auto connection = common::connect({
      .client_id = client_id,
      .exchange = market.exchange,
      .error_hook = std::make_shared<error::ErrorHandlerBinance>(market.exchange),
      .signer = signer,
      .base_url = std::move(*url),
      .log_target = market.log_target,
      .pace = zt_core::client::rest::VenuePace{.line = market.line,
                                               .counted = {market.order_count.begin(), market.order_count.end()}},
  });
  return MarketConnection{std::move(connection), std::move(signer), std::move(client_id), std::move(*key)};
}

zt_core::Result<zt_core::client::Uri> batch_uri(std::string_view base_url,
                                                const common::binance_family::KeyHeadersBuilder& signer,
                                                common::SignedQuery query) {
  auto now = zt_core::utils::time::get_current_milliseconds();
  if (!now) return zt_core::failed(now);
  query.stamp(*now);
  return std::move(query).sign(base_url, signer.rkey());
}

}  // namespace zt_exchanges::binance

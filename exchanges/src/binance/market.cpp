// The connection every Binance market client signs its calls with.
#include "binance/market.hpp"

#include <algorithm>

#include "zt_core/text/debug.hpp"
#include "zt_core/utils/time.hpp"
#include "zt_exchanges/binance/error_handler.hpp"

namespace zt_exchanges::binance {

namespace {

// Enough of a URL or a parameter list to recognise the request by; the rest is counted, not written.
constexpr std::size_t kLoggedChars = 2048;

std::string bounded(std::string text) {
  if (text.size() <= kLoggedChars) return text;
  const std::size_t total = text.size();
  text.resize(kLoggedChars);
  text += "... (" + std::to_string(total) + " characters in all)";
  return text;
}

// The URL with the value of its "signature" parameter replaced: a signature is as good as the key for the
// request it signs, so it never reaches a log line.
std::string masked(std::string_view url) {
  std::string out{url};
  for (std::size_t at = out.find("signature="); at != std::string::npos; at = out.find("signature=", at)) {
    const bool parameter_start = at > 0 && (out[at - 1] == '?' || out[at - 1] == '&');
    at += 10;
    if (!parameter_start) continue;
    const std::size_t end = std::min(out.find('&', at), out.size());
    out.replace(at, end - at, "***");
  }
  return out;
}

}  // namespace

void log_signed_url(std::string_view target, std::string_view prefix, const zt_core::client::Uri& uri) {
  if (!zt_core::log::enabled(zt_core::log::Level::Debug, target)) return;
  std::string line{prefix};
  zt_core::text::debug_to(line, masked(uri.text()));
  zt_core::log::emit_message(zt_core::log::Level::Debug, target, bounded(std::move(line)));
}

void log_order_params(std::string_view target, zt_core::log::Level level, std::string_view prefix,
                      const common::Params& params) {
  if (!zt_core::log::enabled(level, target)) return;
  std::string line{prefix};
  zt_core::text::debug_to(line, params);
  zt_core::log::emit_message(level, target, bounded(std::move(line)));
}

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
      .error_hook = std::make_shared<error::ErrorHandlerBinance>(),
      .signer = signer,
      .base_url = std::move(*url),
      .log_target = market.log_target,
  });
  return MarketConnection{std::move(connection), std::move(signer), std::move(client_id), std::move(*key)};
}

zt_core::Result<zt_core::client::Uri> batch_uri(std::string_view base_url, const HeadersBuilderBinance& signer,
                                                common::SignedQuery query) {
  auto now = zt_core::utils::time::get_current_milliseconds();
  if (!now) return zt_core::failed(now);
  query.stamp(*now);
  return std::move(query).sign(base_url, signer.rkey());
}

}  // namespace zt_exchanges::binance

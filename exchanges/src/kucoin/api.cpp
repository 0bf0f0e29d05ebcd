// The KuCoin host table. Futures kinds are told apart only by name; every host lookup treats them alike.
#include "zt_exchanges/kucoin/api.hpp"

namespace zt_exchanges::kucoin {

std::string_view api_name_text(API api) noexcept {
  switch (api) {
    case API::InverseContract: return "inverse_contract";
    case API::LinearContract: return "linear_contract";
    case API::Spot: return "spot";
  }
  return "spot";
}

std::string_view debug_name(API api) noexcept {
  switch (api) {
    case API::InverseContract: return "InverseContract";
    case API::LinearContract: return "LinearContract";
    case API::Spot: return "Spot";
  }
  return "Spot";
}

std::string to_string(API api) { return "kucoin-" + std::string{api_name_text(api)}; }

std::string get_api_name(API api, EndpointKind kind) { return common::api_name(to_string(api), kind); }

std::string_view base_url(API api, Environment environment, EndpointKind kind) noexcept {
  const bool mainnet = environment == Environment::Mainnet;
  const std::string_view futures = mainnet ? kFuturesRestHost : kFuturesSandboxHost;
  if (api != API::Spot) return futures;
  switch (kind) {
    case EndpointKind::Rest: return mainnet ? kMainRestHost : kSandboxRestHost;
    case EndpointKind::WebsocketPublic: return mainnet ? kSpotPublicHost : kFuturesSandboxHost;
    case EndpointKind::WebsocketPrivate: return kFuturesRestHost;
  }
  return kMainRestHost;
}

std::string get_cache_key(API api, Environment environment, EndpointKind kind, std::string_view suffix) {
  std::string key{base_url(api, environment, kind)};
  key += '_';
  key += suffix;
  return key;
}

}  // namespace zt_exchanges::kucoin

// The GMEX host table: one API, the same cells on mainnet and testnet, nothing for Demo.
#include "zt_exchanges/gmex/api.hpp"

namespace zt_exchanges::gmex {

std::string to_string(API) { return "gmex-spot"; }

std::string get_api_name(API api, EndpointKind kind) { return common::api_name(to_string(api), kind); }

zt_core::Result<std::string> base_url(API, Environment environment, EndpointKind kind) {
  // A Demo account would need hosts of its own; sending its key to mainnet is never the answer.
  if (environment == Environment::Demo) return zt_core::fail("not yet implemented");
  std::string host{environment == Environment::Mainnet ? kMainnetHost : kTestnetHost};
  if (kind != EndpointKind::Rest) host += kStreamPath;
  return host;
}

zt_core::Result<std::string> get_cache_key(API api, Environment environment, EndpointKind kind,
                                           std::string_view suffix) {
  auto host = base_url(api, environment, kind);
  if (!host) return zt_core::failed(host);
  std::string key = get_api_name(api, kind);
  key += '_';
  key += *host;
  key += '_';
  key += suffix;
  return key;
}

}  // namespace zt_exchanges::gmex

// The Paradigm host table: one API, a production and a testnet venue, nothing for Demo.
#include "zt_exchanges/paradigm/api.hpp"

namespace zt_exchanges::paradigm {

std::string_view debug_name(API) noexcept { return "FutureSpreadDashboard"; }

std::string to_string(API) { return "paradigm-future_spread_dashboard"; }

std::string get_api_name(API api, EndpointKind kind) { return common::api_name(to_string(api), kind); }

zt_core::Result<std::string> base_url(API, Environment environment, EndpointKind kind) {
  if (environment == Environment::Demo) return zt_core::fail("Paradigm has no Demo environment");
  const bool mainnet = environment == Environment::Mainnet;
  if (kind == EndpointKind::Rest) return std::string{mainnet ? kMainnetRestHost : kTestnetRestHost};
  return std::string{mainnet ? kMainnetWsHost : kTestnetWsHost};
}

zt_core::Result<std::string> get_cache_key(API api, Environment environment, EndpointKind kind,
                                           std::string_view suffix) {
  auto key = base_url(api, environment, kind);
  if (!key) return key;
  *key += '_';
  *key += suffix;
  return key;
}

}  // namespace zt_exchanges::paradigm

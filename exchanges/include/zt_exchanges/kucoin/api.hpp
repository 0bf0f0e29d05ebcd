// The KuCoin markets with their hosts per environment and endpoint kind, their connection names and the cache key
// of a connector's instrument list. Spot and spot margin share the spot hosts, linear and inverse the futures
// hosts; Testnet and Demo both mean KuCoin's sandbox. Request URIs come from common::build_uri.
//
//   auto host = kucoin::base_url(API::Spot, Environment::Mainnet, EndpointKind::Rest);   // "api.kucoin.com"
//   auto key = kucoin::get_cache_key(API::Spot, env, EndpointKind::Rest, "symbol_info");  // host + "_symbol_info"
#pragma once

#include <chrono>
#include <cstdint>
#include <string>
#include <string_view>

#include "zt_core/client/rest/rate_limit.hpp"
#include "zt_exchanges/common/endpoint_kind.hpp"
#include "zt_core/domain/exchanges/entities/exchange.hpp"

namespace zt_exchanges::kucoin {

using zt_core::domain::exchanges::entities::Environment;

enum class API : std::uint8_t { InverseContract, LinearContract, Spot };

using zt_exchanges::common::EndpointKind;
using zt_exchanges::common::to_string;

// The host names of KuCoin; configuration values. A test or proxy redirects them with KESTRELIA_ENDPOINTS.
inline constexpr std::string_view kMainRestHost = "api.kucoin.com";
inline constexpr std::string_view kFuturesRestHost = "api-futures.kucoin.com";
inline constexpr std::string_view kSpotPublicHost = "openapi-v2.kucoin.com";
inline constexpr std::string_view kSandboxRestHost = "openapi-sandbox.kucoin.com";
inline constexpr std::string_view kFuturesSandboxHost = "api-sandbox-futures.kucoin.com";
// Connections to the stream's instance servers: "Connection Limit: 30 per minute" (KuCoin API, Websocket Rate
// Limit, Connection Times).
inline constexpr zt_core::client::rest::RateLimit kStreamConnections{30, std::chrono::minutes{1}};

// "inverse_contract", "linear_contract", "spot".
[[nodiscard]] std::string_view api_name_text(API api) noexcept;
// The value's name, "LinearContract".
[[nodiscard]] std::string_view debug_name(API api) noexcept;
// "kucoin-" + the API name: "kucoin-spot". The connectors' default client identifier.
[[nodiscard]] std::string to_string(API api);
// to_string(api) + "-" + the kind: "kucoin-linear_contract-websocket-private".
[[nodiscard]] std::string get_api_name(API api, EndpointKind kind);

// The bare host (no scheme, no path) of the API in the environment; total over its arguments.
[[nodiscard]] std::string_view base_url(API api, Environment environment, EndpointKind kind) noexcept;

// base_url + "_" + suffix: "api.kucoin.com_symbol_info".
[[nodiscard]] std::string get_cache_key(API api, Environment environment, EndpointKind kind, std::string_view suffix);

}  // namespace zt_exchanges::kucoin

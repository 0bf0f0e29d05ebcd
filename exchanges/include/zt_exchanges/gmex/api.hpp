// The GMEX API table: its one API (spot), the hosts per environment and endpoint kind, the connection name and
// the cache key of the market list. Request URIs come from common::build_uri.
//
//   auto host = gmex::base_url(API::Spot, Environment::Mainnet, EndpointKind::Rest);  // "api.gmex.io"
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "zt_exchanges/common/endpoint_kind.hpp"
#include "zt_core/domain/exchanges/entities/exchange.hpp"
#include "zt_core/error.hpp"

namespace zt_exchanges::gmex {

using zt_core::domain::exchanges::entities::Environment;

enum class API : std::uint8_t { Spot };

using zt_exchanges::common::EndpointKind;
using zt_exchanges::common::to_string;

// The host names of GMEX; configuration values. A test or proxy redirects them with KESTRELIA_ENDPOINTS.
inline constexpr std::string_view kMainnetHost = "api.gmex.io";
inline constexpr std::string_view kTestnetHost = "api-testnet.gmex.io";
// The path of both stream kinds after the host.
inline constexpr std::string_view kStreamPath = "/ws1";

// "gmex-spot": the default client identifier of GMEX clients.
[[nodiscard]] std::string to_string(API api);
// to_string(api) + "-" + the kind: "gmex-spot-rest".
[[nodiscard]] std::string get_api_name(API api, EndpointKind kind);

// The bare host (no scheme, no port), followed by "/ws1" for the stream kinds. GMEX has no Demo host: Demo is
// refused with "not yet implemented".
[[nodiscard]] zt_core::Result<std::string> base_url(API api, Environment environment, EndpointKind kind);

// get_api_name + "_" + base_url + "_" + suffix: "gmex-spot-rest_api.gmex.io_symbol_info". Fails where base_url
// fails.
[[nodiscard]] zt_core::Result<std::string> get_cache_key(API api, Environment environment, EndpointKind kind,
                                                         std::string_view suffix);

}  // namespace zt_exchanges::gmex

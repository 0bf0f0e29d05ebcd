// The BitMart API kinds with their hosts, the names connectors give themselves and the cache key of a market's
// instrument list. Spot answers on BitMart's cloud host, the futures (USDT- and coin-margined) on its V2 host.
//
//   auto base = bitmart::base_url(API::LinearContract, Environment::Mainnet, EndpointKind::Rest);
//   // "api-cloud-v2.bitmart.com"
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "zt_core/domain/exchanges/entities/exchange.hpp"
#include "zt_core/error.hpp"
#include "zt_exchanges/common/endpoint_kind.hpp"

namespace zt_exchanges::bitmart {

using zt_core::domain::exchanges::entities::Environment;
using zt_exchanges::common::EndpointKind;

// InverseContract is the coin-margined futures, LinearContract the USDT-margined futures.
enum class API : std::uint8_t { InverseContract, LinearContract, Spot };

// The host names of BitMart; configuration values. A test or proxy redirects them with KESTRELIA_ENDPOINTS.
inline constexpr std::string_view kSpotRestHost = "api-cloud.bitmart.com";
inline constexpr std::string_view kFuturesRestHost = "api-cloud-v2.bitmart.com";
inline constexpr std::string_view kFuturesStreamHost = "openapi-ws-v2.bitmart.com";
inline constexpr std::string_view kSpotStreamHost = "ws-manager-compress.bitmart.com";

// BitMart has no test network: its one host would trade a Testnet run with real funds.
inline constexpr std::string_view kTestnetRefused =
    "not implemented: Testnet environment is not supported on BitMart";
inline constexpr std::string_view kDemoRefused = "not implemented: Demo environment is not supported on BitMart";

// "bitmart-" + the API name: "bitmart-linear_contract". The REST connectors' default client identifier.
[[nodiscard]] std::string to_string(API api);
// The value's name, "LinearContract".
[[nodiscard]] std::string_view debug_name(API api) noexcept;

// The base URL without scheme: the kind's REST host (spot: the cloud host, futures: the V2 host), or its stream
// host with "/api?protocol=1.1" (public) or "/user?protocol=1.1" (private). Testnet and Demo are refused
// (kTestnetRefused, kDemoRefused).
[[nodiscard]] zt_core::Result<std::string> base_url(API api, Environment environment, EndpointKind kind);

// base_url + "_" + suffix + "_" + the API name: "api-cloud-v2.bitmart.com_symbol_info_linear_contract". Each
// market keeps its own entry, so a spot list never reads as a futures list, nor one futures market's as the
// other's. Fails where base_url fails.
[[nodiscard]] zt_core::Result<std::string> get_cache_key(API api, Environment environment, EndpointKind kind,
                                                         std::string_view suffix);

}  // namespace zt_exchanges::bitmart

// The OKX market families with their hosts per environment and endpoint kind, the cache key of a market's
// instrument list, the simulated-trading header value and the client order id rule. Request URIs come from
// common::build_uri (through the route table).
//
//   auto base = okx::base_url(Environment::Mainnet, EndpointKind::Rest);   // "aws.okx.com"
//   auto key = okx::get_cache_key(Exchange::OkxLinear, Environment::Demo);  // "www.okx.com_symbol_info_okx_linear"
#pragma once

#include <chrono>
#include <cstdint>
#include <string>
#include <string_view>

#include "zt_core/client/rest/rate_limit.hpp"
#include "zt_exchanges/common/endpoint_kind.hpp"
#include "zt_core/domain/exchanges/entities/exchange.hpp"
#include "zt_core/error.hpp"

namespace zt_exchanges::okx {

using zt_core::domain::exchanges::entities::Environment;
using zt_core::domain::exchanges::entities::Exchange;

enum class API : std::uint8_t { InverseContract, LinearContract, Spot, Option };

using zt_exchanges::common::EndpointKind;
using zt_exchanges::common::to_string;

// The host names of OKX; configuration values. A test or proxy redirects them with KESTRELIA_ENDPOINTS.
inline constexpr std::string_view kRegionalRestHost = "aws.okx.com";
inline constexpr std::string_view kMainRestHost = "www.okx.com";
inline constexpr std::string_view kRegionalStreamHost = "wsaws.okx.com";
inline constexpr std::string_view kDemoStreamHost = "wspap.okx.com";
// Connections to a stream host from one address: "Connection limit: 3 requests per second (based on IP)" (OKX v5,
// Overview, WebSocket, Connect).
inline constexpr zt_core::client::rest::RateLimit kStreamConnections{3, std::chrono::seconds{1}};

// "not implemented: Testnet is not supported on OKX"
inline constexpr std::string_view kTestnetRefused = "not implemented: Testnet is not supported on OKX";

// "okx-" + the API name text: "okx-linear_contract". The connectors' default client identifier.
[[nodiscard]] std::string to_string(API api);
// The value's name, "LinearContract".
[[nodiscard]] std::string_view debug_name(API api) noexcept;
// to_string(api) + "-" + the endpoint kind: "okx-inverse_contract-websocket-private".
[[nodiscard]] std::string get_api_name(API api, EndpointKind kind);

// The endpoint without scheme, the same for every family: the regional REST host on Mainnet, the main REST host
// on Demo (and Testnet, which only the signer refuses); a stream host with its port and path. Testnet is refused
// for the stream kinds.
[[nodiscard]] zt_core::Result<std::string> base_url(Environment environment, EndpointKind kind);

// The key of `market`'s instrument list in the shared cache: the REST endpoint of the environment,
// "_symbol_info" and the market's text ("www.okx.com_symbol_info_okx_linear"). The market is named because every
// OKX family shares one host, and a spot list must never answer for the swaps.
[[nodiscard]] zt_core::Result<std::string> get_cache_key(Exchange market, Environment environment);

// The "x-simulated-trading" value: "0" on Mainnet, "1" on Demo; Testnet is refused.
[[nodiscard]] zt_core::Result<std::string_view> env_to_header_value(Environment environment);

}  // namespace zt_exchanges::okx

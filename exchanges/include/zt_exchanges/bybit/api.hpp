// The Bybit API kinds with their hosts per environment and endpoint kind, the cache key of a connector's
// instrument list. Request URIs come from common::build_uri.
//
//   auto base = bybit::base_url(API::LinearV5, Environment::Mainnet, EndpointKind::Rest);  // "api.bybit.com"
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "zt_exchanges/common/endpoint_kind.hpp"
#include "zt_core/domain/exchanges/entities/exchange.hpp"
#include "zt_core/error.hpp"

namespace zt_exchanges::bybit {

using zt_core::domain::exchanges::entities::Environment;

// The API generations and product lines of Bybit. The REST connectors use SpotV5, LinearV5, InverseV5,
// OptionV5 and V3 (copy trading); the older kinds are known to the host table and the signer only.
enum class API : std::uint8_t {
  AccountAsset,
  InverseContract,
  LinearContract,
  Spot,
  V3,
  LinearCopyTrade,
  V5,
  SpotV5,
  LinearV5,
  InverseV5,
  OptionV5,
};

using zt_exchanges::common::EndpointKind;
using zt_exchanges::common::to_string;

// The host names of Bybit; configuration values. A test or proxy redirects them with KESTRELIA_ENDPOINTS.
inline constexpr std::string_view kMainnetRestHost = "api.bybit.com";
inline constexpr std::string_view kTestnetRestHost = "api-testnet.bybit.com";
inline constexpr std::string_view kMainnetStreamHost = "stream.bybit.com";
inline constexpr std::string_view kTestnetStreamHost = "stream-testnet.bybit.com";

// "bybit-" + the API name text: "bybit-linear_v5". The connectors' default client identifier.
[[nodiscard]] std::string to_string(API api);
// The value's name, "LinearV5".
[[nodiscard]] std::string_view debug_name(API api) noexcept;
// The API name text alone, "linear_v5".
[[nodiscard]] std::string_view api_name_text(API api) noexcept;

// to_string(api) + "-" + the endpoint kind: "bybit-spot_v5-rest", "bybit-linear_v5-websocket-private".
[[nodiscard]] std::string get_api_name(API api, EndpointKind kind);

// The configured base URL, without scheme: the REST host, or the stream host followed by the stream's path.
// Refused for Demo ("not implemented: Demo environment is not supported on Bybit") and for the kinds an API
// does not offer ("not yet implemented").
[[nodiscard]] zt_core::Result<std::string> base_url(API api, Environment environment, EndpointKind kind);

// The URL a stream connects to: the base URL with its scheme (wss, or https for REST), passed through
// zt_core::client::endpoint() so that KESTRELIA_ENDPOINTS can redirect it. Fails where base_url fails.
[[nodiscard]] zt_core::Result<std::string> connect_url(API api, Environment environment, EndpointKind kind);

// get_api_name + "_" + base_url + "_" + suffix: "bybit-spot_v5-rest_api.bybit.com_symbol_info". The two
// environments never share a key. Fails where base_url fails.
[[nodiscard]] zt_core::Result<std::string> get_cache_key(API api, Environment environment, EndpointKind kind,
                                                         std::string_view suffix);

}  // namespace zt_exchanges::bybit

// The Gate.io APIs with their hosts per environment and endpoint kind, the names connectors give themselves and
// the instrument-cache key of a host. Every Gate.io market (futures, options, spot, spot margin) and its private
// streams take their URLs from here.
//
//   auto base = gateio::base_url(API::LinearContract, Environment::Mainnet, EndpointKind::Rest);  // "fx-api.gateio.ws"
//   auto key = gateio::get_cache_key(API::LinearContract, Environment::Mainnet, EndpointKind::Rest, "symbol_info");
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "zt_exchanges/common/endpoint_kind.hpp"
#include "zt_core/domain/exchanges/entities/exchange.hpp"
#include "zt_core/error.hpp"

namespace zt_exchanges::gateio {

using zt_core::domain::exchanges::entities::Environment;

// The spot-margin connectors use Spot.
enum class API : std::uint8_t { InverseContract, LinearContract, Spot, Option };

using zt_exchanges::common::EndpointKind;
using zt_exchanges::common::to_string;

// The hosts of Gate.io; configuration values. A test or proxy redirects them with KESTRELIA_ENDPOINTS.
inline constexpr std::string_view kSpotHost = "api.gateio.ws";
inline constexpr std::string_view kFuturesRestHost = "fx-api.gateio.ws";
// One test host serves the REST calls of every API, spot included.
inline constexpr std::string_view kTestnetRestHost = "fx-api-testnet.gateio.ws";
inline constexpr std::string_view kFuturesStreamHost = "fx-ws.gateio.ws";
inline constexpr std::string_view kFuturesTestnetStreamHost = "fx-ws-testnet.gateio.ws";
inline constexpr std::string_view kOptionsStreamHost = "op-ws.gateio.live";
inline constexpr std::string_view kOptionsTestnetStreamHost = "op-ws-testnet.gateio.live";

inline constexpr std::string_view kDemoRefused = "not implemented: Demo environment is not supported on GateIO";
inline constexpr std::string_view kSpotTestnetStreamRefused =
    "not implemented: Spot websocket testnet environment is not supported on GateIO";

// "inverse_contract", "linear_contract", "spot", "option".
[[nodiscard]] std::string_view api_name_text(API api) noexcept;
// The value's name, "LinearContract".
[[nodiscard]] std::string_view debug_name(API api) noexcept;
// "gateio-" + the API name: "gateio-linear_contract", the REST connectors' default client identifier.
[[nodiscard]] std::string to_string(API api);
// to_string(api) + "-" + the kind: "gateio-linear_contract-websocket-private".
[[nodiscard]] std::string get_api_name(API api, EndpointKind kind);

// The base URL without scheme: the REST host, or the stream host with its path (both stream kinds alike).
// Demo is refused for every API, and the spot stream on Testnet, with the texts above.
[[nodiscard]] zt_core::Result<std::string> base_url(API api, Environment environment, EndpointKind kind);

// base_url + "_" + suffix. APIs on one host share the key, so a connector that caches its own list qualifies it
// with its market (common::market_cache_key).
[[nodiscard]] zt_core::Result<std::string> get_cache_key(API api, Environment environment, EndpointKind kind,
                                                         std::string_view suffix);

}  // namespace zt_exchanges::gateio

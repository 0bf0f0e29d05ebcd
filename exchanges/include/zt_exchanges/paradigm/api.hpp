// The Paradigm API table: its one API (the future-spread dashboard), the hosts per environment and endpoint kind,
// the connection names and the cache key of the strategy catalogue. Request URIs come from the route table of
// the REST client.
//
//   auto host = paradigm::base_url(API::FutureSpreadDashboard, Environment::Mainnet, EndpointKind::Rest);
//   auto key = paradigm::get_cache_key(API::FutureSpreadDashboard, env, EndpointKind::Rest, "strategies");
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "zt_core/domain/exchanges/entities/exchange.hpp"
#include "zt_core/error.hpp"
#include "zt_exchanges/common/endpoint_kind.hpp"

namespace zt_exchanges::paradigm {

using zt_core::domain::exchanges::entities::Environment;

enum class API : std::uint8_t { FutureSpreadDashboard };

using zt_exchanges::common::EndpointKind;
using zt_exchanges::common::to_string;

// The host names of Paradigm's future-spread dashboard; configuration values. A test or proxy redirects them
// with KESTRELIA_ENDPOINTS.
inline constexpr std::string_view kMainnetRestHost = "api.fs.prod.paradigm.trade";
inline constexpr std::string_view kTestnetRestHost = "api.fs.testnet.paradigm.trade";
inline constexpr std::string_view kMainnetWsHost = "ws.api.fs.prod.paradigm.trade";
inline constexpr std::string_view kTestnetWsHost = "ws.api.fs.testnet.paradigm.trade";

// "FutureSpreadDashboard".
[[nodiscard]] std::string_view debug_name(API api) noexcept;
// "paradigm-future_spread_dashboard": the REST client's default client identifier.
[[nodiscard]] std::string to_string(API api);
// to_string(api) + "-" + the kind: "paradigm-future_spread_dashboard-websocket-private".
[[nodiscard]] std::string get_api_name(API api, EndpointKind kind);

// The bare host (no scheme, no port, no path); both websocket kinds share one. Paradigm has no Demo venue:
// Demo is refused, so a Demo key is never sent to production.
[[nodiscard]] zt_core::Result<std::string> base_url(API api, Environment environment, EndpointKind kind);

// base_url + "_" + suffix: "api.fs.prod.paradigm.trade_strategies". Fails where base_url fails.
[[nodiscard]] zt_core::Result<std::string> get_cache_key(API api, Environment environment, EndpointKind kind,
                                                         std::string_view suffix);

}  // namespace zt_exchanges::paradigm

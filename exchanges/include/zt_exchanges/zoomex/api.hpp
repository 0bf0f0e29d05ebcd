// The Zoomex markets with their hosts per environment and endpoint kind, the cache key of the linear instrument
// list and the plain (unsigned) request URI. Signed URIs come from zoomex::QuerySigner.
//
//   auto base = zoomex::base_url(API::LinearContract, Environment::Mainnet, EndpointKind::Rest);
//   auto key = zoomex::get_cache_key(API::LinearContract, Environment::Testnet, EndpointKind::Rest, "symbol_info");
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "zt_core/client/uri.hpp"
#include "zt_core/domain/exchanges/entities/exchange.hpp"
#include "zt_core/error.hpp"
#include "zt_exchanges/common/endpoint_kind.hpp"
#include "zt_exchanges/common/query.hpp"

namespace zt_exchanges::zoomex {

using zt_core::domain::exchanges::entities::Environment;
using zt_exchanges::common::EndpointKind;

enum class API : std::uint8_t { InverseContract, LinearContract };

// The host names of Zoomex; configuration values. A test or proxy redirects them with KESTRELIA_ENDPOINTS.
inline constexpr std::string_view kMainnetRestHost = "openapi.zoomex.com";
inline constexpr std::string_view kTestnetRestHost = "openapi-testnet.zoomex.com";
inline constexpr std::string_view kMainnetStreamHost = "stream.zoomex.com";
inline constexpr std::string_view kTestnetStreamHost = "stream-testnet.zoomex.com";

// "zoomex-" + the API name: "zoomex-linear_contract". The clients' default client identifier.
[[nodiscard]] std::string to_string(API api);
// The value's name, "LinearContract".
[[nodiscard]] std::string_view debug_name(API api) noexcept;

// The base URL without scheme: the REST host (the same for both markets), or the stream host followed by the
// market's stream path. Refused for Demo ("not implemented: Demo environment is not supported on Zoomex").
[[nodiscard]] zt_core::Result<std::string> base_url(API api, Environment environment, EndpointKind kind);

// base_url + "_" + suffix: "openapi.zoomex.com_symbol_info". Fails where base_url fails.
[[nodiscard]] zt_core::Result<std::string> get_cache_key(API api, Environment environment, EndpointKind kind,
                                                         std::string_view suffix);

// The unsigned URI of `path` on `base_url`, the parameters in key order (refused where a value would change how
// the query splits).
[[nodiscard]] zt_core::Result<zt_core::client::Uri> build_uri(std::string_view base_url, std::string_view path,
                                                              const std::optional<common::Params>& params);

}  // namespace zt_exchanges::zoomex

// The BitMart API kinds with their hosts, the names connectors give themselves, the cache key of a market's
// instrument list, and the signed query of BitMart's Binance-scheme futures routes.
//
//   auto base = bitmart::base_url(API::LinearContract, Environment::Mainnet, EndpointKind::Rest);
//   common::Params params{{"symbol", "BTCUSDT"}};
//   auto uri = bitmart::build_uri(*base, "/fapi/v2/positionRisk", params, rkey, true, true);
//   // https://api-cloud-v2.bitmart.com/fapi/v2/positionRisk?symbol=BTCUSDT&timestamp=…&signature=<hex>
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "zt_core/client/uri.hpp"
#include "zt_core/crypto/mac.hpp"
#include "zt_core/domain/exchanges/entities/exchange.hpp"
#include "zt_core/error.hpp"
#include "zt_exchanges/common/endpoint_kind.hpp"
#include "zt_exchanges/common/query.hpp"

namespace zt_exchanges::bitmart {

using zt_core::domain::exchanges::entities::Environment;
using zt_exchanges::common::EndpointKind;

// InverseContract is the coin-margined futures, LinearContract the USDT-margined futures.
enum class API : std::uint8_t { InverseContract, LinearContract, Spot };

// The host names of BitMart; configuration values. A test or proxy redirects them with KESTRELIA_ENDPOINTS.
inline constexpr std::string_view kRestHost = "api-cloud-v2.bitmart.com";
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

// The base URL without scheme: the REST host for every kind, or the stream host of the kind with
// "/api?protocol=1.1" (public) or "/user?protocol=1.1" (private). Testnet and Demo are refused (kTestnetRefused,
// kDemoRefused).
[[nodiscard]] zt_core::Result<std::string> base_url(API api, Environment environment, EndpointKind kind);

// base_url + "_" + suffix + "_" + the API name: "api-cloud-v2.bitmart.com_symbol_info_linear_contract". Every
// market lists its instruments on the one REST host; each keeps its own entry, so a spot list never reads as a
// futures list. Fails where base_url fails.
[[nodiscard]] zt_core::Result<std::string> get_cache_key(API api, Environment environment, EndpointKind kind,
                                                         std::string_view suffix);

// The BitMart request URI on `base_url`: with `timestamp`, "timestamp" = the current Unix milliseconds is set in
// `params` (replacing any entry); then every parameter in key order; with `sign`, "signature" = hex
// HMAC-SHA256 under `key` over that query text closes it. A value that would change how the query splits is
// refused (common::build_keyed_uri).
[[nodiscard]] zt_core::Result<zt_core::client::Uri> build_uri(std::string_view base_url, std::string_view path,
                                                              common::Params& params, const zt_core::crypto::Mac& key,
                                                              bool sign, bool timestamp);

}  // namespace zt_exchanges::bitmart

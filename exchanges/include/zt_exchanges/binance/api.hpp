// The Binance markets with their hosts per environment and endpoint kind, the names connectors give themselves,
// the cache key of a market's instrument list, and the signed query every Binance REST request carries.
//
//   auto base = binance::base_url(API::LinearContract, Environment::Mainnet, EndpointKind::Rest);
//   // "fapi.binance.com"
//   common::Params params{{"symbol", "BTCUSDT"}};
//   auto uri = binance::build_uri(*base, "/fapi/v2/positionRisk", params, rkey, true, true);
//   // https://fapi.binance.com/fapi/v2/positionRisk?symbol=BTCUSDT&timestamp=…&signature=<hex>
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "zt_exchanges/common/endpoint_kind.hpp"
#include "zt_core/client/uri.hpp"
#include "zt_core/crypto/mac.hpp"
#include "zt_core/domain/exchanges/entities/exchange.hpp"
#include "zt_core/error.hpp"
#include "zt_exchanges/common/query.hpp"

namespace zt_exchanges::binance {

using zt_core::domain::exchanges::entities::Environment;

// InverseContract is COIN-M futures, LinearContract USD-M futures. Spot also serves the cross-margin connector.
enum class API : std::uint8_t { InverseContract, LinearContract, Spot, Option };

using zt_exchanges::common::EndpointKind;
using zt_exchanges::common::to_string;

// The host names of Binance; configuration values. A test or proxy redirects them with KESTRELIA_ENDPOINTS.
inline constexpr std::string_view kCoinmRestHost = "dapi.binance.com";
inline constexpr std::string_view kCoinmStreamHost = "dstream.binance.com";
inline constexpr std::string_view kUsdmRestHost = "fapi.binance.com";
inline constexpr std::string_view kUsdmStreamHost = "fstream.binance.com";
// One REST host serves the USD-M and the COIN-M test network.
inline constexpr std::string_view kFuturesTestnetRestHost = "testnet.binancefuture.com";
inline constexpr std::string_view kCoinmTestnetStreamHost = "dstream.binancefuture.com";
inline constexpr std::string_view kUsdmTestnetStreamHost = "stream.binancefuture.com";
inline constexpr std::string_view kSpotRestHost = "api.binance.com";
inline constexpr std::string_view kSpotStreamHost = "stream.binance.com";
inline constexpr std::string_view kSpotTestnetHost = "testnet.binance.vision";
inline constexpr std::string_view kOptionRestHost = "eapi.binance.com";
inline constexpr std::string_view kOptionStreamHost = "nbstream.binance.com";

// The message of every request for the Demo environment.
inline constexpr std::string_view kDemoRefused = "not implemented: Demo environment is not supported on Binance";

// "binance-" + the API name: "binance-linear_contract". The REST connectors' default client identifier.
[[nodiscard]] std::string to_string(API api);
// The value's name, "LinearContract".
[[nodiscard]] std::string_view debug_name(API api) noexcept;
// "inverse_contract", "linear_contract", "spot", "option".
[[nodiscard]] std::string_view api_name_text(API api) noexcept;

// to_string(api) + "-" + the kind: "binance-linear_contract-websocket-private". The stream clients' default
// identifier and the name of the listen-key REST client.
[[nodiscard]] std::string get_api_name(API api, EndpointKind kind);

// The base URL without scheme: the REST host, or the stream host with its port and path. Both stream kinds
// give the same text. Options have no test hosts: Testnet gives the main-network ones. Demo is refused with
// kDemoRefused.
[[nodiscard]] zt_core::Result<std::string> base_url(API api, Environment environment, EndpointKind kind);

// The base URL with its scheme (https for REST, wss for streams), passed through zt_core::client::endpoint()
// so that KESTRELIA_ENDPOINTS can redirect it. Fails where base_url fails.
[[nodiscard]] zt_core::Result<std::string> connect_url(API api, Environment environment, EndpointKind kind);

// get_api_name + "_" + base_url + "_" + suffix: "binance-linear_contract-rest_fapi.binance.com_symbol_info".
// The market's name keeps apart the USD-M and COIN-M lists of the shared futures test host; the spot and
// cross-margin connectors (both Spot) share one list. Fails where base_url fails.
[[nodiscard]] zt_core::Result<std::string> get_cache_key(API api, Environment environment, EndpointKind kind,
                                                         std::string_view suffix);

// The Binance request URI on `base_url`: with `timestamp`, "timestamp" = the current Unix milliseconds is set in
// `params` (replacing any entry); then every parameter in key order; with `sign`, "signature" = hex
// HMAC-SHA256 under `key` over that query text closes it. Values go unencoded, so one that would change how
// the query splits is refused, as is a clock before 1970. MEXC signs the same way.
[[nodiscard]] zt_core::Result<zt_core::client::Uri> build_uri(std::string_view base_url, std::string_view path,
                                                              common::Params& params, const zt_core::crypto::Mac& key,
                                                              bool sign, bool timestamp);
// The same at a given clock reading (Unix milliseconds).
[[nodiscard]] zt_core::Result<zt_core::client::Uri> build_uri_at(std::string_view base_url, std::string_view path,
                                                                 common::Params& params,
                                                                 const zt_core::crypto::Mac& key, bool sign,
                                                                 std::optional<std::uint64_t> timestamp_ms);

}  // namespace zt_exchanges::binance

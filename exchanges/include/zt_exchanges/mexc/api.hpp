// The MEXC API kinds with their hosts, the names connectors give themselves, the cache key of a market's
// instrument list, and the signed query of MEXC's Binance-scheme spot routes (the futures sign in headers,
// HeadersBuilderMexcFutures).
//
//   auto base = mexc::base_url(API::Spot, Environment::Mainnet, EndpointKind::Rest);  // "api.mexc.com"
//   common::Params params{{"symbol", "MXUSDT"}};
//   auto uri = mexc::build_uri(*base, "/api/v3/openOrders", params, rkey, true, true);
//   // https://api.mexc.com/api/v3/openOrders?symbol=MXUSDT&timestamp=…&signature=<hex>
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

namespace zt_exchanges::mexc {

using zt_core::domain::exchanges::entities::Environment;
using zt_exchanges::common::EndpointKind;

// InverseContract is the coin-margined futures, LinearContract the USDT-margined futures.
enum class API : std::uint8_t { InverseContract, LinearContract, Spot };

// The host names of MEXC; configuration values. A test or proxy redirects them with KESTRELIA_ENDPOINTS.
inline constexpr std::string_view kFuturesHost = "contract.mexc.com";
inline constexpr std::string_view kSpotRestHost = "api.mexc.com";
inline constexpr std::string_view kSpotStreamHost = "wbs.mexc.com";

// MEXC has no test network: its hosts would trade a Testnet run with real funds.
inline constexpr std::string_view kTestnetRefused = "not implemented: Testnet environment is not supported on MEXC";
inline constexpr std::string_view kDemoRefused = "not implemented: Demo environment is not supported on MEXC";

// "mexc-" + the API name: "mexc-linear_contract". The REST connectors' default client identifier.
[[nodiscard]] std::string to_string(API api);
// The value's name, "LinearContract".
[[nodiscard]] std::string_view debug_name(API api) noexcept;

// The base URL without scheme: the REST host, or for both stream kinds the stream host and "/ws" (the futures
// streams on the futures host). Testnet and Demo are refused (kTestnetRefused, kDemoRefused).
[[nodiscard]] zt_core::Result<std::string> base_url(API api, Environment environment, EndpointKind kind);

// base_url + "_" + suffix, and for the futures "_" + the API name: "contract.mexc.com_symbol_info_linear_contract"
// (both futures markets list their contracts on one host; each keeps its own entry), "api.mexc.com_symbol_info".
// Fails where base_url fails.
[[nodiscard]] zt_core::Result<std::string> get_cache_key(API api, Environment environment, EndpointKind kind,
                                                         std::string_view suffix);

// The MEXC request URI on `base_url`: with `timestamp`, "timestamp" = the current Unix milliseconds is set in
// `params` (replacing any entry); then every parameter in key order; with `sign`, "signature" = hex
// HMAC-SHA256 under `key` over that query text closes it. A value that would change how the query splits is
// refused (common::build_keyed_uri).
[[nodiscard]] zt_core::Result<zt_core::client::Uri> build_uri(std::string_view base_url, std::string_view path,
                                                              common::Params& params, const zt_core::crypto::Mac& key,
                                                              bool sign, bool timestamp);

}  // namespace zt_exchanges::mexc

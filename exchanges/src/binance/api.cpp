// The Binance host table and the signed query.
#include "zt_exchanges/binance/api.hpp"

#include <array>

#include "zt_core/client/endpoint.hpp"

namespace zt_exchanges::binance {

namespace {

struct ApiRow {
  std::string_view debug;
  std::string_view name;
  std::string_view rest;
  std::string_view stream;  // host, port and path of both stream kinds
  std::string_view testnet_rest;
  std::string_view testnet_stream;
};

constexpr std::array<ApiRow, 4> kApis{{
    {"InverseContract", "inverse_contract", kCoinmRestHost, "dstream.binance.com/ws", kFuturesTestnetRestHost,
     "dstream.binancefuture.com/ws"},
    {"LinearContract", "linear_contract", kUsdmRestHost, "fstream.binance.com/ws", kFuturesTestnetRestHost,
     "stream.binancefuture.com/ws"},
    // The main-network spot stream is the one entry with a port.
    {"Spot", "spot", kSpotRestHost, "stream.binance.com:443/ws", kSpotTestnetHost, "testnet.binance.vision/ws"},
    {"Option", "option", kOptionRestHost, "nbstream.binance.com/eoptions/ws", kOptionRestHost,
     "nbstream.binance.com/eoptions/ws"},
}};

const ApiRow& row(API api) noexcept { return kApis[static_cast<std::size_t>(api)]; }

}  // namespace

std::string to_string(API api) { return "binance-" + std::string{row(api).name}; }
std::string_view debug_name(API api) noexcept { return row(api).debug; }
std::string_view api_name_text(API api) noexcept { return row(api).name; }

std::string get_api_name(API api, EndpointKind kind) { return common::api_name(to_string(api), kind); }

zt_core::Result<std::string> base_url(API api, Environment environment, EndpointKind kind) {
  // A Demo account trades on hosts no connector is built for; refusing beats sending demo keys to mainnet.
  if (environment == Environment::Demo) return zt_core::fail(std::string{kDemoRefused});
  const ApiRow& r = row(api);
  const bool testnet = environment == Environment::Testnet;
  if (kind == EndpointKind::Rest) return std::string{testnet ? r.testnet_rest : r.rest};
  return std::string{testnet ? r.testnet_stream : r.stream};
}

zt_core::Result<std::string> connect_url(API api, Environment environment, EndpointKind kind) {
  auto base = base_url(api, environment, kind);
  if (!base) return base;
  const std::string_view scheme = kind == EndpointKind::Rest ? "https://" : "wss://";
  return zt_core::client::endpoint(std::string{scheme} + *base);
}

zt_core::Result<std::string> get_cache_key(API api, Environment environment, EndpointKind kind,
                                           std::string_view suffix) {
  auto base = base_url(api, environment, kind);
  if (!base) return base;
  std::string key = get_api_name(api, kind);
  key += '_';
  key += *base;
  key += '_';
  key += suffix;
  return key;
}

zt_core::Result<zt_core::client::Uri> build_uri_at(std::string_view base_url, std::string_view path,
                                                   common::Params& params, const zt_core::crypto::Mac& key, bool sign,
                                                   std::optional<std::uint64_t> timestamp_ms) {
  return common::build_keyed_uri(base_url, path, params, sign ? &key : nullptr, timestamp_ms);
}

zt_core::Result<zt_core::client::Uri> build_uri(std::string_view base_url, std::string_view path,
                                                common::Params& params, const zt_core::crypto::Mac& key, bool sign,
                                                bool timestamp) {
  return common::build_keyed_uri_now(base_url, path, params, sign ? &key : nullptr, timestamp);
}

}  // namespace zt_exchanges::binance

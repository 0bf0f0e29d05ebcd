// The MEXC host table and the signed query.
#include "zt_exchanges/mexc/api.hpp"

#include <array>

namespace zt_exchanges::mexc {

namespace {

struct ApiRow {
  std::string_view debug;
  std::string_view name;
  std::string_view rest;
  std::string_view stream;  // both stream kinds
};

constexpr std::array<ApiRow, 3> kApis{{
    {"InverseContract", "inverse_contract", kFuturesHost, "contract.mexc.com/ws"},
    {"LinearContract", "linear_contract", kFuturesHost, "contract.mexc.com/ws"},
    {"Spot", "spot", kSpotRestHost, "wbs.mexc.com/ws"},
}};

const ApiRow& row(API api) noexcept { return kApis[static_cast<std::size_t>(api)]; }

}  // namespace

std::string to_string(API api) { return "mexc-" + std::string{row(api).name}; }
std::string_view debug_name(API api) noexcept { return row(api).debug; }

zt_core::Result<std::string> base_url(API api, Environment environment, EndpointKind kind) {
  if (environment == Environment::Testnet) return zt_core::fail(std::string{kTestnetRefused});
  if (environment == Environment::Demo) return zt_core::fail(std::string{kDemoRefused});
  return std::string{kind == EndpointKind::Rest ? row(api).rest : row(api).stream};
}

zt_core::Result<std::string> get_cache_key(API api, Environment environment, EndpointKind kind,
                                           std::string_view suffix) {
  auto base = base_url(api, environment, kind);
  if (!base) return base;
  std::string key = *base + "_" + std::string{suffix};
  // The futures markets share one host: each keeps its own entry. Spot has its host to itself.
  if (api != API::Spot) key += "_" + std::string{row(api).name};
  return key;
}

zt_core::Result<zt_core::client::Uri> build_uri(std::string_view base_url, std::string_view path,
                                                common::Params& params, const zt_core::crypto::Mac& key, bool sign,
                                                bool timestamp) {
  return common::build_keyed_uri_now(base_url, path, params, sign ? &key : nullptr, timestamp);
}

}  // namespace zt_exchanges::mexc

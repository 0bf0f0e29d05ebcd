// The Zoomex host table: one REST host per environment for both markets, stream paths per market.
#include "zt_exchanges/zoomex/api.hpp"

namespace zt_exchanges::zoomex {

namespace {

constexpr std::string_view kDemoRefused = "not implemented: Demo environment is not supported on Zoomex";

struct ApiRow {
  std::string_view debug;
  std::string_view name;
  std::string_view public_path;
  std::string_view private_path;
};

// In the order of API. The inverse market has one stream path for public and private data.
constexpr ApiRow kApis[] = {
    {"InverseContract", "inverse_contract", "/inverse", "/inverse"},
    {"LinearContract", "linear_contract", "/usdt_public", "/usdt_private"},
};

const ApiRow& row(API api) noexcept { return kApis[static_cast<std::size_t>(api)]; }

}  // namespace

std::string to_string(API api) { return "zoomex-" + std::string{row(api).name}; }
std::string_view debug_name(API api) noexcept { return row(api).debug; }

zt_core::Result<std::string> base_url(API api, Environment environment, EndpointKind kind) {
  // Zoomex has no demo trading hosts; refusing beats sending demo keys to mainnet.
  if (environment != Environment::Mainnet && environment != Environment::Testnet)
    return zt_core::fail(std::string{kDemoRefused});
  const bool mainnet = environment == Environment::Mainnet;
  const std::string stream{mainnet ? kMainnetStreamHost : kTestnetStreamHost};
  switch (kind) {
    case EndpointKind::Rest: return std::string{mainnet ? kMainnetRestHost : kTestnetRestHost};
    case EndpointKind::WebsocketPublic: return stream + std::string{row(api).public_path};
    case EndpointKind::WebsocketPrivate: return stream + std::string{row(api).private_path};
  }
  return zt_core::fail(std::string{kDemoRefused});
}

zt_core::Result<std::string> get_cache_key(API api, Environment environment, EndpointKind kind,
                                           std::string_view suffix) {
  auto base = base_url(api, environment, kind);
  if (!base) return base;
  *base += '_';
  *base += suffix;
  return base;
}

zt_core::Result<zt_core::client::Uri> build_uri(std::string_view base_url, std::string_view path,
                                                const std::optional<common::Params>& params) {
  return common::build_uri(base_url, path, params);
}

}  // namespace zt_exchanges::zoomex

// The OKX host table: every market family shares the hosts of its environment.
#include "zt_exchanges/okx/api.hpp"

#include <array>

#include "zt_exchanges/common/symbol_cache.hpp"

namespace zt_exchanges::okx {

namespace {

struct ApiRow {
  std::string_view debug;
  std::string_view name;
};

constexpr std::array<ApiRow, 4> kApis{{
    {"InverseContract", "inverse_contract"},
    {"LinearContract", "linear_contract"},
    {"Spot", "spot"},
    {"Option", "option"},
}};

const ApiRow& row(API api) noexcept { return kApis[static_cast<std::size_t>(api)]; }

constexpr std::string_view kPublicPath = ":8443/ws/v5/public";
constexpr std::string_view kPrivatePath = ":8443/ws/v5/private";
// Demo streams are reached through OKX's demo broker.
constexpr std::string_view kDemoQuery = "?brokerId=9999";

}  // namespace

std::string to_string(API api) { return "okx-" + std::string{row(api).name}; }
std::string_view debug_name(API api) noexcept { return row(api).debug; }

std::string get_api_name(API api, EndpointKind kind) { return common::api_name(to_string(api), kind); }

zt_core::Result<std::string> base_url(Environment environment, EndpointKind kind) {
  if (kind == EndpointKind::Rest)
    return std::string{environment == Environment::Mainnet ? kRegionalRestHost : kMainRestHost};
  if (environment == Environment::Testnet) return zt_core::fail(std::string{kTestnetRefused});
  const std::string_view path = kind == EndpointKind::WebsocketPublic ? kPublicPath : kPrivatePath;
  if (environment == Environment::Mainnet) return std::string{kRegionalStreamHost} + std::string{path};
  return std::string{kDemoStreamHost} + std::string{path} + std::string{kDemoQuery};
}

zt_core::Result<std::string> get_cache_key(Exchange market, Environment environment) {
  auto base = base_url(environment, EndpointKind::Rest);
  if (!base) return base;
  return common::market_cache_key(*base + "_symbol_info", market);
}

zt_core::Result<std::string_view> env_to_header_value(Environment environment) {
  switch (environment) {
    case Environment::Mainnet: return std::string_view{"0"};
    case Environment::Demo: return std::string_view{"1"};
    case Environment::Testnet: break;
  }
  return zt_core::fail(std::string{kTestnetRefused});
}

}  // namespace zt_exchanges::okx

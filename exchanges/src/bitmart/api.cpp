// The BitMart host table.
#include "zt_exchanges/bitmart/api.hpp"

#include <array>

namespace zt_exchanges::bitmart {

namespace {

struct ApiRow {
  std::string_view debug;
  std::string_view name;
  std::string_view rest_host;
  std::string_view stream_host;
};

constexpr std::array<ApiRow, 3> kApis{{
    {"InverseContract", "inverse_contract", kFuturesRestHost, kFuturesStreamHost},
    {"LinearContract", "linear_contract", kFuturesRestHost, kFuturesStreamHost},
    {"Spot", "spot", kSpotRestHost, kSpotStreamHost},
}};

const ApiRow& row(API api) noexcept { return kApis[static_cast<std::size_t>(api)]; }

}  // namespace

std::string to_string(API api) { return "bitmart-" + std::string{row(api).name}; }
std::string_view debug_name(API api) noexcept { return row(api).debug; }

zt_core::Result<std::string> base_url(API api, Environment environment, EndpointKind kind) {
  if (environment == Environment::Testnet) return zt_core::fail(std::string{kTestnetRefused});
  if (environment == Environment::Demo) return zt_core::fail(std::string{kDemoRefused});
  switch (kind) {
    case EndpointKind::WebsocketPublic: return std::string{row(api).stream_host} + "/api?protocol=1.1";
    case EndpointKind::WebsocketPrivate: return std::string{row(api).stream_host} + "/user?protocol=1.1";
    default: return std::string{row(api).rest_host};
  }
}

zt_core::Result<std::string> get_cache_key(API api, Environment environment, EndpointKind kind,
                                           std::string_view suffix) {
  auto base = base_url(api, environment, kind);
  if (!base) return base;
  return *base + "_" + std::string{suffix} + "_" + std::string{row(api).name};
}

}  // namespace zt_exchanges::bitmart

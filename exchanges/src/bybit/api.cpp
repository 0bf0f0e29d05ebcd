// The Bybit host table. Mainnet and testnet have the same cells and differ only in their hosts.
#include "zt_exchanges/bybit/api.hpp"

#include <array>

#include "zt_core/client/endpoint.hpp"

namespace zt_exchanges::bybit {

namespace {

constexpr std::string_view kDemoRefused = "not implemented: Demo environment is not supported on Bybit";
constexpr std::string_view kCellRefused = "not yet implemented";

struct ApiRow {
  std::string_view debug;
  std::string_view name;
  // Per endpoint kind: whether the API offers it, and the path after the stream host (REST has none).
  std::array<bool, 3> offered;
  std::string_view public_path;
  std::string_view private_path;
};

constexpr std::array<ApiRow, 11> kApis{{
    {"AccountAsset", "account_asset", {false, false, false}, {}, {}},
    {"InverseContract", "inverse_contract", {false, false, false}, {}, {}},
    {"LinearContract", "linear_contract", {true, true, true}, "/realtime_public", "/realtime_private"},
    {"Spot", "spot", {true, true, true}, "/spot/quote/ws/v1", "/spot/ws"},
    {"V3", "v3", {true, false, false}, {}, {}},
    {"LinearCopyTrade", "linear_copy_trade", {false, false, true}, {}, "/realtime_private"},
    {"V5", "v5", {true, false, false}, {}, {}},
    {"SpotV5", "spot_v5", {true, true, true}, "/v5/public/spot", "/v5/private"},
    {"LinearV5", "linear_v5", {true, true, true}, "/v5/public/linear", "/v5/private"},
    {"InverseV5", "inverse_v5", {true, true, true}, "/v5/public/inverse", "/v5/private"},
    {"OptionV5", "option_v5", {true, true, true}, "/v5/public/option", "/v5/private"},
}};

const ApiRow& row(API api) noexcept { return kApis[static_cast<std::size_t>(api)]; }

}  // namespace

std::string to_string(API api) { return "bybit-" + std::string{row(api).name}; }
std::string_view debug_name(API api) noexcept { return row(api).debug; }
std::string_view api_name_text(API api) noexcept { return row(api).name; }

std::string get_api_name(API api, EndpointKind kind) { return common::api_name(to_string(api), kind); }

zt_core::Result<std::string> base_url(API api, Environment environment, EndpointKind kind) {
  // A Demo account trades on hosts of its own, which no connector is built for; refusing beats sending
  // demo keys to mainnet.
  if (environment == Environment::Demo) return zt_core::fail(std::string{kDemoRefused});
  const ApiRow& r = row(api);
  if (!r.offered[static_cast<std::size_t>(kind)]) return zt_core::fail(std::string{kCellRefused});
  const bool mainnet = environment == Environment::Mainnet;
  switch (kind) {
    case EndpointKind::Rest: return std::string{mainnet ? kMainnetRestHost : kTestnetRestHost};
    case EndpointKind::WebsocketPublic:
      return std::string{mainnet ? kMainnetStreamHost : kTestnetStreamHost} + std::string{r.public_path};
    case EndpointKind::WebsocketPrivate:
      return std::string{mainnet ? kMainnetStreamHost : kTestnetStreamHost} + std::string{r.private_path};
  }
  return zt_core::fail(std::string{kCellRefused});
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

}  // namespace zt_exchanges::bybit

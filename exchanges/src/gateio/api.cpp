// The Gate.io host table.
#include "zt_exchanges/gateio/api.hpp"

namespace zt_exchanges::gateio {

std::string_view api_name_text(API api) noexcept {
  switch (api) {
    case API::InverseContract: return "inverse_contract";
    case API::LinearContract: return "linear_contract";
    case API::Spot: return "spot";
    case API::Option: return "option";
  }
  return "spot";
}

std::string_view debug_name(API api) noexcept {
  switch (api) {
    case API::InverseContract: return "InverseContract";
    case API::LinearContract: return "LinearContract";
    case API::Spot: return "Spot";
    case API::Option: return "Option";
  }
  return "Spot";
}

std::string to_string(API api) { return "gateio-" + std::string{api_name_text(api)}; }

std::string get_api_name(API api, EndpointKind kind) { return common::api_name(to_string(api), kind); }

namespace {

std::string rest_host(API api, Environment environment) {
  if (environment == Environment::Testnet) return std::string{kTestnetRestHost};
  return std::string{api == API::Spot ? kSpotHost : kFuturesRestHost};
}

zt_core::Result<std::string> stream_url(API api, Environment environment) {
  const bool main = environment == Environment::Mainnet;
  switch (api) {
    case API::InverseContract:
      return std::string{main ? kFuturesStreamHost : kFuturesTestnetStreamHost} + "/v4/ws/btc";
    case API::LinearContract:
      return std::string{main ? kFuturesStreamHost : kFuturesTestnetStreamHost} + "/v4/ws/usdt";
    case API::Spot:
      if (!main) return zt_core::fail(std::string{kSpotTestnetStreamRefused});
      return std::string{kSpotHost} + "/ws/v4/";
    case API::Option:
      // Gate.io's own paths: no trailing slash on the main network, one on the test network.
      return main ? std::string{kOptionsStreamHost} + "/v4/ws" : std::string{kOptionsTestnetStreamHost} + "/v4/ws/";
  }
  return zt_core::fail("unknown Gate.io API");
}

}  // namespace

zt_core::Result<std::string> base_url(API api, Environment environment, EndpointKind kind) {
  if (environment == Environment::Demo) return zt_core::fail(std::string{kDemoRefused});
  if (kind == EndpointKind::Rest) return rest_host(api, environment);
  return stream_url(api, environment);
}

zt_core::Result<std::string> get_cache_key(API api, Environment environment, EndpointKind kind,
                                           std::string_view suffix) {
  auto base = base_url(api, environment, kind);
  if (!base) return base;
  return *base + "_" + std::string{suffix};
}

}  // namespace zt_exchanges::gateio

// The signed connection every Binance market client is built on: its connection, the signer its hand-signed
// queries use, and the key its instrument list is cached under (loaded through common::load_instruments).
//
//   auto market = binance::connect_market({API::InverseContract, kExchange, kLogTarget, kDefaultRecvWindowMs}, config);
#pragma once

#include <cstdint>
#include <span>
#include <memory>
#include <string>
#include <string_view>

#include "zt_core/domain/exchanges/config.hpp"
#include "zt_core/error.hpp"
#include "zt_core/log.hpp"
#include "zt_exchanges/binance/api.hpp"
#include "zt_exchanges/binance/headers_builder.hpp"
#include "zt_exchanges/common/query.hpp"
#include "zt_exchanges/common/route.hpp"

namespace zt_exchanges::binance {

struct MarketSpec {
  API api;
  zt_core::domain::exchanges::entities::Exchange exchange;
  std::string_view log_target;
  std::uint64_t default_recv_window_ms;
  // The market's routes that count in the account's order count, which a -1015 ("Too many new orders") holds.
  std::span<const zt_core::client::rest::CountedRoute> order_count = {};
  // Where markets share a host and a key but not their order counts (cross margin beside spot): the market's.
  std::string_view line = {};
};

// The counted row of an order route: one that counts in the account's order count.
[[nodiscard]] constexpr zt_core::client::rest::CountedRoute counts_orders(const common::Route& route) {
  return {route.verb, route.path, {}, true};
}

struct MarketConnection {
  common::Connection connection;
  std::shared_ptr<const HeadersBuilderBinance> signer;
  std::string client_id;
  std::string cache_key;  // of the instrument list
};

// The connection of `market.api` in the configured environment; takes the key and secret out of `config`.
[[nodiscard]] zt_core::Result<MarketConnection> connect_market(
    const MarketSpec& market, zt_core::domain::exchanges::config::RestConfigCachedWithAPI& config);

// The signed URI of a batch call: the list parameters in the caller's order, then "timestamp" (now) and
// "signature" over exactly that text.
[[nodiscard]] zt_core::Result<zt_core::client::Uri> batch_uri(std::string_view base_url,
                                                              const common::binance_family::KeyHeadersBuilder& signer,
                                                              common::SignedQuery query);

}  // namespace zt_exchanges::binance

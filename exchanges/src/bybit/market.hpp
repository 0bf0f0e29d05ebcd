// The signed connection every Bybit market client is built on; its instrument list then loads through
// common::load_instruments under `cache_key`.
//
//   auto market = bybit::connect_market({API::InverseV5, kExchange, kLogTarget, kDefaultRecvWindowMs}, config);
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <utility>

#include "zt_core/asio.hpp"
#include "zt_core/client/error_handler.hpp"
#include "zt_core/domain/exchanges/config.hpp"
#include "zt_core/error.hpp"
#include "zt_exchanges/bybit/api.hpp"
#include "zt_exchanges/common/route.hpp"

namespace zt_exchanges::bybit {

struct MarketSpec {
  API api;
  zt_core::domain::exchanges::entities::Exchange exchange;
  std::string_view log_target;
  std::uint64_t default_recv_window_ms;
  // Null: Bybit's shared code table.
  std::shared_ptr<const zt_core::client::error_handler::ErrorHandler> error_hook = nullptr;
};

struct MarketConnection {
  common::Connection connection;
  std::string client_id;
  std::string cache_key;  // of the instrument list
};

// The signed connection of `market.api` in the configured environment; takes the key and secret out of `config`.
[[nodiscard]] zt_core::Result<MarketConnection> connect_market(
    const MarketSpec& market, zt_core::domain::exchanges::config::RestConfigCachedWithAPI& config);

}  // namespace zt_exchanges::bybit

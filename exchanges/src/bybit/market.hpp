// What every Bybit market client is built from: the signed connection of its API kind and its instrument list,
// loaded cache-first and read into the venue's records and the unified map.
//
//   auto market = bybit::connect_market({API::InverseV5, kExchange, kLogTarget, kDefaultRecvWindowMs}, config);
//   auto instruments = co_await bybit::load_instruments<bm::GetFuturesSymbolResult>(
//       config.cache, market->cache_key, fetch, [](const auto& record) { return record.symbol; });
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <utility>

#include "zt_core/asio.hpp"
#include "zt_core/client/error_handler.hpp"
#include "zt_core/domain/exchanges/config.hpp"
#include "zt_core/domain/exchanges/traits.hpp"
#include "zt_core/error.hpp"
#include "zt_exchanges/bybit/api.hpp"
#include "zt_exchanges/common/route.hpp"
#include "zt_exchanges/common/symbol_cache.hpp"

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

template <class Record>
struct Instruments {
  std::map<std::string, Record> by_symbol;
  zt_core::domain::exchanges::traits::SymbolInfoMap unified;
};

// The list from the cache, or from `fetch` (stored for the next client), with its records keyed by `symbol_of`;
// a later record of a symbol wins.
template <class List, class Fetch, class SymbolOf>
[[nodiscard]] asio::awaitable<zt_core::Result<Instruments<typename decltype(List::list)::value_type>>>
load_instruments(zt_core::cache::SharedCache cache, std::string key, Fetch& fetch, SymbolOf symbol_of) {
  auto list = co_await common::load_cache_first<List>(std::move(cache), std::move(key), fetch);
  if (!list) co_return zt_core::failed(list);
  auto unified = into_unified(*list);
  if (!unified) co_return zt_core::failed(unified);
  Instruments<typename decltype(List::list)::value_type> instruments{{}, std::move(*unified)};
  for (auto& record : list->list) {
    std::string symbol = symbol_of(record);
    instruments.by_symbol.insert_or_assign(std::move(symbol), std::move(record));
  }
  co_return instruments;
}

}  // namespace zt_exchanges::bybit

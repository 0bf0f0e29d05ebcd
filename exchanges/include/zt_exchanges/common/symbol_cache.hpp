// Instrument lists through the trader's shared cache, in the two disciplines of the connectors:
//   cache-first  the cached text is read back with the stored model's reader and no request is made; on a miss
//                the list is fetched, written with the model's writer and stored;
//   fetch-first  the list is always fetched (its records feed the connector's map of exchange records); only the
//                unified map is cached, converted from the records on a miss.
//
//   auto list = co_await common::load_cache_first<GetFuturesSymbolResult>(config.cache, key, [&] { return fetch(); });
//   auto unified = common::load_unified_map(*config.cache, key, [&] { return collect(records); });
#pragma once

#include <string>
#include <utility>

#include "zt_core/asio.hpp"
#include "zt_core/cache/cache.hpp"
#include "zt_core/error.hpp"
#include "zt_core/json/read.hpp"
#include "zt_core/json/write.hpp"
#include "zt_exchanges/common/symbol_info.hpp"

namespace zt_exchanges::common {

// A cached text the reader refused: the reader's error, its position included.
[[nodiscard]] zt_core::Error unreadable_cached_text(const zt_core::json::Error& error);

// `fetch` is a callable returning asio::awaitable<Result<Stored>>; it runs only on a miss. The cache handle is
// held until the load ends and released then.
template <class Stored, class Fetch>
[[nodiscard]] asio::awaitable<zt_core::Result<Stored>> load_cache_first(zt_core::cache::SharedCache cache,
                                                                         std::string key, Fetch fetch) {
  auto cached = cache->get(key);
  if (!cached) co_return std::unexpected(std::move(cached.error()));
  if (*cached) {
    auto stored = zt_core::json::from_str<Stored>(**cached);
    if (!stored) co_return std::unexpected(unreadable_cached_text(stored.error()));
    co_return std::move(*stored);
  }
  auto fetched = co_await fetch();
  if (!fetched) co_return std::unexpected(std::move(fetched.error()));
  if (auto inserted = cache->insert(std::move(key), zt_core::json::to_string(*fetched)); !inserted)
    co_return std::unexpected(std::move(inserted.error()));
  co_return std::move(*fetched);
}

// The unified map cached under `key`, or on a miss `convert()` (a callable returning Result<SymbolInfoMap>),
// stored as one JSON object of symbol to record.
template <class Convert>
[[nodiscard]] zt_core::Result<SymbolInfoMap> load_unified_map(zt_core::cache::SymbolCache& cache,
                                                              const std::string& key, Convert convert) {
  auto cached = cache.get(key);
  if (!cached) return std::unexpected(std::move(cached.error()));
  if (*cached) {
    auto map = zt_core::json::from_str<SymbolInfoMap>(**cached);
    if (!map) return std::unexpected(unreadable_cached_text(map.error()));
    return std::move(*map);
  }
  zt_core::Result<SymbolInfoMap> map = convert();
  if (!map) return map;
  if (auto inserted = cache.insert(key, zt_core::json::to_string(*map)); !inserted)
    return std::unexpected(std::move(inserted.error()));
  return map;
}

}  // namespace zt_exchanges::common

// Instrument lists through the trader's shared cache, in the two disciplines of the connectors:
//   cache-first  the cached text is read back with the stored model's reader and no request is made; on a miss
//                the list is fetched, written with the model's writer and stored;
//   fetch-first  the list is always fetched (its records feed the connector's map of exchange records); only the
//                unified map is cached, converted from the records on a miss.
// A cached text that does not read is a miss: the list is fetched again and the entry replaced, so one bad entry
// cannot fail every later construction. A text is stored only when it reads back to what was written.
// A list is read record by record (zt_core::json::Records), in the cache as in the venue's reply: an instrument
// whose record does not read is left out and kept in `Instruments::unread`, the rest of the list is loaded. A
// fetched list that left one out is not stored, so that each later load learns again why it is missing; a cached
// text that leaves one out is a miss like one that does not read.
//
//   auto list = co_await common::load_cache_first<GetFuturesSymbolResult>(config.cache, key, [&] { return fetch(); });
//   auto unified = common::load_unified_map(*config.cache, key, Exchange::KucoinLinear,
//                                           [&] { return common::collect_unified(records, convert_one); });
#pragma once

#include <cstddef>
#include <map>
#include <string>
#include <type_traits>
#include <string_view>
#include <utility>

#include "zt_core/asio.hpp"
#include "zt_core/cache/cache.hpp"
#include "zt_core/domain/exchanges/entities/exchange.hpp"
#include "zt_core/domain/exchanges/traits.hpp"
#include "zt_core/error.hpp"
#include "zt_core/json/read.hpp"
#include "zt_core/json/records.hpp"
#include "zt_core/json/write.hpp"
#include "zt_exchanges/common/symbol_info.hpp"
#include "zt_exchanges/common/unread_instruments.hpp"

namespace zt_exchanges::common {

// The log target of the loaders' warnings.
inline constexpr std::string_view kSymbolCacheTarget = "zt_exchanges::common::symbol_cache";

// The key of one market's entry where the exchange module's key is shared by markets whose lists differ (one
// REST host for several markets: OKX, KuCoin spot and spot margin, KuCoin futures, Gate.io, MEXC futures,
// BitMart): "<exchange key>_<market text>". The fetch-first loader always qualifies its key so.
[[nodiscard]] std::string market_cache_key(std::string_view exchange_key,
                                           zt_core::domain::exchanges::entities::Exchange market);

// The JSON text of `value`, provided the reader takes it back to the same value (the text written again is
// the text itself); an error otherwise, such as for a pair whose base holds a separator.
template <class T>
[[nodiscard]] zt_core::Result<std::string> readable_text(const T& value);

namespace detail {
zt_core::Error unreadable_own_text(const zt_core::json::Error& error);
zt_core::Error changed_own_text();
// Logs that the entry under `key` did not read, or left `records` out, and is loaded again.
void log_unreadable_entry(std::string_view key, const zt_core::json::Error& error);
void log_partial_entry(std::string_view key, std::size_t records);
// Inserts `text` under `key`; a text that does not read back is logged and not stored. Only the cache's own
// failure is an error.
[[nodiscard]] zt_core::Result<void> store(zt_core::cache::SymbolCache& cache, std::string key,
                                          zt_core::Result<std::string> text);
zt_core::Error conversion_failed(zt_core::Error cause);
}  // namespace detail

template <class T>
zt_core::Result<std::string> readable_text(const T& value) {
  std::string text = zt_core::json::to_string(value);
  auto back = zt_core::json::from_str<T>(text);
  if (!back) return std::unexpected(detail::unreadable_own_text(back.error()));
  if (zt_core::json::to_string(*back) != text) return std::unexpected(detail::changed_own_text());
  return text;
}

// What of a stored list was left out: nothing, for a list not read record by record.
struct NoneLeftOut {
  template <class Stored>
  std::size_t operator()(const Stored&) const noexcept {
    return 0;
  }
};

// `fetch` is a callable returning asio::awaitable<Result<Stored>>; it runs on a miss. `left_out(stored)` counts
// the records the fetched list left out; such a list is used but not stored. The cache handle is held until the
// load ends and released then.
template <class Stored, class Fetch, class LeftOut = NoneLeftOut>
[[nodiscard]] asio::awaitable<zt_core::Result<Stored>> load_cache_first(zt_core::cache::SharedCache cache,
                                                                         std::string key, Fetch fetch,
                                                                         LeftOut left_out = {}) {
  auto cached = cache->get(key);
  if (!cached) co_return zt_core::failed(cached);
  if (*cached) {
    auto stored = zt_core::json::from_str<Stored>(**cached);
    if (stored && left_out(*stored) == 0) co_return std::move(*stored);
    // No list that left a record out is stored: such a text was written by another build, or for another list.
    if (stored) detail::log_partial_entry(key, left_out(*stored));
    else detail::log_unreadable_entry(key, stored.error());
  }
  auto fetched = co_await fetch();
  if (!fetched) co_return zt_core::failed(fetched);
  if (left_out(*fetched) > 0) co_return std::move(*fetched);
  if (auto stored = detail::store(*cache, std::move(key), readable_text(*fetched)); !stored)
    co_return zt_core::failed(stored);
  co_return std::move(*fetched);
}

// The unified map of `market` cached under the exchange key qualified with the market, or on a miss
// `convert()` (a callable returning Result<SymbolInfoMap>), stored as one JSON object of symbol to record.
template <class Convert>
[[nodiscard]] zt_core::Result<SymbolInfoMap> load_unified_map(zt_core::cache::SymbolCache& cache,
                                                              std::string_view exchange_key,
                                                              zt_core::domain::exchanges::entities::Exchange market,
                                                              Convert convert) {
  std::string key = market_cache_key(exchange_key, market);
  auto cached = cache.get(key);
  if (!cached) return zt_core::failed(cached);
  if (*cached) {
    auto map = zt_core::json::from_str<SymbolInfoMap>(**cached);
    if (map) return std::move(*map);
    detail::log_unreadable_entry(key, map.error());
  }
  zt_core::Result<SymbolInfoMap> map = convert();
  if (!map) return map;
  if (auto stored = detail::store(cache, std::move(key), readable_text(*map)); !stored)
    return zt_core::failed(stored);
  return map;
}

// The unified map of a fetched list: `convert_one(record)` gives the (symbol, UnifiedSymbolInfo) pair of each
// record, in list order; a later symbol replaces an earlier one. The first record that does not convert fails
// the whole map with "Failed to convert into UnifiedSymbolInfo", its own error kept as the cause.
template <class Records, class ConvertOne>
[[nodiscard]] zt_core::Result<SymbolInfoMap> collect_unified(const Records& records, ConvertOne convert_one) {
  SymbolInfoMap map;
  for (const auto& record : records) {
    auto entry = convert_one(record);
    if (!entry) return std::unexpected(detail::conversion_failed(std::move(entry.error())));
    map.insert_or_assign(std::move(entry->first), std::move(entry->second));
  }
  return map;
}

// A cache-first list made ready for a client: its records by symbol (a later record of a symbol wins) and the
// unified map, converted with the list's own `into_unified`.
//
//   auto instruments = co_await common::load_instruments<SymbolInfoResult, &SymbolInfoResult::symbols>(
//       config.cache, key, fetch, [](const auto& record) { return record.symbol; });
// `Records` names the list's member of type zt_core::json::Records<Record>; `unread` holds the instruments it
// left out.
template <class Record>
struct Instruments {
  std::map<std::string, Record> by_symbol;
  zt_core::domain::exchanges::traits::SymbolInfoMap unified;
  UnreadInstruments unread;
};

namespace detail {
template <class List>
struct RecordOf;
template <class T>
struct RecordOf<zt_core::json::Records<T>> {
  using type = T;
};
template <class List, auto Records>
using RecordOfList = typename RecordOf<std::remove_cvref_t<decltype(std::declval<List&>().*Records)>>::type;
}  // namespace detail

template <class List, auto Records, class Fetch, class SymbolOf>
[[nodiscard]] asio::awaitable<zt_core::Result<Instruments<detail::RecordOfList<List, Records>>>> load_instruments(
    zt_core::cache::SharedCache cache, std::string key, Fetch& fetch, SymbolOf symbol_of) {
  auto list = co_await load_cache_first<List>(std::move(cache), std::move(key), fetch,
                                              [](const List& stored) { return (stored.*Records).unread.size(); });
  if (!list) co_return zt_core::failed(list);
  auto unified = into_unified(*list);
  if (!unified) co_return zt_core::failed(unified);
  Instruments<detail::RecordOfList<List, Records>> instruments{
      {}, std::move(*unified), UnreadInstruments{std::move(((*list).*Records).unread)}};
  for (auto& record : ((*list).*Records).read) {
    std::string symbol = symbol_of(record);
    instruments.by_symbol.insert_or_assign(std::move(symbol), std::move(record));
  }
  co_return instruments;
}

// The fetch-first twin of load_instruments (KuCoin, Gate.io): the list is fetched on every load and its records,
// by `symbol_of`, always come from that fresh reply; only the unified map goes through the cache, under the
// exchange key qualified with `market` (load_unified_map), converted record by record with `convert_one` on a
// miss. `fetch` is a callable returning asio::awaitable<Result<zt_core::json::Records<Record>>>; the records it
// left out are in `unread`, and the unified map of a list that left one out is not stored.
//
//   auto instruments = co_await common::load_instruments_fetch_first<SymbolInfoResult>(
//       config.cache, key, Exchange::KucoinSpot, fetch, symbol_of, convert_one);
template <class Record, class Fetch, class SymbolOf, class ConvertOne>
[[nodiscard]] asio::awaitable<zt_core::Result<Instruments<Record>>> load_instruments_fetch_first(
    zt_core::cache::SharedCache cache, std::string exchange_key, zt_core::domain::exchanges::entities::Exchange market,
    Fetch& fetch, SymbolOf symbol_of, ConvertOne convert_one) {
  auto list = co_await fetch();
  if (!list) co_return zt_core::failed(list);
  const auto convert = [&] { return collect_unified(list->read, convert_one); };
  auto unified = list->unread.empty() ? load_unified_map(*cache, exchange_key, market, convert) : convert();
  if (!unified) co_return zt_core::failed(unified);
  Instruments<Record> instruments{{}, std::move(*unified), UnreadInstruments{std::move(list->unread)}};
  for (auto& record : list->read) {
    std::string symbol = symbol_of(record);
    instruments.by_symbol.insert_or_assign(std::move(symbol), std::move(record));
  }
  co_return instruments;
}

}  // namespace zt_exchanges::common

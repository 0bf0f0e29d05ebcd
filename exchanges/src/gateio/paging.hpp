// The list walk of Gate.io's paged queries: every record of a list, page after page, under the guards of
// common::fetch_pages (a page shorter than the page size ends the list, going past the page cap fails it), so a
// list with more open orders than one page holds is never returned cut.
#pragma once

#include <cstdint>
#include <iterator>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "zt_core/error.hpp"
#include "zt_core/json/records.hpp"
#include "zt_exchanges/common/extra_params.hpp"
#include "zt_exchanges/common/listed.hpp"
#include "zt_exchanges/common/paging.hpp"
#include "zt_exchanges/common/route.hpp"

namespace zt_exchanges::gateio::paging {

// How a query names its page: the records to skip ("offset", from 0: futures and options orders) or the page's
// number ("page", from 1: spot orders).
enum class Key : std::uint8_t { Offset, Page };

struct Scheme {
  Key key = Key::Offset;
  // The most records Gate.io returns on one page of the query, asked for unless the caller names a "limit".
  std::uint64_t largest_page = 100;
};

// The page size of a walk: the caller's "limit" (an unsigned integer), or the scheme's largest page.
[[nodiscard]] inline zt_core::Result<std::uint64_t> page_size(const common::params::MaybeExtra& extra,
                                                              const Scheme& scheme) {
  const std::string* limit = common::params::find(extra, "limit");
  if (limit == nullptr) return scheme.largest_page;
  return common::params::unsigned_u64("limit", *limit);
}

// Each record of a page by id, in the order common::drop_met takes them: `id_of` names a record that read, and
// one that did not is named by its `named_by` and `sided_by` fields (its contract and hedge side). A list read
// order by order names its records itself (common::listed_ids).
template <class Record>
using IdOf = std::string (*)(const Record&);

template <class Record>
std::vector<std::string> page_ids(const std::vector<Record>& page, IdOf<Record> id_of) {
  std::vector<std::string> ids;
  for (const Record& record : page) ids.push_back(id_of(record));
  return ids;
}
template <class Record>
std::vector<std::string> page_ids(const zt_core::json::Records<Record>& page, IdOf<Record> id_of) {
  std::vector<std::string> ids = page_ids(page.read, id_of);
  for (const zt_core::json::Unread& unread : page.unread)
    ids.push_back(unread.name.empty() ? std::string{} : unread.name + "/" + unread.side);
  return ids;
}
template <class Record, class List>
std::vector<std::string> page_ids(const List&, IdOf<Record>) {
  return {};
}

// Every `Record` of the list `route` answers for `query`, in arrival order. The walk starts where the query
// says (its "offset" or "page", else the first record) and sets "limit" to `size` on every page. `List` is how a
// page is read: whole (a vector), or record by record (zt_core::json::Records, for a stream's read-back: a record
// that does not read, on any page, is kept aside at its place in the whole list and fills its page as one;
// common::ListedReply, for an open-order list: such an order is left out, named, and fills its page too).
// Gate.io's pages are places in the list, which moves under the walk: common::walk_pages keeps each record once
// (by `id_of`, where the list's type does not name its records) and says whether the walk is whole.
template <class Record, class List = std::vector<Record>>
[[nodiscard]] asio::awaitable<zt_core::Result<List>> all(const common::Connection& connection,
                                                        const common::Route& route, std::string_view description,
                                                        common::Params query, Scheme scheme, std::uint64_t size,
                                                        IdOf<Record> id_of = nullptr) {
  const std::string key = scheme.key == Key::Offset ? "offset" : "page";
  std::uint64_t first = scheme.key == Key::Offset ? 0 : 1;
  if (const auto it = query.find(key); it != query.end()) {
    auto start = common::params::unsigned_u64(key, it->second);
    if (!start) co_return zt_core::failed(start);
    first = *start;
  }
  query["limit"] = std::to_string(size);
  const auto fetch = [&](const std::optional<std::string>& cursor) -> asio::awaitable<zt_core::Result<List>> {
    query[key] = cursor.value_or(std::to_string(first));
    co_return co_await common::call<List>(connection, route, common::Request{std::string{description}}.query(query));
  };
  const auto take = [&](List page) {
    // The place of the next page follows from this one's, as its request named it.
    const std::uint64_t at = common::params::unsigned_u64(key, query[key]).value_or(first);
    common::PageMark mark;
    if constexpr (requires { page.elements; })
      mark.records = page.elements;
    else
      mark.records = page.size();
    mark.next_cursor = std::to_string(scheme.key == Key::Offset ? at + mark.records : at + 1);
    if (id_of != nullptr) mark.ids = page_ids<Record>(page, id_of);
    return common::Paged<List>{std::move(page), std::move(mark)};
  };
  // Gate.io serves no more than its largest page whatever "limit" asks, so a page of that size is a full one.
  const std::uint64_t full_page = size < scheme.largest_page ? size : scheme.largest_page;
  co_return co_await common::walk_pages<List>(
      common::CursorPager::by_place(common::CursorPager{std::nullopt, full_page}), fetch, take, description);
}

// Every contract of a futures settle currency: "List all futures contracts" pages by "limit" (100 by default)
// and "offset", so a settle currency with more contracts than one page holds is read page after page, contract
// by contract: one that does not read is left out of the list, the others kept.
template <class Record>
[[nodiscard]] asio::awaitable<zt_core::Result<zt_core::json::Records<Record>>> contracts(
    const common::Connection& connection, const common::Route& route) {
  constexpr Scheme kContractPages{.key = Key::Offset, .largest_page = 100};
  co_return co_await all<Record, zt_core::json::Records<Record>>(
      connection, route, "Get Exchange Info", {}, kContractPages, kContractPages.largest_page,
      [](const Record& contract) { return contract.name; });
}

}  // namespace zt_exchanges::gateio::paging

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

// Every `Record` of the list `route` answers for `query`, in arrival order. The walk starts where the query
// says (its "offset" or "page", else the first record) and sets "limit" to `size` on every page. `List` is how a
// page is read: whole (a vector), or record by record (zt_core::json::Records, for a stream's read-back: a record
// that does not read, on any page, is kept aside at its place in the whole list and fills its page as one;
// common::ListedReply, for an open-order list: such an order is left out, named, and fills its page too).
template <class Record, class List = std::vector<Record>>
[[nodiscard]] asio::awaitable<zt_core::Result<List>> all(const common::Connection& connection,
                                                        const common::Route& route, std::string_view description,
                                                        common::Params query, Scheme scheme, std::uint64_t size) {
  const std::string key = scheme.key == Key::Offset ? "offset" : "page";
  std::uint64_t at = scheme.key == Key::Offset ? 0 : 1;
  if (const auto it = query.find(key); it != query.end()) {
    auto first = common::params::unsigned_u64(key, it->second);
    if (!first) co_return zt_core::failed(first);
    at = *first;
  }
  query["limit"] = std::to_string(size);
  List records;
  const auto fetch = [&](const std::optional<std::string>& cursor) -> asio::awaitable<zt_core::Result<List>> {
    query[key] = cursor.value_or(std::to_string(at));
    co_return co_await common::call<List>(connection, route, common::Request{std::string{description}}.query(query));
  };
  const auto take = [&](List page) {
    const std::size_t count = common::append_page(records, std::move(page));
    at += scheme.key == Key::Offset ? count : 1;
    return common::PageMark{count, std::to_string(at)};
  };
  // Gate.io serves no more than its largest page whatever "limit" asks, so a page of that size is a full one.
  const std::uint64_t full_page = size < scheme.largest_page ? size : scheme.largest_page;
  auto walked = co_await common::fetch_pages(common::CursorPager{std::nullopt, full_page}, fetch, take);
  if (!walked) co_return zt_core::failed(walked);
  co_return records;
}

// Every contract of a futures settle currency: "List all futures contracts" pages by "limit" (100 by default)
// and "offset", so a settle currency with more contracts than one page holds is read page after page, contract
// by contract: one that does not read is left out of the list, the others kept.
template <class Record>
[[nodiscard]] asio::awaitable<zt_core::Result<zt_core::json::Records<Record>>> contracts(
    const common::Connection& connection, const common::Route& route) {
  constexpr Scheme kContractPages{.key = Key::Offset, .largest_page = 100};
  co_return co_await all<Record, zt_core::json::Records<Record>>(connection, route, "Get Exchange Info", {}, kContractPages,
                                 kContractPages.largest_page);
}

}  // namespace zt_exchanges::gateio::paging

// Cursor paging with the guards every paged query needs. A walk ends on an empty cursor. Under the page rule
// (Bybit's) it also ends on a page shorter than the page size (when there is one), on an empty page and on a
// cursor already followed, so an exchange that hands back the same cursor cannot make the caller loop. Under the
// cursor rule (Paradigm's) only the cursor ends it, since a short or empty page may name more: a cursor named
// again fails the walk, as does going past kMaxPages, so a partial list is never taken for the whole one.
//
//   const auto fetch = [&](const std::optional<std::string>& cursor) -> asio::awaitable<Result<Page>> { ... };
//   const auto take = [&](Page page) { merge(page.list); return PageMark{records, page.next_page_cursor}; };
//   auto walked = co_await common::fetch_pages(CursorPager{caller_cursor, 20}, fetch, take);
//
// Every page is asked for under the limit of the call the walk serves (fetch_pages takes it as the walk starts):
// a walk written with it cannot ask for a page its caller withdrew or gave up on.
#pragma once

#include <cstddef>
#include <iterator>
#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "zt_core/asio.hpp"
#include "zt_core/error.hpp"
#include "zt_core/json/records.hpp"

namespace zt_exchanges::common {

// Moves one page of a paged list onto the records of the pages before it; the count of records the page held,
// read or not.
template <class T>
std::size_t append_page(zt_core::json::Records<T>& merged, zt_core::json::Records<T> page) {
  const std::size_t records = page.size();
  merged.append(std::move(page));
  return records;
}

template <class T>
std::size_t append_page(std::vector<T>& merged, std::vector<T> page) {
  const std::size_t records = page.size();
  std::move(page.begin(), page.end(), std::back_inserter(merged));
  return records;
}


class CursorPager {
 public:
  static constexpr std::size_t kMaxPages = 1000;

  // `first_cursor`: where the caller asked to start (nothing: the first page). `full_page`: the page size the
  // request asks for, so that a shorter page is known to be the last; nothing when the size is the exchange's.
  CursorPager(std::optional<std::string> first_cursor, std::optional<std::uint64_t> full_page);

  // A walk that only an empty cursor ends: whatever size a page has, the cursor it names is followed.
  [[nodiscard]] static CursorPager following_cursors(std::optional<std::string> first_cursor);
  // A walk that an empty cursor or a page shorter than `full_page` ends (the venue fills every page but the
  // last); a cursor named again fails it, as under the cursor rule.
  [[nodiscard]] static CursorPager to_short_page(std::optional<std::string> first_cursor, std::uint64_t full_page);

  // The cursor of the next request.
  [[nodiscard]] const std::optional<std::string>& cursor() const noexcept { return cursor_; }
  [[nodiscard]] std::size_t pages() const noexcept { return pages_; }

  // Takes the page just read (its number of records and the cursor it names): true to request the next page
  // with cursor(), false when the walk is over, an error when it has gone past kMaxPages pages.
  [[nodiscard]] zt_core::Result<bool> advance(std::size_t records, std::string_view next_cursor);

 private:
  std::optional<std::string> cursor_;
  std::optional<std::uint64_t> full_page_;
  // ShortPage: the constructor's rule (a short or empty page, or a cursor followed before, ends the walk).
  // CursorOnly: following_cursors' rule (only an empty cursor ends it; a repeated one fails it).
  // ShortPageOrFail: to_short_page's rule (a short or empty page ends it; a repeated cursor fails it).
  enum class End { ShortPage, CursorOnly, ShortPageOrFail };
  End end_ = End::ShortPage;
  std::set<std::string, std::less<>> followed_;
  std::size_t pages_ = 0;
};

// A list whose route takes no page key answers at most `largest_page` records: a reply that full may leave some
// out, with no way to ask for them, so it fails (naming `list`) rather than pass for the whole list.
[[nodiscard]] zt_core::Result<void> whole_list(std::size_t records, std::uint64_t largest_page, std::string_view list);

// What a page said about the walk: how many records it held and the cursor it names (empty: none).
struct PageMark {
  std::size_t records = 0;
  std::string next_cursor;
};

// Requests page after page: `fetch(cursor)` returns an asio::awaitable<Result<Page>> for the page at `cursor`
// (the caller's first cursor, or nothing, for the first page); `take(Page&&)` keeps the page's records and
// returns its PageMark. Ends where the pager ends the walk; the first failed page fails the whole walk.
// Each page is a step of the call the walk is made in, so its request carries that call's limit (zt_core::under)
// as the first page's does: once the call is withdrawn (a stop, a follower deleted) the next page is refused
// unsent, and past its caller's deadline none is asked.
// Both callables are named objects of the caller: GCC 12 mishandles a coroutine-lambda temporary that a
// co_await expression hands to a coroutine (its frame is left dangling), so temporaries are refused here at
// compile time.
template <class Fetch, class Take>
[[nodiscard]] asio::awaitable<zt_core::Result<void>> fetch_pages(CursorPager pager, Fetch& fetch, Take& take) {
  for (;;) {
    auto asking = fetch(pager.cursor());  // GCC 12: named, not a temporary
    auto page = co_await std::move(asking);
    if (!page) co_return zt_core::failed(page);
    const PageMark mark = take(std::move(*page));
    auto more = pager.advance(mark.records, mark.next_cursor);
    if (!more) co_return zt_core::failed(more);
    if (!*more) co_return zt_core::Result<void>{};
  }
}

}  // namespace zt_exchanges::common

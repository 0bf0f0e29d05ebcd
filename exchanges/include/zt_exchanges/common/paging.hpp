// Cursor paging with the guards every paged query needs. A walk ends on an empty cursor. Under the page rule
// (Bybit's) it also ends on a page shorter than the page size (when there is one), on an empty page and on a
// cursor already followed, so an exchange that hands back the same cursor cannot make the caller loop. Under the
// cursor rule (Paradigm's) only the cursor ends it, since a short or empty page may name more: a cursor named
// again fails the walk, as does going past kMaxPages, so a partial list is never taken for the whole one.
//
// Both walkers merge the pages themselves, each record once by its id: a venue whose cursor serves a record again
// on the next page (orders of one creation time at a page's edge) lists it once.
//
//   const auto fetch = [&](const std::optional<std::string>& cursor) -> asio::awaitable<Result<Page>> { ... };
//   const auto take = [&](Page page) { return Paged<List>{std::move(page.list), {n, page.next_page_cursor}}; };
//   auto walked = co_await common::fetch_pages<List>(CursorPager{caller_cursor, 20}, fetch, take);
//
// A list walked by its records' places (an offset, a page number) moves under the walk: a record that ends shifts
// the next page's records up, past the walk, and one placed shifts them down into it again. walk_pages owns that
// rule for every venue: it says whether the walk is whole, from what the walk read.
//
//   const auto take = [&](Reply page) { return Paged<List>{std::move(page.list), {.records = n, .total = t}}; };
//   auto list = co_await common::walk_pages<List>(CursorPager::by_place(...), fetch, take, "open orders");
//
// Every page is asked for under the limit of the call the walk serves (fetch_pages takes it as the walk starts):
// a walk written with it cannot ask for a page its caller withdrew or gave up on.
#pragma once

#include <cstddef>
#include <cstdint>
#include <iterator>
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

// A page's records without those `met` marks (one flag a record, in the order the page's ids are given: a
// vector's own, a Records' read ones then its unread ones).
template <class T>
void drop_met(std::vector<T>& page, const std::vector<bool>& met) {
  std::size_t at = 0;
  std::erase_if(page, [&](const T&) { return at < met.size() && met[at++]; });
}
template <class T>
void drop_met(zt_core::json::Records<T>& page, const std::vector<bool>& met) {
  const std::size_t read = page.read.size();
  std::size_t at = 0;
  std::erase_if(page.read, [&](const T&) { return at < met.size() && met[at++]; });
  at = read;
  std::erase_if(page.unread, [&](const zt_core::json::Unread&) { return at < met.size() && met[at++]; });
}

// The ids a list names of itself, in the order drop_met takes them: none where its records name none (a vector,
// a Records: the walk's `take` then names them in PageMark::ids).
template <class List>
std::vector<std::string> listed_ids(const List&) {
  return {};
}

// A list the walk could not make whole: one record "left out" that may be any, so that no record it does not
// hold is taken for gone (a Records' unread record with no name). A list read whole (a vector) has no place for
// one, and fails.
template <class T>
zt_core::Result<void> leave_out_moved(zt_core::json::Records<T>& list, const std::string& why) {
  list.unread.push_back(zt_core::json::Unread{.index = list.size(), .error = why});
  return {};
}
template <class T>
zt_core::Result<void> leave_out_moved(std::vector<T>&, const std::string& why) {
  return zt_core::fail(why);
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
  // A walk by the records' places (an offset, a page number) rather than by a cursor the venue ties to a record:
  // the pages of such a walk shift when the list moves, so walk_pages checks them against each other (and, where
  // no page tells the list's length, against a second walk). `pager`'s own end rule is kept.
  [[nodiscard]] static CursorPager by_place(CursorPager pager);

  // The cursor of the next request.
  [[nodiscard]] const std::optional<std::string>& cursor() const noexcept { return cursor_; }
  [[nodiscard]] std::size_t pages() const noexcept { return pages_; }
  [[nodiscard]] bool walks_by_place() const noexcept { return by_place_; }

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
  bool by_place_ = false;
};

// A list whose route takes no page key answers at most `largest_page` records: a reply that full may leave some
// out, with no way to ask for them, so it fails (naming `list`) rather than pass for the whole list.
[[nodiscard]] zt_core::Result<void> whole_list(std::size_t records, std::uint64_t largest_page, std::string_view list);

// What a page said about the walk: how many records it held and the cursor it names (empty: none); for
// walk_pages, what it told of the whole list and each record's id where the list's type names none.
struct PageMark {
  std::size_t records = 0;
  std::string next_cursor;
  std::optional<std::uint64_t> total = std::nullopt;  // the list's length as the page tells it ("totalNum")
  std::optional<std::uint64_t> pages = std::nullopt;  // the list's count of pages as the page tells it
  bool numbered = true;  // false: the venue numbers its pages and this one names no number
  std::vector<std::string> ids = {};  // each record by id as the venue wrote it, in drop_met's order ("" none)
};

// A page as walk_pages merges it: its records, as the list holds them, and what it said of the walk.
template <class List>
struct Paged {
  List records;
  PageMark mark;
};

// What the pages of one walk tell of each other: a record met twice, a told total or page count that changes, a
// page of records without its number (the first too: it cannot tell whether it stands alone), a walk short of (or
// past) its told total mean the list moved under the walk. A told number can disprove agreement, never prove it:
// a fill and a placement between the same two pages leave the total as it was. So a walk by place of more than
// one page is whole only as a second walk lists every record of the first again, told total or not.
class WalkCheck {
 public:
  // Takes the page just read and each of its records by id (in drop_met's order): for each, whether the walk
  // met it on a page before (or earlier on this one).
  [[nodiscard]] std::vector<bool> page(const PageMark& mark, const std::vector<std::string>& ids);
  // Whether the walk is whole: "" when it is, else why it is not. `by_place`: the walk went by the records'
  // places; `before`: the records of the walk before it, sorted, where this one is the second.
  [[nodiscard]] std::string not_whole(bool by_place, const std::vector<std::string>* before) const;
  // The walk's records by id, sorted (each once; those whose id did not read as "", first).
  [[nodiscard]] std::vector<std::string> records() const;

 private:
  std::set<std::string, std::less<>> met_;
  std::size_t unnamed_ = 0;  // records whose id did not read
  std::size_t listed_ = 0;   // records the walk kept, each once
  std::size_t pages_ = 0;
  bool named_ = true;  // every page named each of its records
  std::optional<std::uint64_t> total_;
  std::optional<std::uint64_t> page_count_;
  std::string moved_;  // the first disagreement between pages, "" none
};

// Logs at warn that `list` moved under two walks and is returned with one record left out, naming why.
void warn_moved(std::string_view list, std::string_view why);

// The ids of `ids` met before, by this walk or earlier on the same page: one flag each, in order ("" never met).
[[nodiscard]] std::vector<bool> met_before(std::set<std::string, std::less<>>& met,
                                           const std::vector<std::string>& ids);

// Requests page after page: `fetch(cursor)` returns an asio::awaitable<Result<Page>> for the page at `cursor`
// (the caller's first cursor, or nothing, for the first page); `take(Page&&)` returns the page's Paged<List>.
// The walker merges the pages, each record once by its id (listed_ids of the page, else its PageMark::ids; a
// record with no id is kept), and ends where the pager ends the walk, on the page's own count of records; the
// first failed page fails the whole walk. A cursor is the venue's own place in its list, so a record served twice
// is the venue's repeat, not a move: it is listed once and the walk is not made again (walk_pages is for lists
// walked by place).
// Each page is a step of the call the walk is made in, so its request carries that call's limit (zt_core::under)
// as the first page's does: once the call is withdrawn (a stop, a follower deleted) the next page is refused
// unsent, and past its caller's deadline none is asked.
// Both callables are named objects of the caller: GCC 12 mishandles a coroutine-lambda temporary that a
// co_await expression hands to a coroutine (its frame is left dangling), so temporaries are refused here at
// compile time.
template <class List, class Fetch, class Take>
[[nodiscard]] asio::awaitable<zt_core::Result<List>> fetch_pages(CursorPager pager, Fetch& fetch, Take& take) {
  std::set<std::string, std::less<>> met;
  List merged;
  for (;;) {
    auto asking = fetch(pager.cursor());  // GCC 12: named, not a temporary
    auto page = co_await std::move(asking);
    if (!page) co_return zt_core::failed(page);
    Paged<List> paged = take(std::move(*page));
    std::vector<std::string> ids = listed_ids(paged.records);
    if (ids.empty()) ids = std::move(paged.mark.ids);
    drop_met(paged.records, met_before(met, ids));
    append_page(merged, std::move(paged.records));
    auto more = pager.advance(paged.mark.records, paged.mark.next_cursor);
    if (!more) co_return zt_core::failed(more);
    if (!*more) co_return merged;
  }
}

// Walks a list page after page as fetch_pages does, merging the pages itself: `take(Page&&)` returns the page's
// Paged<List>. Each record is kept once, by its id (listed_ids of the page, else its PageMark::ids); a walk whose
// pages disagree (WalkCheck) is walked again, once; a second that is not whole either is returned with one record
// left out that may be any (leave_out_moved), so nothing it does not hold is taken for gone. A failed page fails
// the list, as a walk past the pager's guards does. `list` names it in the warning and the left-out record.
template <class List, class Fetch, class Take>
[[nodiscard]] asio::awaitable<zt_core::Result<List>> walk_pages(CursorPager pager, Fetch& fetch, Take& take,
                                                               std::string_view list) {
  std::optional<std::vector<std::string>> before;
  for (int walk = 0;; ++walk) {
    CursorPager at = pager;
    WalkCheck check;
    List merged;
    for (;;) {
      auto asking = fetch(at.cursor());  // GCC 12: named, not a temporary
      auto page = co_await std::move(asking);
      if (!page) co_return zt_core::failed(page);
      Paged<List> paged = take(std::move(*page));
      std::vector<std::string> ids = listed_ids(paged.records);
      if (ids.empty()) ids = std::move(paged.mark.ids);
      drop_met(paged.records, check.page(paged.mark, ids));
      append_page(merged, std::move(paged.records));
      auto more = at.advance(paged.mark.records, paged.mark.next_cursor);
      if (!more) co_return zt_core::failed(more);
      if (!*more) break;
    }
    const std::string why = check.not_whole(at.walks_by_place(), before ? &*before : nullptr);
    if (why.empty()) co_return merged;
    if (walk == 1) {
      const std::string said = "the list moved while it was read, twice: " + why;
      warn_moved(list, said);
      auto left = leave_out_moved(merged, said);
      if (!left) co_return zt_core::failed(left);
      co_return merged;
    }
    before = check.records();
  }
}

}  // namespace zt_exchanges::common

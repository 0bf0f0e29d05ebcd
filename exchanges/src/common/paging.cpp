// Cursor paging and its guards.
#include "zt_exchanges/common/paging.hpp"

#include <fmt/format.h>

namespace zt_exchanges::common {

CursorPager::CursorPager(std::optional<std::string> first_cursor, std::optional<std::uint64_t> full_page)
    : cursor_{std::move(first_cursor)}, full_page_{full_page} {
  if (cursor_ && !cursor_->empty()) followed_.insert(*cursor_);
}

CursorPager CursorPager::following_cursors(std::optional<std::string> first_cursor) {
  CursorPager pager{std::move(first_cursor), std::nullopt};
  pager.end_ = End::CursorOnly;
  return pager;
}

CursorPager CursorPager::to_short_page(std::optional<std::string> first_cursor, std::uint64_t full_page) {
  CursorPager pager{std::move(first_cursor), full_page};
  pager.end_ = End::ShortPageOrFail;
  return pager;
}

zt_core::Result<bool> CursorPager::advance(std::size_t records, std::string_view next_cursor) {
  ++pages_;
  if (next_cursor.empty()) return false;
  if (end_ == End::ShortPageOrFail && (records == 0 || (full_page_ && records < *full_page_))) return false;
  if (end_ != End::ShortPage) {
    if (followed_.contains(next_cursor))
      return zt_core::fail(fmt::format("Paging stopped after {} pages: the exchange named the cursor {} again",
                                       pages_, next_cursor));
  } else if (records == 0 || (full_page_ && records < *full_page_) || followed_.contains(next_cursor)) {
    return false;
  }
  if (pages_ >= kMaxPages)
    return zt_core::fail(fmt::format("Paging stopped after {} pages: the exchange keeps naming new pages", pages_));
  followed_.emplace(next_cursor);
  cursor_ = std::string{next_cursor};
  return true;
}

zt_core::Result<void> whole_list(std::size_t records, std::uint64_t largest_page, std::string_view list) {
  if (records < largest_page) return {};
  return zt_core::fail(fmt::format("{} came back as a full page of {} records, the most one request returns, and the "
                                   "route takes no page key: more may exist than it shows, so it is not returned",
                                   list, records));
}

}  // namespace zt_exchanges::common

// Cursor paging with the guards every paged query needs. A walk ends on a page shorter than the page size (when
// there is one), on an empty page, on an empty cursor and on a cursor already followed, so an exchange that
// hands back the same cursor cannot make the caller loop; a walk past kMaxPages fails instead of running on.
//
//   CursorPager pager{caller_cursor, 20};
//   for (;;) {
//     ... request a page with pager.cursor() ...
//     auto more = pager.advance(page.list.size(), page.next_page_cursor);
//     if (!more) co_return std::unexpected(more.error());
//     if (!*more) break;
//   }
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <string_view>

#include "zt_core/error.hpp"

namespace zt_exchanges::common {

class CursorPager {
 public:
  static constexpr std::size_t kMaxPages = 1000;

  // `first_cursor`: where the caller asked to start (nothing: the first page). `full_page`: the page size the
  // request asks for, so that a shorter page is known to be the last; nothing when the size is the exchange's.
  CursorPager(std::optional<std::string> first_cursor, std::optional<std::uint64_t> full_page);

  // The cursor of the next request.
  [[nodiscard]] const std::optional<std::string>& cursor() const noexcept { return cursor_; }
  [[nodiscard]] std::size_t pages() const noexcept { return pages_; }

  // Takes the page just read (its number of records and the cursor it names): true to request the next page
  // with cursor(), false when the walk is over, an error when it has gone past kMaxPages pages.
  [[nodiscard]] zt_core::Result<bool> advance(std::size_t records, std::string_view next_cursor);

 private:
  std::optional<std::string> cursor_;
  std::optional<std::uint64_t> full_page_;
  std::set<std::string, std::less<>> followed_;
  std::size_t pages_ = 0;
};

}  // namespace zt_exchanges::common

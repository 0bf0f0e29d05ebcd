// Cursor paging and its guards.
#include "zt_exchanges/common/paging.hpp"

#include <algorithm>

#include <fmt/format.h>

#include "zt_core/log.hpp"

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

CursorPager CursorPager::by_place(CursorPager pager) {
  pager.by_place_ = true;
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

std::vector<bool> WalkCheck::page(const PageMark& mark, const std::vector<std::string>& ids) {
  ++pages_;
  const auto disagree = [this](std::string why) {
    if (moved_.empty()) moved_ = std::move(why);
  };
  if (ids.size() != mark.records) named_ = false;
  // A page that names no number cannot tell where it stands, the first included: it may be a lone page or the
  // first of several, and the walk may have ended before the others.
  if (!mark.numbered && mark.records > 0) disagree(fmt::format("page {} names no number", pages_));
  if (mark.total) {
    if (total_ && *total_ != *mark.total)
      disagree(fmt::format("page {} tells {} records where the page before told {}", pages_, *mark.total, *total_));
    total_ = mark.total;
  }
  if (mark.pages) {
    if (page_count_ && *page_count_ != *mark.pages)
      disagree(fmt::format("page {} tells {} pages where the page before told {}", pages_, *mark.pages,
                           *page_count_));
    page_count_ = mark.pages;
  }
  std::vector<bool> met(ids.size(), false);
  for (std::size_t i = 0; i < ids.size(); ++i) {
    if (ids[i].empty()) {
      ++unnamed_;
      ++listed_;
      continue;
    }
    if (met_.insert(ids[i]).second) {
      ++listed_;
      continue;
    }
    met[i] = true;
    disagree(fmt::format("page {} lists record {} again", pages_, ids[i]));
  }
  if (!named_) listed_ = 0;
  return met;
}

std::string WalkCheck::not_whole(bool by_place, const std::vector<std::string>* before) const {
  if (!moved_.empty()) return moved_;
  if (named_ && total_ && listed_ != *total_)
    return fmt::format("its pages list {} records where the last told {}", listed_, *total_);
  // One page is one answer of the venue's, the list as it stood then. A told total that held on every page proves
  // nothing more: a fill and a placement between two pages leave it unchanged.
  if (pages_ <= 1 || !by_place) return {};
  // A record that ends shifts the records after it up a place, and the one at a page's edge past the walk:
  // nothing on the pages shows it, but the record that ended was listed by the walk and is not by the next. A
  // second walk that lists every record of the first was met by no such end.
  if (!named_) return {};
  if (before == nullptr)
    return "a walk by place of more than one page is whole only as a second one lists its records again";
  const std::vector<std::string> mine = records();
  if (!std::includes(mine.begin(), mine.end(), before->begin(), before->end()))
    return "a second walk did not list every record of the first";
  return {};
}

std::vector<bool> met_before(std::set<std::string, std::less<>>& met, const std::vector<std::string>& ids) {
  std::vector<bool> flags(ids.size(), false);
  for (std::size_t i = 0; i < ids.size(); ++i)
    if (!ids[i].empty()) flags[i] = !met.insert(ids[i]).second;
  return flags;
}

std::vector<std::string> WalkCheck::records() const {
  std::vector<std::string> out(unnamed_, std::string{});  // "" sorts first
  out.insert(out.end(), met_.begin(), met_.end());
  return out;
}

void warn_moved(std::string_view list, std::string_view why) {
  ZT_LOG_WARN("zt_exchanges::common::paging", "{} returned incomplete: {}", list, why);
}

}  // namespace zt_exchanges::common

// CursorPager: the guards that end a walk, and the bound on a walk that never ends.
#include "zt_exchanges/common/paging.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <set>
#include <string>
#include <type_traits>
#include <vector>

#include "zt_core/runtime.hpp"

namespace {

using zt_exchanges::common::CursorPager;

TEST(CursorPager, EndsOnEachGuard) {
  struct Case {
    std::string name;
    std::optional<std::uint64_t> full_page;
    std::size_t records;
    std::string next;
    bool more;
  };
  const Case cases[] = {
      {"a full page naming a new cursor", 20, 20, "c2", true},
      {"a short page", 20, 19, "c2", false},
      {"an empty page", std::nullopt, 0, "c2", false},
      {"no cursor", 20, 20, "", false},
      {"the cursor just followed", 20, 20, "c1", false},
      {"any size without a page size", std::nullopt, 3, "c2", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    CursorPager pager{"c1", c.full_page};
    EXPECT_EQ(pager.advance(c.records, c.next), c.more);
    EXPECT_EQ(pager.cursor(), c.more ? std::optional<std::string>{c.next} : std::optional<std::string>{"c1"});
  }
}

TEST(CursorPager, RemembersEveryCursorOfTheWalk) {
  CursorPager pager{std::nullopt, std::nullopt};
  EXPECT_EQ(pager.advance(1, "a"), true);
  EXPECT_EQ(pager.advance(1, "b"), true);
  EXPECT_EQ(pager.advance(1, "a"), false);  // a cycle of two pages
  EXPECT_EQ(pager.pages(), 3u);
}

TEST(CursorPager, FailsAWalkThatNeverEnds) {
  CursorPager pager{std::nullopt, std::nullopt};
  zt_core::Result<bool> more = true;
  for (std::size_t page = 0; more && *more; ++page) more = pager.advance(1, "c" + std::to_string(page));
  ASSERT_FALSE(more.has_value());
  EXPECT_EQ(more.error().message(), "Paging stopped after 1000 pages: the exchange keeps naming new pages");
}

// Paradigm's rule: only the cursor ends the walk; a cursor named again or the page cap fails it.
TEST(CursorPager, FollowingCursorsGoesPastShortPagesAndFailsOnARepeat) {
  CursorPager pager = CursorPager::following_cursors("c1");
  EXPECT_EQ(pager.advance(0, "c2"), true);  // an empty page naming more
  EXPECT_EQ(pager.advance(1, "c3"), true);
  EXPECT_EQ(pager.cursor(), std::optional<std::string>{"c3"});
  auto repeated = pager.advance(5, "c1");  // the caller's own first cursor again
  ASSERT_FALSE(repeated.has_value());
  EXPECT_EQ(repeated.error().message(), "Paging stopped after 3 pages: the exchange named the cursor c1 again");
  EXPECT_EQ(CursorPager::following_cursors(std::nullopt).advance(0, ""), false);

  CursorPager endless = CursorPager::following_cursors(std::nullopt);
  zt_core::Result<bool> more = true;
  for (std::size_t page = 0; more && *more; ++page) more = endless.advance(0, "c" + std::to_string(page));
  ASSERT_FALSE(more.has_value());
  EXPECT_EQ(more.error().message(), "Paging stopped after 1000 pages: the exchange keeps naming new pages");
}

}  // namespace

namespace walk_pages_test {

using zt_exchanges::common::PageMark;
using zt_exchanges::common::Paged;

// A list as walk_pages merges it: its records by id, and what it left out.
struct Shown {
  std::vector<std::string> ids;
  std::vector<std::string> left_out;
};
std::size_t append_page(Shown& merged, Shown page) {
  merged.ids.insert(merged.ids.end(), page.ids.begin(), page.ids.end());
  return page.ids.size();
}
std::vector<std::string> listed_ids(const Shown& page) { return page.ids; }
void drop_met(Shown& page, const std::vector<bool>& met) {
  std::size_t at = 0;
  std::erase_if(page.ids, [&](const std::string&) { return met[at++]; });
}
zt_core::Result<void> leave_out_moved(Shown& list, const std::string& why) {
  list.left_out.push_back(why);
  return {};
}

// A venue's list of ids, read by offset three a page, that may move between two requests.
struct Venue {
  std::vector<std::string> list;
  bool tells_total = false;
  bool numbers_pages = true;
  std::size_t total_past = 0;  // how many records more than the list holds its told total counts
  std::function<void(Venue&, std::size_t request)> between = nullptr;  // before each request but the first
  std::size_t requests = 0;
};

constexpr std::size_t kPage = 3;

std::vector<std::string> ids(std::size_t count) {
  std::vector<std::string> out;
  for (std::size_t i = 0; i < count; ++i) out.push_back("r" + std::to_string(i));
  return out;
}

Shown walk(Venue& venue, bool by_place = true) {
  struct Page {
    Shown shown;
    std::optional<std::uint64_t> total;
    std::uint64_t next;
  };
  const auto fetch = [&](const std::optional<std::string>& cursor) -> asio::awaitable<zt_core::Result<Page>> {
    if (venue.requests++ > 0 && venue.between) venue.between(venue, venue.requests - 1);
    const std::size_t offset = cursor ? std::stoul(*cursor) : 0;
    Page page;
    for (std::size_t i = offset; i < venue.list.size() && i < offset + kPage; ++i) page.shown.ids.push_back(venue.list[i]);
    if (venue.tells_total) page.total = venue.list.size() + venue.total_past;
    page.next = offset + page.shown.ids.size();
    co_return page;
  };
  const auto take = [&](Page page) {
    const std::size_t records = page.shown.ids.size();
    return Paged<Shown>{std::move(page.shown), PageMark{.records = records,
                                                        .next_cursor = std::to_string(page.next),
                                                        .total = page.total,
                                                        .numbered = venue.numbers_pages}};
  };
  zt_exchanges::common::CursorPager pager{std::nullopt, kPage};
  if (by_place) pager = zt_exchanges::common::CursorPager::by_place(pager);
  auto walked = zt_core::block_on(zt_exchanges::common::walk_pages<Shown>(pager, fetch, take, "the list"));
  EXPECT_TRUE(walked.has_value()) << walked.error().message();
  return walked ? *walked : Shown{};
}

// What the venue's list does between two requests: nothing, or a record of the first page ending (a fill) or one
// placed at its head, once (before the walk's second request) or before every second request of a walk.
void fill_once(Venue& venue, std::size_t request) {
  if (request == 1) venue.list.erase(venue.list.begin() + 1);
}
void place_once(Venue& venue, std::size_t request) {
  if (request == 1) venue.list.insert(venue.list.begin(), "new");
}

TEST(WalkPages, AWalkWhosePagesDisagreeIsWalkedAgainAndNeverLosesARecord) {
  struct Case {
    std::string name;
    Venue venue;
    std::size_t requests;
    std::vector<std::string> listed;
    bool complete;
  };
  const auto venue = [](bool total, std::function<void(Venue&, std::size_t)> between = nullptr) {
    return Venue{.list = ids(7), .tells_total = total, .between = std::move(between)};
  };
  std::vector<std::string> filled = ids(7);
  filled.erase(filled.begin() + 1);
  std::vector<std::string> placed = ids(7);
  placed.insert(placed.begin(), "new");
  Case cases[] = {
      // A total that holds on every page proves nothing: a second walk, listing every record again, shows that
      // the list did not move, told total or not.
      {"a still list telling its total", venue(true), 6, ids(7), true},
      {"a still list telling no total", venue(false), 6, ids(7), true},
      // r3 shifts up to page 1 as r1 ends: the first walk misses it, the second lists it, and does not list r1,
      // which the first did (r1 may have ended, or the list moved again).
      {"a fill between pages, its total told", venue(true, fill_once), 6, filled, false},
      {"a fill between pages, no total told", venue(false, fill_once), 6, filled, false},
      // r2 shifts down to page 2: listed twice by the first walk, once by the second.
      {"a placement between pages, its total told", venue(true, place_once), 6, placed, true},
      {"a placement between pages, no total told", venue(false, place_once), 6, placed, true},
  };
  for (Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Shown shown = walk(c.venue);
    EXPECT_EQ(c.venue.requests, c.requests);
    EXPECT_EQ(shown.ids, c.listed);
    EXPECT_EQ(shown.left_out.empty(), c.complete) << ::testing::PrintToString(shown.left_out);
  }
}

TEST(WalkPages, AListThatStillMovesIsReturnedWithOneRecordLeftOut) {
  struct Case {
    std::string name;
    Venue venue;
    std::string why;
  };
  // A record placed at the list's head before the second page of each walk (and the third, 8 records on).
  const auto keeps_placing = [](Venue& venue, std::size_t request) {
    if (request % 4 != 0) venue.list.insert(venue.list.begin(), "new" + std::to_string(request));
  };
  const auto keeps_filling = [](Venue& venue, std::size_t request) {
    if (request == 1 || request == 4) venue.list.erase(venue.list.begin());
  };
  Case cases[] = {
      {"a placement on every walk", Venue{.list = ids(7), .between = keeps_placing},
       "lists record"},
      {"a fill on every walk", Venue{.list = ids(7), .tells_total = true, .between = keeps_filling}, "tells"},
      {"a total the pages fall short of", Venue{.list = ids(7), .tells_total = true, .total_past = 1},
       "where the last told"},
      {"a page without its number", Venue{.list = ids(7), .tells_total = true, .numbers_pages = false},
       "names no number"},
      // A first page without its number may stand alone or be the first of several: it cannot tell.
      {"a lone page without its number", Venue{.list = ids(2), .numbers_pages = false}, "page 1 names no number"},
  };
  for (Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Shown shown = walk(c.venue);
    ASSERT_EQ(shown.left_out.size(), 1u);
    EXPECT_NE(shown.left_out.front().find("the list moved while it was read, twice: "), std::string::npos);
    EXPECT_NE(shown.left_out.front().find(c.why), std::string::npos) << shown.left_out.front();
    std::set<std::string> once{shown.ids.begin(), shown.ids.end()};
    EXPECT_EQ(once.size(), shown.ids.size()) << "a record was listed twice";
  }
}

// A walk by a cursor the venue ties to a record is not shifted by the list's moves: one walk is the answer.
TEST(WalkPages, AWalkByCursorIsWalkedOnce) {
  Venue venue{.list = ids(7)};
  const Shown shown = walk(venue, false);
  EXPECT_EQ(venue.requests, 3u);
  EXPECT_EQ(shown.ids, ids(7));
  EXPECT_TRUE(shown.left_out.empty());
}

// A venue whose cursor is a time serves the records of one time again at the next page's head (a batch's
// orders). `List` holds a page's ids as records; `named` says whether it names them itself (else the page does).
template <class List>
List walk_repeating_cursor(std::size_t& requests) {
  const std::vector<std::vector<std::string>> pages = {{"r0", "r1", "r2"}, {"r1", "r2", "r3"}, {"r3", "", ""}};
  const auto fetch = [&](const std::optional<std::string>& cursor) -> asio::awaitable<zt_core::Result<List>> {
    ++requests;
    const std::vector<std::string>& page = pages.at(cursor ? std::stoul(*cursor) : 0);
    if constexpr (std::is_same_v<List, Shown>)
      co_return Shown{.ids = page};
    else
      co_return page;
  };
  std::size_t at = 0;
  const auto take = [&](List page) {
    PageMark mark{.records = pages.at(at).size(), .next_cursor = ++at < pages.size() ? std::to_string(at) : ""};
    if constexpr (!std::is_same_v<List, Shown>) mark.ids = page;
    return Paged<List>{std::move(page), std::move(mark)};
  };
  auto walked = zt_core::block_on(zt_exchanges::common::fetch_pages<List>(
      zt_exchanges::common::CursorPager::following_cursors(std::nullopt), fetch, take));
  EXPECT_TRUE(walked.has_value()) << walked.error().message();
  return walked ? *walked : List{};
}

// The cursor walker lists each record once, by the id its list names or its page gives, and keeps each record
// that names none; a cursor is the venue's own place in its list, so it walks once. Before, a record served on
// two pages was listed twice.
TEST(FetchPages, KeepsEachRecordOnceByItsId) {
  const std::vector<std::string> once = {"r0", "r1", "r2", "r3", "", ""};
  std::size_t requests = 0;
  EXPECT_EQ(walk_repeating_cursor<Shown>(requests).ids, once);
  EXPECT_EQ(requests, 3u);
  requests = 0;
  EXPECT_EQ(walk_repeating_cursor<std::vector<std::string>>(requests), once);
  EXPECT_EQ(requests, 3u);
}

}  // namespace walk_pages_test

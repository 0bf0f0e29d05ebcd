// CursorPager: the guards that end a walk, and the bound on a walk that never ends.
#include "zt_exchanges/common/paging.hpp"

#include <gtest/gtest.h>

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

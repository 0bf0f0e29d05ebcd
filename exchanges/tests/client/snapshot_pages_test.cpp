// When the pages of a pushed whole state make the whole: every page from the first to the last, each come and read,
// in order; otherwise the state spares every record.
#include "zt_exchanges/client/snapshot_pages.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "zt_core/domain/exchanges/entities/position.hpp"

namespace snapshot_pages_test {
namespace {

using zt_core::domain::exchanges::entities::UnifiedPosition;
using zt_exchanges::client::listener::HedgeSide;
using zt_exchanges::client::listener::Listed;
using zt_exchanges::client::listener::Listing;
using zt_exchanges::client::listener::Part;
using zt_exchanges::client::listener::SnapshotPages;

// One message of the stream: its part, its page's number and the symbol it lists ("" none).
struct Message {
  // Part::Unread is the one value "listing_of" treats specially; the others only pass through to
  // the listing.
  Part part;
  // Cases that leave the number out, such as {Part::Unread} or a bare {Part::Whole}, still hand
  // over page 1, so only the part tells such a message from a real first page.
  std::uint64_t page = 1;
  std::string symbol = {};
};

Listing<UnifiedPosition> listing_of(const Message& m) {
  Listing<UnifiedPosition> out{.part = m.part, .page = m.page};
  // "emplace_back" returns the record just added, so its symbol is set in the same statement. The
  // position itself stays default: symbols alone tell records apart here.
  if (!m.symbol.empty()) out.records.emplace_back(UnifiedPosition{}, HedgeSide::None, std::nullopt).symbol = m.symbol;
  if (m.part == Part::Unread) out.left_out.push_back({{}, std::nullopt, "the push did not read"});
  return out;
}

// What the earlier pages the last message completes list, and whether they spare a record they do not list.
std::string text(const Listing<UnifiedPosition>& earlier) {
  // The prefix is written even when no earlier record is listed, so a state completed by its only
  // page reads "whole after:", while a message that completes nothing adds no text at all.
  std::string out = "whole after:";
  for (const Listed<UnifiedPosition>& record : earlier.records) out += " " + record.symbol;
  // No case lists "ZZZ", so a yes here cannot come from the record being listed; it stands for
  // every record the pages did not name.
  if (earlier.spares("ZZZ", HedgeSide::None)) out += ", sparing every record";
  return out;
}

TEST(SnapshotPages, AWholeStateIsEveryPageFromTheFirstToTheLastReadInOrder) {
  struct Case {
    std::string name;
    std::vector<Message> messages;
    // The completing message's own records are not in this text: pages A, B, C in order want
    // "whole after: A B", without C.
    std::string want;  // what each message that completes a whole state completes, in order
  };
  const std::vector<Case> cases = {
      {"one page", {{Part::Whole, 1, "A"}}, "whole after:"},
      {"every page in order",
       {{Part::FirstPage, 1, "A"}, {Part::Page, 2, "B"}, {Part::LastPage, 3, "C"}},
       "whole after: A B"},
      {"a change among the pages counts as listed",
       {{Part::FirstPage, 1, "A"}, {Part::Change, 1, "X"}, {Part::LastPage, 2, "B"}},
       "whole after: A X"},
      {"a page that never came", {{Part::FirstPage, 1, "A"}, {Part::LastPage, 3, "C"}},
       "whole after: A, sparing every record"},
      {"no first page", {{Part::Page, 2, "B"}, {Part::LastPage, 3, "C"}}, "whole after: B, sparing every record"},
      {"a last page alone", {{Part::LastPage, 2, "B"}}, "whole after:, sparing every record"},
      {"pages out of order",
       {{Part::FirstPage, 1, "A"}, {Part::Page, 3, "C"}, {Part::Page, 2, "B"}, {Part::LastPage, 4, "D"}},
       "whole after: A C B, sparing every record"},
      {"a push that did not read among the pages",
       {{Part::FirstPage, 1, "A"}, {Part::Unread}, {Part::Page, 2, "B"}, {Part::LastPage, 3, "C"}},
       "whole after: A B, sparing every record"},
      {"a push that did not read before the first page",
       {{Part::Unread}, {Part::FirstPage, 1, "A"}, {Part::LastPage, 2, "B"}}, "whole after: A"},
      {"a first page starts over", {{Part::Page, 2, "B"}, {Part::FirstPage, 1, "A"}, {Part::LastPage, 2, "C"}},
       "whole after: A"},
      {"a whole state after pages that were not", {{Part::FirstPage, 1, "A"}, {Part::LastPage, 3}, {Part::Whole}},
       "whole after: A, sparing every record | whole after:"},
      {"a whole state without page numbers", {{Part::Unnumbered, 1, "A"}}, "whole after:"},
      {"a push without page numbers among the pages, which it may be one of",
       {{Part::FirstPage, 1, "A"}, {Part::Unnumbered, 1, "B"}, {Part::LastPage, 2, "C"}},
       "whole after:, sparing every record"},
      {"a push without page numbers after pages that never finished, then another",
       {{Part::FirstPage, 1, "A"}, {Part::Page, 2, "B"}, {Part::Unnumbered, 1, "C"}, {Part::Unnumbered, 1, "D"}},
       "whole after:"},
      {"a numbered whole state after pages that never finished", {{Part::FirstPage, 1, "A"}, {Part::Whole, 1, "B"}},
       "whole after:"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // "take" remembers pages between calls, so each case needs its own object; pages one case
    // leaves unfinished would otherwise count in the next.
    SnapshotPages<UnifiedPosition> pages;
    std::string completed;
    for (const Message& message : c.messages) {
      auto earlier = pages.take(listing_of(message));
      // Every piece starts with the prefix and is never empty, so an empty "completed" surely
      // means the first one. Two completions read "whole after: A, sparing every record | whole
      // after:".
      if (earlier) completed += (completed.empty() ? "" : " | ") + text(*earlier);
    }
    // One comparison covers how many states were completed, their order, their records and the
    // sparing; an extra completion fails it as a missing one does.
    EXPECT_EQ(completed, c.want);
  }
}

}  // namespace
}  // namespace snapshot_pages_test

// The batch outcome: each entry sent is settled from the answer by the ids it gives back; done entries pass
// through; any failed or unknown entry makes one error naming every such entry, which still carries the entries the
// exchange accepted.
#include "zt_exchanges/common/batch.hpp"

#include <gtest/gtest.h>

#include "zt_core/domain/exchanges/common.hpp"

namespace {

using zt_exchanges::common::BatchOutcome;
using zt_exchanges::common::FailedEntry;
using zt_exchanges::common::finish;
using zt_exchanges::common::Answered;
using zt_exchanges::common::EntryIds;
using zt_exchanges::common::settle;
using Answer = Answered<std::string>;

TEST(BatchOutcome, FailedEntriesMakeOneErrorThatKeepsTheDoneOnes) {
  BatchOutcome<std::string> all_done;
  all_done.done = {"a", "b"};
  auto ok = finish(all_done, "Place batch order");
  ASSERT_TRUE(ok.has_value());
  EXPECT_EQ(*ok, (std::vector<std::string>{"a", "b"}));

  BatchOutcome<std::string> mixed;
  mixed.done = {"a"};
  mixed.fail(1, 110007, "ab not enough for new order");
  mixed.fail(2, std::nullopt, "");
  auto failed = finish(mixed, "Place batch order");
  ASSERT_FALSE(failed.has_value());
  EXPECT_EQ(failed.error().message(),
            "Place batch order: 2 of 3 entries failed: entry 1: code 110007: ab not enough for new order; entry 2");
  const auto* outcome = failed.error().payload<BatchOutcome<std::string>>();
  ASSERT_NE(outcome, nullptr);
  EXPECT_EQ(outcome->done, std::vector<std::string>{"a"});
  EXPECT_EQ(outcome->failed.at(0), (FailedEntry{1, 110007, "ab not enough for new order"}));
}

TEST(BatchOutcome, SettlesEachEntrySentByTheIdsItsAnswerGivesBack) {
  const std::vector<EntryIds> sent{{"1", ""}, {"", "c2"}, {"3", ""}};
  struct Case {
    std::string name;
    std::vector<Answer> answered;
    std::vector<std::string> done;
    std::vector<std::size_t> failed, unknown;
    std::size_t unasked = 0;
  };
  const Case cases[] = {
      {"answered out of order", {Answer::accepted({"3", ""}, "three"), Answer::accepted({"2", "c2"}, "two"),
                                 Answer::accepted({"1", ""}, "one")}, {"one", "two", "three"}, {}, {}, 0},
      {"a refusal without ids, by its place", {Answer::accepted({"1", ""}, "one"), Answer::refusal({}, 7, "no"),
                                               Answer::accepted({"3", "x"}, "three")}, {"one", "three"}, {1}, {}, 0},
      {"two of three", {Answer::accepted({"1", ""}, "one"), Answer::accepted({"9", "c2"}, "two")}, {"one", "two"}, {},
       {2}, 0},
      {"a stranger in the third's place", {Answer::accepted({"1", ""}, "one"), Answer::accepted({"", "c2"}, "two"),
                                           Answer::accepted({"99", ""}, "stranger")}, {"one", "two"}, {}, {2}, 1},
      {"one answered twice", {Answer::accepted({"1", ""}, "one"), Answer::accepted({"1", ""}, "again"),
                              Answer::accepted({"3", ""}, "three")}, {"one", "three"}, {}, {1}, 1},
      {"an entry listed without its verdict", {Answer::accepted({"1", ""}, "one"), Answer::without_verdict({}, "why"),
                                               Answer::accepted({"3", ""}, "three")}, {"one", "three"}, {}, {1}, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto outcome = settle(sent, c.answered);
    EXPECT_EQ(outcome.done, c.done);
    std::vector<std::size_t> failed, unknown;
    for (const FailedEntry& entry : outcome.failed) failed.push_back(entry.index);
    for (const FailedEntry& entry : outcome.unknown) unknown.push_back(entry.index);
    EXPECT_EQ(failed, c.failed);
    EXPECT_EQ(unknown, c.unknown);
    EXPECT_EQ(outcome.unasked.size(), c.unasked);
  }

  // Not known is of unknown outcome, told in the cause; a stranger beside entries all done fails nothing.
  const std::vector<Answer> stranger{Answer::accepted({"1", ""}, "one"), Answer::accepted({"", "c2"}, "two"),
                                     Answer::accepted({"99", ""}, "stranger")};
  auto unsettled = finish(settle(sent, stranger), "Cancel batch order");
  ASSERT_FALSE(unsettled.has_value());
  EXPECT_EQ(unsettled.error().message(),
            "Cancel batch order: 1 of 3 entries not known (they may have been done): entry 2: not in the answer; the "
            "answer names 1 entry not asked: order \"99\"");
  const auto* failure = unsettled.error().find_payload<zt_core::domain::exchanges::common::ExchangeError>();
  ASSERT_NE(failure, nullptr);
  EXPECT_TRUE(failure->outcome_unknown);
  EXPECT_NE(unsettled.error().payload<BatchOutcome<std::string>>(), nullptr);
  const std::vector<Answer> extra{Answer::accepted({"1", ""}, "one"), Answer::accepted({"2", ""}, "x")};
  EXPECT_TRUE(finish(settle({{"1", ""}}, extra), "x").has_value());
}

}  // namespace

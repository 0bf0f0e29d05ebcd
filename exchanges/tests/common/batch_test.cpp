// The batch outcome: done entries pass through; any failed entry makes one error naming every failure, which
// still carries the entries the exchange accepted.
#include "zt_exchanges/common/batch.hpp"

#include <gtest/gtest.h>

namespace {

using zt_exchanges::common::BatchOutcome;
using zt_exchanges::common::FailedEntry;
using zt_exchanges::common::finish;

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

}  // namespace

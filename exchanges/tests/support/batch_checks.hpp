// What every venue's batch owes an entry the answer did not settle: a batch of three answered for the first two
// (and, where `stranger` is given, for an order not asked in the third's place) fails, keeps the two done, and
// names the third as not known, an outcome unknown rather than a refusal.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include <gtest/gtest.h>

#include "zt_core/domain/exchanges/common.hpp"
#include "zt_exchanges/common/batch.hpp"

namespace zt_exchanges_testing {

template <class Order>
void expect_third_not_known(const zt_core::Result<std::vector<Order>>& result, std::string_view stranger = {}) {
  ASSERT_FALSE(result.has_value()) << "told done with the third entry unsettled";
  const std::string& message = result.error().message();
  EXPECT_NE(message.find("1 of 3 entries not known"), std::string::npos) << message;
  EXPECT_NE(message.find("entry 2: not in the answer"), std::string::npos) << message;
  if (!stranger.empty()) {
    EXPECT_NE(message.find("the answer names 1 entry not asked: " + std::string{stranger}), std::string::npos)
        << message;
  }
  const auto* outcome = result.error().template payload<zt_exchanges::common::BatchOutcome<Order>>();
  ASSERT_NE(outcome, nullptr);
  EXPECT_EQ(outcome->done.size(), 2u);
  EXPECT_TRUE(outcome->failed.empty());
  ASSERT_EQ(outcome->unknown.size(), 1u);
  EXPECT_EQ(outcome->unknown[0].index, 2u);
  const auto* failure = result.error().template find_payload<zt_core::domain::exchanges::common::ExchangeError>();
  ASSERT_NE(failure, nullptr);
  EXPECT_TRUE(failure->outcome_unknown);
}

}  // namespace zt_exchanges_testing

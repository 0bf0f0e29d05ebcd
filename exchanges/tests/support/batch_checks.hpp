// What every venue's batch owes an entry the answer did not settle: a batch of three answered for the first two
// (and, where `stranger` is given, for an order not asked in the third's place) fails, keeps the two done, and
// names the third as not known, an outcome unknown rather than a refusal. The same for entries known by the client
// ids the connector drew for them, and for an entry answered with a code of unknown outcome.
#pragma once

#include <cstdint>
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

// A batch of three sent under the client ids `drawn` (the connector's), answered for entries 0 and 2 alone (in
// either order): the two are done under their own ids, entry 1 is not known.
template <class Order>
void expect_middle_not_known(const zt_core::Result<std::vector<Order>>& result, const std::vector<std::string>& drawn) {
  ASSERT_EQ(drawn.size(), 3u);
  for (std::size_t i = 0; i < drawn.size(); ++i) {
    ASSERT_FALSE(drawn[i].empty()) << "entry " << i << " went out without a client id";
    for (std::size_t j = 0; j < i; ++j) ASSERT_NE(drawn[i], drawn[j]) << "entries " << j << " and " << i;
  }
  ASSERT_FALSE(result.has_value()) << "told done with the middle entry unanswered";
  const std::string& message = result.error().message();
  EXPECT_NE(message.find("1 of 3 entries not known"), std::string::npos) << message;
  EXPECT_NE(message.find("entry 1: not in the answer"), std::string::npos) << message;
  EXPECT_EQ(message.find("failed"), std::string::npos) << message;
  EXPECT_EQ(message.find("not asked"), std::string::npos) << message;
  const auto* outcome = result.error().template payload<zt_exchanges::common::BatchOutcome<Order>>();
  ASSERT_NE(outcome, nullptr);
  ASSERT_EQ(outcome->done.size(), 2u);
  EXPECT_EQ(outcome->done[0].client_order_id.value, drawn[0]);
  EXPECT_EQ(outcome->done[1].client_order_id.value, drawn[2]);
  ASSERT_EQ(outcome->unknown.size(), 1u);
  EXPECT_EQ(outcome->unknown[0].index, 1u);
}

// A batch of two sent under the client ids `drawn`, answered [entry 1 refused with `refusal`, entry 0 placed]:
// entry 1 failed alone, entry 0 is done under its own id.
template <class Order>
void expect_second_refused(const zt_core::Result<std::vector<Order>>& result, const std::vector<std::string>& drawn,
                           std::string_view refusal) {
  ASSERT_EQ(drawn.size(), 2u);
  for (std::size_t i = 0; i < drawn.size(); ++i) {
    ASSERT_FALSE(drawn[i].empty()) << "entry " << i << " went out without a client id";
    for (std::size_t j = 0; j < i; ++j) ASSERT_NE(drawn[i], drawn[j]) << "entries " << j << " and " << i;
  }
  ASSERT_FALSE(result.has_value()) << "told done with a refused entry";
  EXPECT_EQ(result.error().message(), "Place batch order: 1 of 2 entries failed: entry 1: " + std::string{refusal});
  const auto* outcome = result.error().template payload<zt_exchanges::common::BatchOutcome<Order>>();
  ASSERT_NE(outcome, nullptr);
  ASSERT_EQ(outcome->done.size(), 1u);
  EXPECT_EQ(outcome->done[0].client_order_id.value, drawn[0]);
  EXPECT_TRUE(outcome->unknown.empty());
  ASSERT_EQ(outcome->failed.size(), 1u);
  EXPECT_EQ(outcome->failed[0].index, 1u);
}

// A batch of two (titled `what`) whose entry 1 was answered with `code`, which the venue's table calls of unknown
// outcome, and text `text`: entry 1 is not known with its code and text, never failed, and the batch is of unknown
// outcome; entry 0 is done.
template <class Order>
void expect_second_of_unknown_outcome(const zt_core::Result<std::vector<Order>>& result, std::int64_t code,
                                      std::string_view text, std::string_view what = "Place batch order") {
  ASSERT_FALSE(result.has_value()) << "told done with an entry of unknown outcome";
  EXPECT_EQ(result.error().message(), std::string{what} + ": 1 of 2 entries not known (they may have been done): " +
                                          "entry 1: code " + std::to_string(code) + ": " + std::string{text});
  const auto* outcome = result.error().template payload<zt_exchanges::common::BatchOutcome<Order>>();
  ASSERT_NE(outcome, nullptr);
  EXPECT_EQ(outcome->done.size(), 1u);
  EXPECT_TRUE(outcome->failed.empty());
  EXPECT_EQ(outcome->unknown,
            (std::vector<zt_exchanges::common::FailedEntry>{{1, code, std::string{text}}}));
  const auto* failure = result.error().template find_payload<zt_core::domain::exchanges::common::ExchangeError>();
  ASSERT_NE(failure, nullptr);
  EXPECT_TRUE(failure->outcome_unknown);
}

}  // namespace zt_exchanges_testing

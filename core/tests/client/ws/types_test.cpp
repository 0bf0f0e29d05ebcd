// The exchange client's vocabulary: subscription identity and debug text, retry counts, the reconnect options'
// defaults and callback chaining, and the error texts the client adds.
#include <gtest/gtest.h>

#include <unordered_set>

#include "zt_core/client/ws/error.hpp"
#include "zt_core/client/ws/messages.hpp"
#include "zt_core/client/ws/models.hpp"

using namespace std::chrono_literals;
using zt_core::client::ws::ExchangeClientError;
using zt_core::client::ws::messages::SubscriptionMessage;
using zt_core::client::ws::messages::SubscriptionMessageHash;
using zt_core::client::ws::models::ReconnectOptions;
using zt_core::client::ws::models::Retries;

TEST(SubscriptionMessage, IsIdentifiedByEveryFieldAndPrintsThemAll) {
  const SubscriptionMessage order{"order", {"BTC", "USDT"}, {{"depth", "50"}, {"speed", "100ms"}}};
  std::unordered_set<SubscriptionMessage, SubscriptionMessageHash> set{order};
  EXPECT_TRUE(set.contains(SubscriptionMessage{"order", {"BTC", "USDT"}, {{"speed", "100ms"}, {"depth", "50"}}}));
  for (const auto& other : {SubscriptionMessage{"order", {"BTC", "USDT"}, {{"depth", "50"}, {"speed", "10ms"}}},
                            SubscriptionMessage{"order", {"BTC", "USDC"}, order.params},
                            SubscriptionMessage{"order", {"BTCU", "SDT"}, order.params},
                            SubscriptionMessage{"orders", {"BTC", "USDT"}, order.params}})
    EXPECT_FALSE(set.contains(other)) << other.debug();
  EXPECT_EQ(order.debug(),
            R"(SubscriptionMessage { topic: "order", currency_pair: CurrencyPair { base: "BTC", quote: "USDT" }, )"
            R"(params: {"depth": "50", "speed": "100ms"} })");
}

TEST(Retries, AbsentMeansWithoutEnd) {
  EXPECT_EQ(Retries::unlimited().count(), 18446744073709551615ULL);
  EXPECT_EQ(Retries::of(0).count(), 0u);
  EXPECT_EQ(Retries::of(5).count(), 5u);
}

TEST(ReconnectOptions, FiveShortWaitsAndChainedCallbacksRunNewestFirst) {
  ReconnectOptions options;
  const auto delays = options.retry_delays();
  EXPECT_EQ(delays, std::vector<std::chrono::steady_clock::duration>(5, 100ms));
  EXPECT_EQ(options.retry_delays().size(), 5u);  // a fresh sequence on every call

  std::vector<std::string> order;
  options.on_connect_callback = [&order] { order.push_back("original"); };
  options.hijack_on_connect_callback([&order] { order.push_back("first chained"); });
  options.hijack_on_connect_callback([&order] { order.push_back("second chained"); });
  options.on_connect_callback();
  EXPECT_EQ(order, (std::vector<std::string>{"second chained", "first chained", "original"}));
}

TEST(ExchangeClientError, TimeoutAndRefusalTexts) {
  EXPECT_EQ(ExchangeClientError::subscription_timeout(10s, "positions").to_string(),
            "Timeout after 10s when subscribing to 'positions'");
  const ExchangeClientError refused{ExchangeClientError::SubscriptionRefused{"order", "{\"ok\":0}"}};
  EXPECT_EQ(refused.to_string(), R"(Subscription to 'order' was refused: {"ok":0})");
  EXPECT_EQ(refused.debug(), R"(SubscriptionRefused("order", "{\"ok\":0}"))");
  EXPECT_EQ((ExchangeClientError{ExchangeClientError::UnsubscriptionRefused{"order", "no"}}.to_string()),
            "Unsubscription from 'order' was refused: no");
}

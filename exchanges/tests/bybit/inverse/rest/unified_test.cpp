// The Bybit inverse client built by the unified factory and used through the exchange-independent interface:
// order answers carry the raw reply record as JSON, open orders lose theirs, and every failure, refusals
// included, arrives as the Exchange variant with the client's message unchanged.
#include <gtest/gtest.h>

#include "bybit/inverse/fake_bybit.hpp"
#include "zt_core/domain/exchanges/unified_rest_client.hpp"
#include "zt_core/json/write.hpp"
#include "zt_exchanges/client/client.hpp"

namespace inverse_test {
namespace {

using namespace zt_core::domain::exchanges::entities;
namespace rest_caller = zt_core::domain::exchanges::rest_caller;

// What the unified interface puts in front of the client's own message. The failure checks add the
// client's text to it and compare the whole string, so a change to either part shows up.
constexpr std::string_view kPrefix = "An error occurred while calling the exchange's rest API: ";

// Builds the client through the factory for each test and keeps only the unified interface to it.
// Construction itself sends requests for the instrument pages, so a test that wants to prove
// nothing was sent compares against a count taken after setup, not against zero.
class BybitInverseUnified : public ::testing::Test {
 protected:
  BybitInverseUnified() {
    // Has to come before the factory call, which reads the instruments while it builds the client.
    fake_.serve_instruments();
    auto built = zt_core::block_on(zt_exchanges::client::Client::unified_rest_client(
        ExchangeCredentials::from_exchange_public(Exchange::BybitInverse, Environment::Mainnet, std::string{kKey},
                                                  std::string{kSecret}, ""),
        zt_core::cache::make_shared_cache(100)));
    // gtest's fatal assertions cannot be used in a constructor, so a failed build throws instead.
    // The error text reaches the test report, and no test runs on a null client.
    if (!built) throw std::runtime_error(built.error().debug());
    unified_ = std::move(*built);
  }

  // The error text of a failed unified call, or "ok".
  template <class T>
  static std::string error_of(const T& result) {
    // Works for results of any value type whose error offers to_string. A call that succeeds
    // unexpectedly yields "ok", which then shows up as a plain mismatch in the comparison.
    return result ? std::string{"ok"} : result.error().to_string();
  }

  // Declared before the client, so it is destroyed after it.
  FakeBybit fake_;
  std::shared_ptr<rest_caller::UnifiedRestClient> unified_;
};

TEST_F(BybitInverseUnified, TheFactoryBuildsTheInverseMarket) {
  EXPECT_TRUE(zt_exchanges::client::Client::serves(Exchange::BybitInverse));
  EXPECT_EQ(unified_->exchange(), Exchange::BybitInverse);
  EXPECT_EQ(unified_->client_id(), "bybit-inverse_v5");
  EXPECT_EQ(zt_core::block_on(unified_->base_url()), "api.bybit.com");
  // Setup accounts for both requests; asking for the name, id and base URL above added none.
  EXPECT_EQ(fake_.count(), 2u);  // both instrument pages
  auto symbols = zt_core::block_on(unified_->unified_symbol_info(CurrencyPair::make("XRP", "USD"), std::nullopt));
  ASSERT_TRUE(symbols.has_value());
  EXPECT_EQ(symbols->at("XRPUSD").max_qty, 50000.0);
  // Debug text tends to end up in logs, so the secret must not appear in it.
  EXPECT_EQ(unified_->debug().find(kSecret), std::string::npos);
}

TEST_F(BybitInverseUnified, AnswersOrdersWithTheirRawRecords) {
  fake_.serve("POST", "/v5/order/create", fixture("http_post_order_create.json"));
  fake_.serve("POST", "/v5/order/cancel", fixture("http_post_order_cancel.json"));
  fake_.serve("POST", "/v5/order/cancel-all", fixture("http_post_order_cancel_all.json"));
  fake_.serve("GET", "/v5/order/realtime", fixture("http_get_order_realtime_inverse.json"));

  auto placed = zt_core::block_on(unified_->unified_create_order(OrderRequest{
      .currency_pair = CurrencyPair::make("BTC", "USD"), .order_type = OrderType::market(), .quantity = 10}));
  ASSERT_TRUE(placed.has_value()) << placed.error().to_string();
  EXPECT_EQ(placed->exchange, Exchange::BybitInverse);
  EXPECT_EQ(placed->exchange_order_id.value, "1321003749386327552");
  // Compared as one JSON string, so a field that is added, dropped or moved in the raw record
  // fails the test.
  EXPECT_EQ(zt_core::json::to_string(placed->orig),
            R"({"orderId":"1321003749386327552","orderLinkId":"spot-test-postonly"})");

  auto cancelled = zt_core::block_on(unified_->unified_cancel_order(
      CancelOrderRequest{CurrencyPair::make("BTC", "USD"), ExchangeOrderId{"c6f055d9"}, std::nullopt}));
  ASSERT_TRUE(cancelled.has_value()) << cancelled.error().to_string();
  // The request named the order "c6f055d9", yet the record shows the longer id of the reply: it is
  // built from what the exchange answered, not from what was asked. The empty orderLinkId is kept
  // as well, not left out.
  EXPECT_EQ(zt_core::json::to_string(cancelled->orig),
            R"({"orderId":"c6f055d9-7f21-4079-913d-e6523a9cfffa","orderLinkId":""})");
  EXPECT_TRUE(
      zt_core::block_on(unified_->unified_cancel_all_orders({CurrencyPair::make("BTC", "USD"), {}})).has_value());

  auto open = zt_core::block_on(unified_->unified_get_open_orders(std::nullopt, std::nullopt));
  ASSERT_TRUE(open.has_value()) << open.error().to_string();
  ASSERT_EQ(open->size(), 1u);
  EXPECT_EQ(open->at(0).price, 30000.5);
  EXPECT_EQ(open->at(0).exchange, Exchange::BybitInverse);
  fake_.serve("GET", "/v5/order/realtime", envelope(R"({"category":"inverse","list":[],"nextPageCursor":""})"));
  // An empty list stays a success through the unified layer too.
  auto none = zt_core::block_on(unified_->unified_get_open_orders(std::nullopt, std::nullopt));
  ASSERT_TRUE(none.has_value());
  EXPECT_TRUE(none->read().empty());
}

TEST_F(BybitInverseUnified, FailuresArriveAsTheExchangeVariantUnchanged) {
  // Taken after the constructor's own requests, so the equal count at the end shows that none of
  // the refused calls reached the exchange.
  const std::size_t before = fake_.count();
  const ReplaceOrderRequest amend{.currency_pair = CurrencyPair::make("BTC", "USD"), .quantity = 1,
                                  .order_id = ExchangeOrderId{"1"}, .price = 1};
  // The calls run in order while this array is being filled; the loop below only compares their
  // texts. The wording separates operations the market does not support from those yet to be
  // implemented. Empty batches are refused as well, not answered with an empty success. The wallet
  // call differs from the rest: the operation exists, and it is its missing account type that is
  // refused.
  const std::pair<std::string, std::string> refusals[] = {
      {error_of(zt_core::block_on(unified_->unified_replace_order(amend))),
       "BybitInverse does not support replace_order"},
      {error_of(zt_core::block_on(unified_->unified_order_book_snapshot(CurrencyPair::make("BTC", "USD"), {}))),
       "BybitInverse does not support get_order_book_snapshot"},
      {error_of(zt_core::block_on(unified_->unified_batch_create_order({}))),
       "BybitInverse has yet to implement place_batch_order"},
      {error_of(zt_core::block_on(unified_->unified_batch_replace_order({amend}))),
       "BybitInverse has yet to implement replace_batch_order"},
      {error_of(zt_core::block_on(unified_->unified_batch_cancel_order({}))),
       "BybitInverse has yet to implement cancel_batch_order"},
      {error_of(zt_core::block_on(unified_->unified_get_wallet_balance(std::nullopt, std::nullopt))),
       "Account type is required!"},
  };
  for (const auto& [got, expected] : refusals) EXPECT_EQ(got, std::string{kPrefix} + expected);
  EXPECT_EQ(fake_.count(), before);

  // Unlike the refusals above, this failure comes after a request was sent and a readable reply
  // arrived.
  fake_.serve("GET", "/v5/market/tickers", envelope(R"({"category":"inverse","list":[]})"));
  auto rate = zt_core::block_on(unified_->unified_funding_rate(CurrencyPair::make("BTC", "USD")));
  ASSERT_FALSE(rate.has_value());
  // Checks the variant itself, since callers may branch on it; the matching prefix in the text
  // would not prove it alone.
  ASSERT_TRUE(rate.error().is_exchange());
  EXPECT_EQ(rate.error().to_string(), std::string{kPrefix} + "Exchange returned no ticker for BTCUSD");
}

}  // namespace
}  // namespace inverse_test

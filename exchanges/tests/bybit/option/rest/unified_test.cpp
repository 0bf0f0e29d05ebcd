// The Bybit option client as the unified factory hands it out: order answers carry the raw reply record as
// JSON, refused batch entries arrive as one Exchange error that keeps the accepted ones, and refusals of the
// market pass through unchanged.
#include <gtest/gtest.h>

#include "bybit/option/fake_bybit.hpp"
#include "zt_core/domain/exchanges/unified_rest_client.hpp"
#include "zt_core/json/write.hpp"
#include "zt_exchanges/client/client.hpp"

namespace option_test {
namespace {

using namespace zt_core::domain::exchanges::entities;
namespace rest_caller = zt_core::domain::exchanges::rest_caller;

// A limit order for 0.5 at 1500. The pair alone does not name an option contract; the expiry,
// strike and call or put travel in `extra_params`. With a strike of 40000 that is
// BTC-29DEC23-40000-C.
OrderRequest order(std::string_view strike, std::string_view client_id) {
  return OrderRequest{.currency_pair = CurrencyPair::make("BTC", "USDT"),
                      .order_type = OrderType::limit(),
                      .quantity = 0.5,
                      .client_order_id = ClientOrderId{std::string{client_id}},
                      .price = 1500.0,
                      .extra_params = option_params(kDec29, strike, "Call")};
}

class BybitOptionUnified : public ::testing::Test {
 protected:
  BybitOptionUnified() {
    // The instruments must be served before the factory runs, because building the client already
    // sends requests.
    serve_instruments(fake_);
    auto rest = zt_core::block_on(zt_exchanges::client::Client::unified_rest_client(
        ExchangeCredentials::from_exchange_public(Exchange::BybitOption, Environment::Mainnet, std::string{kKey},
                                                  std::string{kSecret}, ""),
        zt_core::cache::make_shared_cache(100)));
    // A fatal gtest assertion cannot be used in a constructor, so a failed build throws. The test
    // then fails with the reason before its body can use a null `unified_`.
    if (!rest) throw std::runtime_error("the factory did not build the option client: " + rest.error().debug());
    unified_ = std::move(*rest);
  }

  // Declared before the client so that it is destroyed after it.
  FakeBybit fake_{"option"};
  std::shared_ptr<rest_caller::UnifiedRestClient> unified_;
};

TEST_F(BybitOptionUnified, TheFactoryBuildsTheOptionClient) {
  EXPECT_EQ(unified_->exchange(), Exchange::BybitOption);
  EXPECT_EQ(unified_->client_id(), "bybit-option_v5");
  // Both requests were sent during construction; the count is taken before the symbol lookup below
  // so that nothing else can add to it.
  EXPECT_EQ(fake_.count(), 2u);
  // The client's debug text must contain neither the key nor the secret.
  EXPECT_EQ(unified_->debug().find(kKey), std::string::npos);
  EXPECT_EQ(unified_->debug().find(kSecret), std::string::npos);
  auto symbols = zt_core::block_on(unified_->unified_symbol_info(CurrencyPair::make("BTC", "USDT"),
                                                                 option_params(kJan5, "40000", "P")));
  ASSERT_TRUE(symbols.has_value()) << symbols.error().to_string();
  EXPECT_EQ(symbols->at("BTC-5JAN24-40000-P").min_qty, 0.01);
}

TEST_F(BybitOptionUnified, AnswersOrdersWithTheirRawRecords) {
  fake_.serve("POST", "/v5/order/create", fixture("http_post_order_create.json"));
  fake_.serve("POST", "/v5/order/create-batch", fixture("http_post_order_create_batch_option.json"));
  auto placed = zt_core::block_on(unified_->unified_create_order(order("40000", "cid-1")));
  ASSERT_TRUE(placed.has_value()) << placed.error().to_string();
  EXPECT_EQ(placed->exchange, Exchange::BybitOption);
  EXPECT_EQ(placed->exchange_order_id.value, "1321003749386327552");
  // The link id is the one in the fixture, not the cid-1 that was sent, which shows that `orig` is
  // taken from the reply and not rebuilt from the request. The comparison is on text, so the order
  // of the keys counts too.
  EXPECT_EQ(zt_core::json::to_string(placed->orig),
            R"({"orderId":"1321003749386327552","orderLinkId":"spot-test-postonly"})");

  auto batch =
      zt_core::block_on(unified_->unified_batch_create_order({order("40000", "cid-1"), order("40000", "cid-2")}));
  // One refused entry turns the whole batch into an error, even though the other order was
  // accepted. Entries are numbered from zero: "entry 1" is the second order, cid-2, and the
  // accepted cid-1 is kept in the payload read below.
  ASSERT_FALSE(batch.has_value());
  ASSERT_TRUE(batch.error().is_exchange());
  EXPECT_EQ(batch.error().to_string(),
            "An error occurred while calling the exchange's rest API: Place batch order: 1 of 2 entries failed: "
            "entry 1: code 110007: Insufficient available balance");
  // The payload is asked for by its full type, the batch outcome over the unified order with
  // Bybit's batch result as its raw record. A caller needs this to learn which orders went
  // through, since the error text lists only the failed ones.
  const auto* outcome = batch.error().exchange_error()->find_payload<zt_exchanges::common::BatchOutcome<
      UnifiedOrder<zt_exchanges::bybit::models::CreateBatchOrderResult>>>();
  ASSERT_NE(outcome, nullptr);
  ASSERT_EQ(outcome->done.size(), 1u);
  EXPECT_EQ(zt_core::json::to_string(outcome->done.at(0).orig),
            R"({"orderId":"8b0a5a4c-3f1e-4c8e-9d0b-5a1c2e3f4a01","orderLinkId":"cid-1","category":"option",)"
            R"("symbol":"BTC-29DEC23-40000-C","createAt":"1703800000100"})");
}

TEST_F(BybitOptionUnified, PassesQueriesAndRefusalsThrough) {
  fake_.serve("GET", "/v5/order/realtime", fixture("http_get_order_realtime.json"));
  // With no pair and no extras the query carries just the category and the default limit. Two
  // orders are fewer than 50, so a single request completes the list.
  auto open = zt_core::block_on(unified_->unified_get_open_orders(std::nullopt, std::nullopt));
  ASSERT_TRUE(open.has_value()) << open.error().to_string();
  ASSERT_EQ(open->size(), 2u);
  EXPECT_EQ(open->at(1).client_order_id.value, "test-000006");
  EXPECT_EQ(fake_.last().query, "category=option&limit=50");

  // Taken after the open orders call, so the final check covers just the three refusals that
  // follow.
  const std::size_t sent = fake_.count();
  auto wallet = zt_core::block_on(unified_->unified_get_wallet_balance(std::nullopt, std::nullopt));
  ASSERT_FALSE(wallet.has_value());
  // The unified layer puts its own prefix before the client's message and leaves the message
  // itself as it was. The same holds for the two refusals below, where "has yet to implement" and
  // "does not support" stay distinct.
  EXPECT_EQ(wallet.error().to_string(),
            "An error occurred while calling the exchange's rest API: Account type is required!");
  auto funding = zt_core::block_on(unified_->unified_funding_rate(CurrencyPair::make("BTC", "USDT")));
  ASSERT_FALSE(funding.has_value());
  EXPECT_EQ(funding.error().to_string(),
            "An error occurred while calling the exchange's rest API: BybitOption has yet to implement "
            "get_funding_rate");
  auto book = zt_core::block_on(unified_->unified_order_book_snapshot(CurrencyPair::make("BTC", "USDT"), std::nullopt));
  ASSERT_FALSE(book.has_value());
  EXPECT_EQ(book.error().to_string(),
            "An error occurred while calling the exchange's rest API: BybitOption does not support "
            "get_order_book_snapshot");
  // None of the three refused calls reached the fake.
  EXPECT_EQ(fake_.count(), sent);
}

}  // namespace
}  // namespace option_test

// The Bybit linear client behind the exchange-independent interface: order answers carry the raw reply record
// as JSON, open orders lose their raw record, and every failure arrives as the Exchange variant unchanged.
#include <gtest/gtest.h>

#include <cmath>

#include "bybit/linear/fake_bybit.hpp"
#include "zt_core/domain/exchanges/unified_rest_client.hpp"
#include "zt_core/json/write.hpp"
#include "zt_core/log.hpp"

namespace linear_test {
namespace {

using namespace zt_core::domain::exchanges::entities;
namespace rest_caller = zt_core::domain::exchanges::rest_caller;

OrderRequest order(std::string_view base) {
  return OrderRequest{.currency_pair = CurrencyPair::make(base, "USDT"),
                      .order_type = OrderType::limit(),
                      .quantity = 0.01,
                      .client_order_id = ClientOrderId{"cid-1"},
                      .price = 100.0};
}

class BybitLinearUnified : public ::testing::Test {
 protected:
  BybitLinearUnified() : unified_{rest_caller::make_unified(make_client(fake_))} {}

  FakeBybit fake_;
  std::shared_ptr<rest_caller::UnifiedRestClient> unified_;
};

TEST_F(BybitLinearUnified, AnswersOrdersWithTheirRawRecords) {
  fake_.serve("POST", "/v5/order/create", fixture("http_post_order_create.json"));
  fake_.serve("POST", "/v5/order/create-batch", fixture("http_post_order_create_batch.json"));
  auto placed = zt_core::block_on(unified_->unified_create_order(order("BTC")));
  ASSERT_TRUE(placed.has_value()) << placed.error().to_string();
  EXPECT_EQ(placed->exchange, Exchange::BybitLinear);
  EXPECT_EQ(placed->exchange_order_id.value, "1321003749386327552");
  EXPECT_EQ(placed->client_order_id.value, "spot-test-postonly");
  EXPECT_EQ(zt_core::json::to_string(placed->orig),
            R"({"orderId":"1321003749386327552","orderLinkId":"spot-test-postonly"})");

  // The fixture's second entry is refused in retExtInfo: the batch fails naming it, and the placed entry stays
  // reachable from the error.
  auto first = order("BTC");
  first.client_order_id = ClientOrderId{"batch-01"};
  auto second = order("ETH");
  second.client_order_id = ClientOrderId{"batch-02"};
  auto batch = zt_core::block_on(unified_->unified_batch_create_order({first, second}));
  ASSERT_FALSE(batch.has_value());
  ASSERT_TRUE(batch.error().is_exchange());
  const zt_core::Error& batch_error = *batch.error().exchange_error();
  EXPECT_EQ(batch_error.message(),
            "Place batch order: 1 of 2 entries failed: entry 1: code 10001: params error: qty invalid");
  const auto* outcome = batch_error.find_payload<
      zt_exchanges::common::BatchOutcome<zt_core::domain::exchanges::entities::UnifiedOrder<
          zt_exchanges::bybit::models::CreateBatchOrderResult>>>();
  ASSERT_NE(outcome, nullptr);
  ASSERT_EQ(outcome->done.size(), 1u);
  EXPECT_EQ(zt_core::json::to_string(outcome->done.at(0).orig),
            R"({"orderId":"b15a4cd4-7f72-4f4d-b3d6-1e8e2c4bc8a0","orderLinkId":"batch-01","category":"linear",)"
            R"("symbol":"BTCUSDT","createAt":"1713434102752"})");

  auto refused = zt_core::block_on(unified_->unified_batch_create_order({order("BTC"), order("XRP")}));
  ASSERT_FALSE(refused.has_value());
  ASSERT_TRUE(refused.error().is_exchange());
  EXPECT_EQ(refused.error().exchange_error()->message(),
            R"(This currency pair is invalid: CurrencyPair { base: "XRP", quote: "USDT" })");
}

// A quantity refused before anything is sent is shown as it is: the words of a failed exchange call would send the
// user looking at the exchange.
TEST_F(BybitLinearUnified, AQuantityRefusedBeforeSendingSaysNothingOfTheExchange) {
  const std::size_t before = fake_.count();
  for (const double quantity : {std::nan(""), 0.0001, 1e9}) {
    SCOPED_TRACE(quantity);
    OrderRequest request = order("BTC");
    request.quantity = quantity;
    auto refused = zt_core::block_on(unified_->unified_create_order(request));
    ASSERT_FALSE(refused.has_value());
    EXPECT_EQ(refused.error().to_string().rfind("The quantity is invalid: ", 0), 0u) << refused.error().to_string();
    EXPECT_EQ(refused.error().into_error().message(), refused.error().to_string());
  }
  EXPECT_EQ(fake_.count(), before);
}

// An order whose record does not read is left out of the list by the ids it names, and the list says so: asked
// whether that order is still open, it answers "not known", never "no". Bybit's documented "RPI" time in force
// reads, as a post-only order.
TEST_F(BybitLinearUnified, AnOpenOrderLeftOutIsNotKnownGone) {
  std::string list = fixture("http_get_order_realtime.json");
  list.replace(list.find(R"("price": "1600.00")"), 18, R"("price": "NaN")");
  list.replace(list.find(R"("timeInForce": "IOC")"), 20, R"("timeInForce": "RPI")");
  fake_.serve("GET", "/v5/order/realtime", list);
  zt_core::log::ScopedCapture capture{"zt_exchanges", zt_core::log::Level::Warn};
  auto open = zt_core::block_on(unified_->unified_get_open_orders(CurrencyPair::make("ETH", "USDT"), std::nullopt));
  ASSERT_TRUE(open.has_value()) << open.error().to_string();
  ASSERT_EQ(open->size(), 1u);
  EXPECT_EQ(open->at(0).client_order_id.value, "test-000006");
  EXPECT_EQ(open->at(0).time_in_force, TimeInForce::PostOnly);
  ASSERT_EQ(open->left_out().size(), 1u);
  const LeftOutOrder& left = open->left_out().front();
  EXPECT_EQ(left.order_id, "fd4300ae-7847-404e-b947-b46980a4d140");
  EXPECT_EQ(left.client_id, "test-000005");
  EXPECT_EQ(left.symbol, "ETHUSDT");
  EXPECT_TRUE(left.why.starts_with(R"(its "price" does not read: )")) << left.why;
  EXPECT_TRUE(capture.sink().contains(
      R"(Open order "fd4300ae-7847-404e-b947-b46980a4d140" of "ETHUSDT" left out: its "price" does not read)"));
  EXPECT_EQ(open->still_open({.client_id = "test-000005"}), StillOpen::NotKnown);
  EXPECT_EQ(open->still_open({.order_id = "fd4300ae-7847-404e-b947-b46980a4d140"}), StillOpen::NotKnown);
  EXPECT_EQ(open->still_open({.client_id = "test-000006"}), StillOpen::Yes);
  EXPECT_EQ(open->still_open({.order_id = "another", .client_id = "test-000009"}), StillOpen::No);
  EXPECT_EQ(open->none_open(), StillOpen::No);
}

TEST_F(BybitLinearUnified, ListsOpenOrdersAndPassesTheRestThrough) {
  fake_.serve("GET", "/v5/order/realtime", fixture("http_get_order_realtime.json"));
  fake_.serve("POST", "/v5/order/cancel-all", fixture("http_post_order_cancel_all.json"));
  auto open = zt_core::block_on(unified_->unified_get_open_orders(std::nullopt, ExtraParams{{"limit", "20"}}));
  ASSERT_TRUE(open.has_value()) << open.error().to_string();
  ASSERT_EQ(open->size(), 2u);
  EXPECT_EQ(open->at(1).client_order_id.value, "test-000006");
  EXPECT_EQ(open->at(1).side, OrderSide::Sell);
  EXPECT_EQ(open->at(1).price, 1700.0);
  EXPECT_EQ(fake_.last().query, "category=linear&limit=20&settleCoin=USDT");

  EXPECT_TRUE(
      zt_core::block_on(unified_->unified_cancel_all_orders({CurrencyPair::make("BTC", "USDT"), {}})).has_value());
  auto symbols = zt_core::block_on(unified_->unified_symbol_info(CurrencyPair::make("DOGE", "USDT"), std::nullopt));
  ASSERT_TRUE(symbols.has_value());
  EXPECT_EQ(symbols->at("DOGEUSDT").min_qty, 1.0);

  auto book = zt_core::block_on(unified_->unified_order_book_snapshot(CurrencyPair::make("BTC", "USDT"), std::nullopt));
  ASSERT_FALSE(book.has_value());
  EXPECT_EQ(book.error().to_string(),
            "An error occurred while calling the exchange's rest API: BybitLinear does not support "
            "get_order_book_snapshot");

  EXPECT_EQ(unified_->exchange(), Exchange::BybitLinear);
  EXPECT_EQ(unified_->client_id(), "bybit-linear_v5");
  EXPECT_EQ(unified_->debug().find(kKey), std::string::npos);
  EXPECT_EQ(unified_->debug().find(kSecret), std::string::npos);
}

}  // namespace
}  // namespace linear_test

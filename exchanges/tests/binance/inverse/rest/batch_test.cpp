// Batch orders of the Binance COIN-M client: the JSON list percent-encoded into the signed query, the entries
// Binance accepted kept when others fail, and the batch cancel refused before sending when Binance would drop
// some of its ids or cancel under the wrong symbol.
#include <regex>

#include <gtest/gtest.h>

#include "binance/inverse/fake_binance_inverse.hpp"
#include "support/batch_checks.hpp"
#include "zt_exchanges/common/batch.hpp"

namespace binance_inverse_test {
namespace {

using namespace zt_core::domain::exchanges::entities;
using Placed = UnifiedOrder<inverse::models::CreateOrderResult>;

std::string listed(std::string entry) { return "[" + entry + "]"; }

// `record` (a fixture's order) as Binance answers it for the order `order_id` placed as `client_id` (JSON text).
std::string answering(std::string record, std::string_view order_id, std::string_view client_id) {
  record = std::regex_replace(record, std::regex(R"("orderId": \d+)"), "\"orderId\": " + std::string{order_id});
  return std::regex_replace(record, std::regex(R"("clientOrderId": "[^"]*")"),
                            "\"clientOrderId\": \"" + std::string{client_id} + "\"");
}

OrderRequest limit(std::string_view base, double quantity, double price, std::string_view client_id) {
  OrderRequest r;
  r.currency_pair = CurrencyPair::make(base, "USD");
  r.side = OrderSide::Buy;
  r.order_type = OrderType::limit();
  r.quantity = quantity;
  r.price = price;
  r.client_order_id = ClientOrderId{std::string{client_id}};
  return r;
}

CancelOrderRequest cancel(std::optional<CurrencyPair> pair, OrderId id) {
  CancelOrderRequest r;
  r.currency_pair = std::move(pair);
  r.order_id = std::move(id);
  return r;
}

class BinanceInverseBatch : public ::testing::Test {
 protected:
  BinanceInverseBatch() : client_{make_client(fake_)} {}
  FakeBinance fake_;
  std::shared_ptr<const inverse::Client> client_;
};

TEST_F(BinanceInverseBatch, PlacesABatchAndKeepsTheAcceptedOrdersWhenOneFails) {
  fake_.serve_signed("POST", "/dapi/v1/batchOrders", fixture("http_post_dapi_v1_batchOrders_inverse_partial.json"));
  auto placed = zt_core::block_on(client_->place_batch_order(
      {limit("BTC", 10, 43000, "b-1"), limit("BTC", 5, 43000, "b-2"), limit("BTC", 1, 43000, "b-3")}));
  EXPECT_EQ(fake_.last().method, "POST");
  EXPECT_EQ(fake_.last().path, "/dapi/v1/batchOrders");
  EXPECT_EQ(sent_list(fake_, "batchOrders"),
            R"([{"newClientOrderId":"b-1","positionSide":"BOTH","price":"43000","quantity":"10","side":"BUY",)"
            R"("symbol":"BTCUSD_PERP","timeInForce":"GTC","type":"LIMIT"},)"
            R"({"newClientOrderId":"b-2","positionSide":"BOTH","price":"43000","quantity":"5","side":"BUY",)"
            R"("symbol":"BTCUSD_PERP","timeInForce":"GTC","type":"LIMIT"},)"
            R"({"newClientOrderId":"b-3","positionSide":"BOTH","price":"43000","quantity":"1","side":"BUY",)"
            R"("symbol":"BTCUSD_PERP","timeInForce":"GTC","type":"LIMIT"}])");
  ASSERT_FALSE(placed.has_value());
  EXPECT_EQ(placed.error().message(),
            "Place batch order: 1 of 3 entries failed: entry 1: code -2019: Margin is insufficient.");
  const auto* outcome = placed.error().payload<zt_exchanges::common::BatchOutcome<Placed>>();
  ASSERT_NE(outcome, nullptr);
  ASSERT_EQ(outcome->done.size(), 2u);  // the live orders are still reported
  EXPECT_EQ(outcome->done[0].client_order_id.value, "b-1");
  EXPECT_EQ(outcome->done[1].exchange_order_id.value, "22542181");

  fake_.serve_signed("POST", "/dapi/v1/batchOrders",
                     listed(answering(fixture("http_post_dapi_v1_order_inverse.json"), "22542179", "b-1")));
  auto all = zt_core::block_on(client_->place_batch_order({limit("BTC", 10, 43000, "b-1")}));
  ASSERT_TRUE(all.has_value()) << all.error().debug();
  ASSERT_EQ(all->size(), 1u);
  EXPECT_EQ(all->at(0).exchange, Exchange::BinanceInverse);
}

// "Execution status unknown" (-1007) on an entry may mean the order was placed: the entry is not known, as a single
// placement answered so is, never refused.
TEST_F(BinanceInverseBatch, AnEntryOfUnknownOutcomeIsNotKnown) {
  constexpr std::string_view kTimeout =
      "Timeout waiting for response from backend server. Send status unknown; execution status unknown.";
  std::string answer =
      zt_testing::replaced(fixture("http_post_dapi_v1_batchOrders_inverse_partial.json"), "-2019", "-1007");
  answer = zt_testing::replaced(answer, "Margin is insufficient.", kTimeout);
  // The fixture answers three entries; this batch sends two.
  answer = answer.substr(0, answer.rfind(",\n  {")) + "\n]";
  fake_.serve_signed("POST", "/dapi/v1/batchOrders", answer);
  auto placed =
      zt_core::block_on(client_->place_batch_order({limit("BTC", 10, 43000, "b-1"), limit("BTC", 5, 43000, "b-2")}));
  zt_exchanges_testing::expect_second_of_unknown_outcome(placed, -1007, kTimeout);
}

TEST_F(BinanceInverseBatch, RefusesABatchWithAnInvalidOrderBeforeSending) {
  const std::size_t before = fake_.count();
  auto unknown = zt_core::block_on(
      client_->place_batch_order({limit("BTC", 10, 43000, "b-1"), limit("XRP", 10, 1, "b-2")}));
  EXPECT_EQ(message_of(unknown), R"(This currency pair is invalid: CurrencyPair { base: "XRP", quote: "USD" })");
  auto too_small = zt_core::block_on(
      client_->place_batch_order({limit("BTC", 10, 43000, "b-1"), limit("BTC", 0.1, 43000, "b-2")}));
  EXPECT_EQ(message_of(too_small),
            "The quantity is invalid: 0.1, quantity must be within: 1.0, and: 1000000.0");
  EXPECT_EQ(fake_.count(), before);
}

TEST_F(BinanceInverseBatch, CancelsByOneIdKindOnOneSymbol) {
  const std::string record = fixture("http_delete_dapi_v1_order_inverse.json");
  fake_.serve_signed("DELETE", "/dapi/v1/batchOrders",
                     "[" + answering(record, "11", "c-11") + "," + answering(record, "12", "c-12") + "]");
  const auto btc = CurrencyPair::make("BTC", "USD");
  auto by_id = zt_core::block_on(
      client_->cancel_batch_order({cancel(btc, ExchangeOrderId{"11"}), cancel(btc, ExchangeOrderId{"+12"})}));
  ASSERT_TRUE(by_id.has_value()) << by_id.error().debug();
  EXPECT_EQ(fake_.last().method, "DELETE");
  EXPECT_EQ(fake_.last().path, "/dapi/v1/batchOrders");
  EXPECT_EQ(by_id->at(0).orig.order_type.text, "TAKE_PROFIT_MARKET");
  EXPECT_TRUE(unsigned_part(fake_.last().query).starts_with("symbol=BTCUSD_PERP&orderIdList="));
  EXPECT_EQ(sent_list(fake_, "orderIdList"), "[11,12]");

  fake_.serve_signed("DELETE", "/dapi/v1/batchOrders",
                     "[" + answering(record, "21", R"(a\"b)") + "," + answering(record, "22", "c") + "]");
  ASSERT_TRUE(zt_core::block_on(client_->cancel_batch_order(
                                    {cancel(btc, ClientOrderId{"a\"b"}), cancel(btc, ClientOrderId{"c"})}))
                  .has_value());
  EXPECT_EQ(sent_list(fake_, "origClientOrderIdList"), R"(["a\"b","c"])");
  EXPECT_EQ(sent_list(fake_, "orderIdList"), "absent");

  struct Case {
    std::vector<CancelOrderRequest> requests;
    std::string expected;
  };
  const Case refused[] = {
      {{}, "Cancel batch order: no order to cancel"},
      {{cancel(std::nullopt, ExchangeOrderId{"11"}), cancel(btc, ExchangeOrderId{"12"})}, "Symbol is required!"},
      {{cancel(btc, ExchangeOrderId{"11"}), cancel(btc, ClientOrderId{"c"})},
       "Cancel batch order: exchange order ids and client order ids cannot be cancelled in one batch"},
      {{cancel(btc, ExchangeOrderId{"11"}), cancel(CurrencyPair::make("ETH", "USD"), ExchangeOrderId{"12"})},
       "Cancel batch order: all orders must be of one symbol, got BTCUSD_PERP and ETHUSD_PERP"},
      {{cancel(btc, ExchangeOrderId{"18446744073709551616"})},
       "Unable to parse batch cancel exchange order id to u64: ParseIntError { kind: PosOverflow }"},
  };
  const std::size_t before = fake_.count();
  for (const Case& c : refused) {
    SCOPED_TRACE(c.expected);
    EXPECT_EQ(message_of(zt_core::block_on(client_->cancel_batch_order(c.requests))), c.expected);
  }
  EXPECT_EQ(fake_.count(), before);
}

TEST_F(BinanceInverseBatch, ReplacesABatch) {
  fake_.serve_signed("PUT", "/dapi/v1/batchOrders",
                     "[" + fixture("http_put_dapi_v1_order_inverse.json") +
                         R"(,{"code": -4028, "msg": "Timestamp for this request is outside of the recvWindow."}])");
  ReplaceOrderRequest by_client;
  by_client.currency_pair = CurrencyPair::make("BTC", "USD");
  by_client.side = OrderSide::Sell;
  by_client.quantity = 12;
  by_client.price = 42000.1;
  by_client.order_id = ClientOrderId{"my-order-1"};  // each entry names its order by the id it was placed with
  ReplaceOrderRequest by_id = by_client;
  by_id.order_id = ExchangeOrderId{"1"};
  auto replaced = zt_core::block_on(client_->replace_batch_order({by_client, by_id}));
  EXPECT_EQ(fake_.last().method, "PUT");
  EXPECT_EQ(fake_.last().path, "/dapi/v1/batchOrders");
  EXPECT_EQ(sent_list(fake_, "batchOrders"),
            R"([{"origClientOrderId":"my-order-1","price":"42000.1","quantity":"12","side":"SELL",)"
            R"("symbol":"BTCUSD_PERP"},{"orderId":"1","price":"42000.1","quantity":"12","side":"SELL",)"
            R"("symbol":"BTCUSD_PERP"}])");
  ASSERT_FALSE(replaced.has_value());
  EXPECT_NE(message_of(replaced).find("entry 1: code -4028"), std::string::npos) << message_of(replaced);
  using Replaced = UnifiedOrder<inverse::models::ReplaceOrderResult>;
  const auto* outcome = replaced.error().payload<zt_exchanges::common::BatchOutcome<Replaced>>();
  ASSERT_NE(outcome, nullptr);
  ASSERT_EQ(outcome->done.size(), 1u);
  EXPECT_EQ(outcome->done[0].exchange_order_id.value, "20072994037");
}

}  // namespace
}  // namespace binance_inverse_test

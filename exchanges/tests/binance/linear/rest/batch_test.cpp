// Batch orders of the Binance USD-M client: the JSON list percent-encoded into the signed query, the entries
// Binance accepted kept when others fail, and the batch cancel refused before sending when Binance would drop
// some of its ids.
#include <regex>

#include <gtest/gtest.h>

#include "binance/linear/fake_binance_linear.hpp"
#include "support/batch_checks.hpp"
#include "zt_exchanges/common/batch.hpp"

namespace binance_linear_test {
namespace {

using namespace zt_core::domain::exchanges::entities;
using Placed = UnifiedOrder<linear::models::CreateOrderResult>;

int hex_digit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;
}

// The text with every %XX written as its byte; "!" marks a malformed escape.
std::string percent_decoded(std::string_view text) {
  std::string out;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] != '%') {
      out.push_back(text[i]);
      continue;
    }
    if (i + 2 >= text.size() || hex_digit(text[i + 1]) < 0 || hex_digit(text[i + 2]) < 0) return "!";
    out.push_back(static_cast<char>(hex_digit(text[i + 1]) * 16 + hex_digit(text[i + 2])));
    i += 2;
  }
  return out;
}

// The decoded value of `name` in the last query, with a check that it went out encoded.
std::string sent_list(const FakeBinance& fake, std::string_view name) {
  const auto raw = binance_test::query_value(fake.last().query, name);
  if (!raw) return "absent";
  if (raw->find_first_of("[]{}\",") != std::string::npos) return "not encoded: " + *raw;
  return percent_decoded(*raw);
}

// A batch reply of one entry.
// `record` (a fixture's order) as Binance answers it for the order `order_id` placed as `client_id` (JSON text).
std::string answering(std::string record, std::string_view order_id, std::string_view client_id) {
  record = std::regex_replace(record, std::regex(R"("orderId": \d+)"), "\"orderId\": " + std::string{order_id});
  return std::regex_replace(record, std::regex(R"("clientOrderId": "[^"]*")"),
                            "\"clientOrderId\": \"" + std::string{client_id} + "\"");
}

OrderRequest limit(std::string_view base, double quantity, double price, std::string_view client_id) {
  OrderRequest r;
  r.currency_pair = CurrencyPair::make(base, "USDT");
  r.side = OrderSide::Buy;
  r.order_type = OrderType::limit();
  r.quantity = quantity;
  r.price = price;
  r.client_order_id = ClientOrderId{std::string{client_id}};
  return r;
}

class BinanceLinearBatch : public ::testing::Test {
 protected:
  BinanceLinearBatch() : client_{make_client(fake_)} {}
  FakeBinance fake_;
  std::shared_ptr<const linear::Client> client_;
};

TEST_F(BinanceLinearBatch, PlacesABatchAndKeepsTheAcceptedOrdersWhenOneFails) {
  fake_.serve_signed("POST", "/fapi/v1/batchOrders", fixture("http_post_fapi_v1_batchOrders_linear_partial.json"));
  auto placed = zt_core::block_on(
      client_->place_batch_order({limit("BTC", 0.012, 43000, "b-1"), limit("BTC", 0.5, 43000, "b-2")}));
  EXPECT_EQ(fake_.last().method, "POST");
  EXPECT_EQ(fake_.last().path, "/fapi/v1/batchOrders");
  EXPECT_EQ(sent_list(fake_, "batchOrders"),
            R"([{"newClientOrderId":"b-1","positionSide":"BOTH","price":"43000","quantity":"0.012","side":"BUY",)"
            R"("symbol":"BTCUSDT","timeInForce":"GTC","type":"LIMIT"},)"
            R"({"newClientOrderId":"b-2","positionSide":"BOTH","price":"43000","quantity":"0.5","side":"BUY",)"
            R"("symbol":"BTCUSDT","timeInForce":"GTC","type":"LIMIT"}])");
  ASSERT_FALSE(placed.has_value());
  EXPECT_EQ(placed.error().message(), "Place batch order: 1 of 2 entries failed: entry 1: code -2019: Margin is "
                                      "insufficient.");
  const auto* outcome = placed.error().payload<zt_exchanges::common::BatchOutcome<Placed>>();
  ASSERT_NE(outcome, nullptr);
  ASSERT_EQ(outcome->done.size(), 1u);  // the live order is still reported
  EXPECT_EQ(outcome->done[0].exchange_order_id.value, "22542180");

  // Every entry accepted: the orders in reply order.
  fake_.serve_signed("POST", "/fapi/v1/batchOrders", "[]");
  auto none = zt_core::block_on(client_->place_batch_order({}));
  ASSERT_TRUE(none.has_value()) << none.error().debug();
  EXPECT_EQ(sent_list(fake_, "batchOrders"), "[]");
}

// "Execution status unknown" (-1007) on an entry may mean the order was placed: the entry is not known, as a single
// placement answered so is, never refused.
TEST_F(BinanceLinearBatch, AnEntryOfUnknownOutcomeIsNotKnown) {
  constexpr std::string_view kTimeout =
      "Timeout waiting for response from backend server. Send status unknown; execution status unknown.";
  std::string answer =
      zt_testing::replaced(fixture("http_post_fapi_v1_batchOrders_linear_partial.json"), "-2019", "-1007");
  answer = zt_testing::replaced(answer, "Margin is insufficient.", kTimeout);
  fake_.serve_signed("POST", "/fapi/v1/batchOrders", answer);
  auto placed = zt_core::block_on(
      client_->place_batch_order({limit("BTC", 0.012, 43000, "b-1"), limit("BTC", 0.5, 43000, "b-2")}));
  zt_exchanges_testing::expect_second_of_unknown_outcome(placed, -1007, kTimeout);
}

TEST_F(BinanceLinearBatch, RefusesABatchWithAnInvalidOrderBeforeSending) {
  const std::size_t before = fake_.count();
  auto placed = zt_core::block_on(client_->place_batch_order(
      {limit("BTC", 0.012, 43000, "b-1"), limit("BTC", 0.0001, 43000, "b-2"), limit("BTC", 0.012, 43000, "b-3")}));
  EXPECT_EQ(message_of(placed), "The quantity is invalid: 0.0001, quantity must be within: 0.001, and: 1000.0");
  EXPECT_EQ(fake_.count(), before);
}

TEST_F(BinanceLinearBatch, CancelsByOneIdKindOnOneSymbol) {
  const std::string record = fixture("http_delete_fapi_v1_order_linear.json");
  fake_.serve_signed("DELETE", "/fapi/v1/batchOrders",
                     "[" + answering(record, "11", "c-11") + "," + answering(record, "12", "c-12") + "]");
  const auto cancel = [](std::optional<CurrencyPair> pair, OrderId id) {
    CancelOrderRequest r;
    r.currency_pair = std::move(pair);
    r.order_id = std::move(id);
    return r;
  };
  const auto btc = CurrencyPair::make("BTC", "USDT");
  auto by_id = zt_core::block_on(
      client_->cancel_batch_order({cancel(btc, ExchangeOrderId{"11"}), cancel(btc, ExchangeOrderId{"12"})}));
  ASSERT_TRUE(by_id.has_value()) << by_id.error().debug();
  EXPECT_EQ(by_id->at(0).orig.order_type.text, "TAKE_PROFIT_MARKET");
  EXPECT_TRUE(unsigned_part(fake_.last().query).starts_with("symbol=BTCUSDT&orderIdList="));
  EXPECT_EQ(sent_list(fake_, "orderIdList"), "[11,12]");

  fake_.serve_signed("DELETE", "/fapi/v1/batchOrders",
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
      {{cancel(btc, ExchangeOrderId{"11"}), cancel(CurrencyPair::make("ETH", "USDT"), ExchangeOrderId{"12"})},
       "Cancel batch order: all orders must be of one symbol, got BTCUSDT and ETHUSDT"},
      {{cancel(btc, ExchangeOrderId{"12a"})},
       "Unable to parse batch cancel exchange order id to u64: ParseIntError { kind: InvalidDigit }"},
  };
  const std::size_t before = fake_.count();
  for (const Case& c : refused) {
    SCOPED_TRACE(c.expected);
    EXPECT_EQ(message_of(zt_core::block_on(client_->cancel_batch_order(c.requests))), c.expected);
  }
  EXPECT_EQ(fake_.count(), before);
}

TEST_F(BinanceLinearBatch, ReplacesABatch) {
  const std::string amended = fixture("http_put_fapi_v1_order_linear.json");
  fake_.serve_signed("PUT", "/fapi/v1/batchOrders",
                     "[" + amended + "," + answering(amended, "1", "placed-as-1") + "]");
  ReplaceOrderRequest by_client;
  by_client.currency_pair = CurrencyPair::make("BTC", "USDT");
  by_client.side = OrderSide::Sell;
  by_client.quantity = 0.0129;  // cut to the lot of 0.001
  by_client.price = 42000.1;
  by_client.order_id = ClientOrderId{"my-order-1"};  // each entry names its order by the id it was placed with
  ReplaceOrderRequest by_id = by_client;
  by_id.order_id = ExchangeOrderId{"1"};
  auto replaced = zt_core::block_on(client_->replace_batch_order({by_client, by_id}));
  ASSERT_TRUE(replaced.has_value()) << replaced.error().debug();
  EXPECT_EQ(fake_.last().method, "PUT");
  EXPECT_EQ(sent_list(fake_, "batchOrders"),
            R"([{"origClientOrderId":"my-order-1","price":"42000.1","quantity":"0.012","side":"SELL",)"
            R"("symbol":"BTCUSDT"},{"orderId":"1","price":"42000.1","quantity":"0.012","side":"SELL",)"
            R"("symbol":"BTCUSDT"}])");
  ASSERT_EQ(replaced->size(), 2u);
  EXPECT_EQ(replaced->at(0).exchange_order_id.value, "20072994037");
  EXPECT_EQ(replaced->at(1).exchange_order_id.value, "1");
}

// Binance answers each entry in request order, but what settles an entry is the order its answer names: a batch of
// three answered for two, or for two and an order not asked, has not told what became of the third.
TEST_F(BinanceLinearBatch, AnEntryTheAnswerDoesNotSettleIsNotKnown) {
  const auto answer = [](const std::string& record, std::vector<std::pair<std::string, std::string>> ids) {
    std::string list;
    for (const auto& [order_id, client_id] : ids)
      list += (list.empty() ? "" : ",") + answering(record, order_id, client_id);
    return "[" + list + "]";
  };
  const std::string placed = fixture("http_post_fapi_v1_order_linear.json");
  const std::string cancelled = fixture("http_delete_fapi_v1_order_linear.json");
  const std::string amended = fixture("http_put_fapi_v1_order_linear.json");
  const auto btc = CurrencyPair::make("BTC", "USDT");
  std::vector<CancelOrderRequest> cancels;
  std::vector<ReplaceOrderRequest> amends;
  for (const char* id : {"1", "2", "3"}) {
    cancels.push_back(CancelOrderRequest{btc, ExchangeOrderId{id}, std::nullopt});
    ReplaceOrderRequest amend;
    amend.currency_pair = btc;
    amend.quantity = 0.012;
    amend.price = 42000;
    amend.order_id = ExchangeOrderId{id};
    amends.push_back(amend);
  }
  const std::vector<OrderRequest> places{limit("BTC", 0.012, 43000, "b-1"), limit("BTC", 0.012, 43000, "b-2"),
                                         limit("BTC", 0.012, 43000, "b-3")};
  for (const bool stranger : {false, true}) {
    SCOPED_TRACE(stranger ? "two and a stranger" : "two of three");
    std::vector<std::pair<std::string, std::string>> by_place{{"1", "b-1"}, {"2", "b-2"}};
    std::vector<std::pair<std::string, std::string>> by_id{{"1", "c-1"}, {"2", "c-2"}};
    if (stranger) {
      by_place.emplace_back("9", "b-9");
      by_id.emplace_back("9", "c-9");
    }
    fake_.serve_signed("POST", "/fapi/v1/batchOrders", answer(placed, by_place));
    zt_exchanges_testing::expect_third_not_known(zt_core::block_on(client_->place_batch_order(places)),
                                                 stranger ? R"(order "9")" : "");
    fake_.serve_signed("DELETE", "/fapi/v1/batchOrders", answer(cancelled, by_id));
    zt_exchanges_testing::expect_third_not_known(zt_core::block_on(client_->cancel_batch_order(cancels)),
                                                 stranger ? R"(order "9")" : "");
    fake_.serve_signed("PUT", "/fapi/v1/batchOrders", answer(amended, by_id));
    zt_exchanges_testing::expect_third_not_known(zt_core::block_on(client_->replace_batch_order(amends)),
                                                 stranger ? R"(order "9")" : "");
  }
}

}  // namespace
}  // namespace binance_linear_test

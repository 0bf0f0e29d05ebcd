// Cancelling and querying on KuCoin spot: the checked id segment, both client-id cancel replies, one page of open
// orders, one balance request per coin, the book, and the operations refused without a request.
#include <gtest/gtest.h>

#include "zt_core/log.hpp"
#include "kucoin/spot/fake_spot.hpp"
#include "zt_core/domain/exchanges/unified_rest_client.hpp"

namespace kucoin_spot_test {
namespace {

using entities::CancelOrderRequest;
using entities::ClientOrderId;
using entities::CurrencyPair;
using entities::ExchangeOrderId;
using zt_core::domain::exchanges::common::ExchangeErrorKind;

CancelOrderRequest cancel(entities::OrderId id) {
  return CancelOrderRequest{.currency_pair = CurrencyPair::make("BTC", "USDT"), .order_id = std::move(id)};
}

TEST(KucoinSpotCancel, CancelsByEitherIdUnderACheckedSegment) {
  FakeKucoin fake;
  auto client = make_client(fake);
  fake.serve("DELETE", "/api/v1/orders/5f1", fixture("http_delete_api_v1_orders_id.json"));
  auto by_id = zt_core::block_on(client->cancel_order(cancel(ExchangeOrderId{"5f1"})));
  ASSERT_TRUE(by_id.has_value()) << by_id.error().debug();
  EXPECT_EQ(fake.last().target, "/api/v1/orders/5f1");
  EXPECT_EQ(by_id->exchange_order_id.value, "5bd6e9286d99522a52e458de");
  auto unified = zt_core::domain::exchanges::rest_caller::to_order_response(*by_id);
  ASSERT_TRUE(unified.has_value());
  EXPECT_EQ(zt_core::json::to_string(unified->orig), R"({"order_id":["5bd6e9286d99522a52e458de"]})");

  // KuCoin's single-order form and the list form both answer a client-id cancellation.
  fake.serve("DELETE", "/api/v1/order/client-order/oid-1", fixture("http_delete_api_v1_order_client_order.json"));
  auto by_client = zt_core::block_on(client->cancel_order(cancel(ClientOrderId{"oid-1"})));
  ASSERT_TRUE(by_client.has_value()) << by_client.error().debug();
  EXPECT_EQ(by_client->exchange_order_id.value, "5bd6e9286d99522a52e458de");
  EXPECT_EQ(by_client->client_order_id.value, "oid-1");
  fake.serve("DELETE", "/api/v1/order/client-order/oid-2", fixture("http_delete_api_v1_orders_id.json"));
  EXPECT_TRUE(zt_core::block_on(client->cancel_order(cancel(ClientOrderId{"oid-2"}))).has_value());

  // An empty id list names no order: a parsing error, not an order with an empty id.
  fake.serve("DELETE", "/api/v1/orders/5f2", R"({"code":"200000","data":{"cancelledOrderIds":[]}})");
  auto none = zt_core::block_on(client->cancel_order(cancel(ExchangeOrderId{"5f2"})));
  ASSERT_NE(exchange_error(none), nullptr);
  EXPECT_EQ(exchange_error(none)->kind(), ExchangeErrorKind::ParsingError);

  // An id that would leave its path segment is refused before anything is sent.
  const std::size_t sent = fake.count();
  for (std::string id : {"../accounts", "a/b", "a%2F", "a?b", ""}) {
    SCOPED_TRACE(id);
    EXPECT_FALSE(zt_core::block_on(client->cancel_order(cancel(ExchangeOrderId{id}))).has_value());
    EXPECT_FALSE(zt_core::block_on(client->cancel_order(cancel(ClientOrderId{id}))).has_value());
  }
  EXPECT_EQ(fake.count(), sent);
}

TEST(KucoinSpotCancel, CancelsAllOfAPairWhateverTheData) {
  FakeKucoin fake;
  auto client = make_client(fake);
  fake.serve("DELETE", "/api/v1/orders", R"({"code":"200000","data":{"cancelledOrderIds":[]}})");
  auto done = zt_core::block_on(
      client->cancel_all_orders(entities::CancelAllOrdersRequest{.currency_pair = CurrencyPair::make("BTC", "USDT")}));
  ASSERT_TRUE(done.has_value()) << done.error().debug();
  EXPECT_EQ(fake.last().target, "/api/v1/orders?symbol=BTC-USDT");
}

// The fixture's page as page `number` of `total`, its order's id ending in the page number.
std::string spot_orders_page(std::string_view number, std::string_view total) {
  std::string page = fixture("http_get_api_v1_orders.json");
  const auto replace = [&](std::string_view from, const std::string& to) { page.replace(page.find(from), from.size(), to); };
  replace(R"("currentPage": 1)", R"("currentPage": )" + std::string{number});
  replace(R"("totalPage": 1)", R"("totalPage": )" + std::string{total});
  replace("5c35c02703aa673ceec2a168", "5c35c02703aa673ceec2a16" + std::string{number});
  return page;
}

TEST(KucoinSpotQueries, ReadsEveryPageOfOpenOrders) {
  FakeKucoin fake;
  auto client = make_client(fake);
  // Two pages of the largest size KuCoin spot allows; the fake answers only the page numbers it has.
  fake.on("GET", "/api/v1/orders", [](const zt_testing::RecordedRequest& r) {
    if (r.query == "currentPage=1&pageSize=500&status=active") return FakeReply::json(spot_orders_page("1", "2"));
    if (r.query == "currentPage=2&pageSize=500&status=active") return FakeReply::json(spot_orders_page("2", "2"));
    return kucoin_error("400100", "Parameter error");
  });
  auto all = zt_core::block_on(client->get_open_orders(std::nullopt, std::nullopt));
  ASSERT_TRUE(all.has_value()) << all.error().debug();
  ASSERT_EQ(all->size(), 2u);
  EXPECT_EQ(all->at(0).exchange_order_id.value, "5c35c02703aa673ceec2a161");
  EXPECT_EQ(all->at(1).exchange_order_id.value, "5c35c02703aa673ceec2a162");

  // A venue that does not move on to the page asked for would be read for ever: an error, not a list.
  fake.serve("GET", "/api/v1/orders", spot_orders_page("1", "2"));
  auto repeated = zt_core::block_on(client->get_open_orders(std::nullopt, std::nullopt));
  ASSERT_FALSE(repeated.has_value());
  EXPECT_EQ(repeated.error().message(), "Paging stopped after 2 pages: the exchange named the cursor 2 again");
}

TEST(KucoinSpotQueries, ReadsOpenOrders) {
  FakeKucoin fake;
  auto client = make_client(fake);
  fake.serve("GET", "/api/v1/orders", fixture("http_get_api_v1_orders.json"));
  auto all = zt_core::block_on(client->get_open_orders(std::nullopt, std::nullopt));
  ASSERT_TRUE(all.has_value()) << all.error().debug();
  EXPECT_EQ(fake.last().query, "currentPage=1&pageSize=500&status=active");
  ASSERT_EQ(all->size(), 1u);
  EXPECT_EQ((*all)[0].exchange_order_id.value, "5c35c02703aa673ceec2a168");
  EXPECT_EQ((*all)[0].client_order_id.value, "oid-7");
  EXPECT_EQ((*all)[0].quantity, 2.0);
  EXPECT_EQ((*all)[0].symbol, "BTC-USDT");

  entities::ExtraParams extra{{"side", "buy"}, {"pageSize", "100"}, {"status", "done"}, {"symbol", "X"}};
  ASSERT_TRUE(zt_core::block_on(client->get_open_orders(CurrencyPair::make("BTC", "USDT"), extra)).has_value());
  EXPECT_EQ(fake.last().query, "currentPage=1&pageSize=500&side=buy&status=active&symbol=BTC-USDT");
  EXPECT_EQ(fake.count(), 3u);  // one page each: the symbols, then two queries

  fake.serve("GET", "/api/v1/orders", R"({"code":"200000","data":{"currentPage":1,"pageSize":50,"totalNum":0,"totalPage":0}})");
  auto unreadable = zt_core::block_on(client->get_open_orders(std::nullopt, std::nullopt));
  ASSERT_NE(exchange_error(unreadable), nullptr);
  EXPECT_TRUE(exchange_error(unreadable)->message.starts_with("Unable to parse order: "));
}

TEST(KucoinSpotQueries, LeavesOutAnOpenOrderThatDoesNotReadAndNamesIt) {
  FakeKucoin fake;
  auto client = make_client(fake);
  zt_core::log::ScopedCapture logs{"", zt_core::log::Level::Warn};
  std::string page = spot_orders_page("1", "1");
  const std::size_t begin = page.find('{', page.find("\"items\""));
  const std::string order = page.substr(begin, page.find('}', begin) + 1 - begin);
  page = zt_testing::replaced(page, order,
                              zt_testing::replaced(order, R"("type": "limit")", R"("type": "limit_maker")") + "," +
                                  zt_testing::replaced(order, "5c35c02703aa673ceec2a161", "second"));
  fake.serve("GET", "/api/v1/orders", page);
  auto orders = zt_core::block_on(client->get_open_orders(std::nullopt, std::nullopt));
  ASSERT_TRUE(orders.has_value()) << orders.error().debug();
  ASSERT_EQ(orders->size(), 1u);
  EXPECT_EQ(orders->at(0).exchange_order_id.value, "second");
  EXPECT_TRUE(logs.sink().contains(
      R"(Open order "5c35c02703aa673ceec2a161" of "BTC-USDT" left out: its "type" does not read: )"));
}

TEST(KucoinSpotQueries, AsksForBalancesOneCoinAtATime) {
  FakeKucoin fake;
  auto client = make_client(fake);
  fake.on("GET", "/api/v1/accounts", [](const zt_testing::RecordedRequest& r) {
    std::string body = fixture("http_get_api_v1_accounts.json");
    if (r.query.find("currency=BTC") != std::string::npos) body.replace(body.find("USDT"), 4, "BTC");
    return FakeReply::json(body);
  });
  const std::size_t before = fake.count();
  auto none = zt_core::block_on(client->get_account_balance(std::vector<std::string>{}, std::nullopt));
  ASSERT_TRUE(none.has_value());
  EXPECT_TRUE(none->empty());
  EXPECT_EQ(fake.count(), before);

  auto two = zt_core::block_on(client->get_account_balance(std::vector<std::string>{"BTC", "USDT"}, std::nullopt));
  ASSERT_TRUE(two.has_value()) << two.error().debug();
  const auto requests = fake.requests();
  EXPECT_EQ(requests[requests.size() - 2].query, "currency=BTC&type=trade");
  EXPECT_EQ(requests.back().query, "currency=USDT&type=trade");
  ASSERT_EQ(two->size(), 2u);
  EXPECT_EQ((*two)[0].coin, "BTC");
  EXPECT_EQ((*two)[1], (entities::UnifiedBalance{.exchange = entities::Exchange::KucoinSpot,
                                                 .coin = "USDT",
                                                 .wallet_balance = 10.5,
                                                 .available_balance = 7}));

  ASSERT_TRUE(zt_core::block_on(client->get_account_balance(std::nullopt, std::nullopt)).has_value());
  EXPECT_EQ(fake.last().query, "type=trade");
}

TEST(KucoinSpotQueries, ReadsTheBookAsReceivedNow) {
  FakeKucoin fake;
  auto client = make_client(fake);
  fake.serve("GET", "/api/v3/market/orderbook/level2", fixture("http_get_api_v3_market_orderbook_level2.json"));
  const auto before = std::chrono::system_clock::now();
  auto book = zt_core::block_on(client->get_order_book_snapshot(CurrencyPair::make("BTC", "USDT"), std::nullopt));
  ASSERT_TRUE(book.has_value()) << book.error().debug();
  EXPECT_EQ(fake.last().query, "symbol=BTC-USDT");
  EXPECT_EQ(book->update_id, 3262786978u);
  EXPECT_EQ(book->bids.size(), 2u);
  ASSERT_EQ(book->asks.size(), 1u);
  EXPECT_EQ(book->asks[0].quantity, 0.57753524);
  EXPECT_GE(book->time, before);
  EXPECT_EQ(book->exchange, entities::Exchange::KucoinSpot);
}

TEST(KucoinSpotQueries, RefusesWhatKucoinSpotDoesNotOffer) {
  FakeKucoin fake;
  auto client = make_client(fake);
  const std::size_t sent = fake.count();
  auto unified = zt_core::domain::exchanges::rest_caller::make_unified(client);
  const auto pair = CurrencyPair::make("BTC", "USDT");
  EXPECT_EQ(zt_core::block_on(unified->unified_get_open_positions(pair, std::nullopt)).error().to_string(),
            "An error occurred while calling the exchange's rest API: Rest API does not support get open positions!");
  EXPECT_EQ(message_of(zt_core::block_on(client->replace_order({}))), "KucoinSpot does not support replace_order");
  EXPECT_EQ(message_of(zt_core::block_on(client->get_funding_rate(pair))),
            "KucoinSpot has yet to implement get_funding_rate");
  EXPECT_EQ(message_of(zt_core::block_on(client->cancel_batch_order({}))),
            "KucoinSpot has yet to implement cancel_batch_order");
  EXPECT_EQ(message_of(zt_core::block_on(client->replace_batch_order({}))),
            "KucoinSpot has yet to implement replace_batch_order");
  EXPECT_EQ(fake.count(), sent);
}

}  // namespace
}  // namespace kucoin_spot_test

// Cancelling and querying on KuCoin spot margin: both cancel replies become one result with both ids, the
// queries are spot's routes stamped KucoinSpotMargin, balances come from the margin account, and what the market
// does not offer is refused without a request.
#include <gtest/gtest.h>

#include "kucoin/spotmargin/fake_spot_margin.hpp"
#include "zt_core/log.hpp"
#include "zt_core/domain/exchanges/unified_rest_client.hpp"

namespace kucoin_spot_margin_test {
namespace {

using entities::CancelOrderRequest;
using entities::ClientOrderId;
using entities::CurrencyPair;
using entities::Exchange;
using entities::ExchangeOrderId;
using zt_core::domain::exchanges::common::ExchangeErrorKind;

CancelOrderRequest cancel(entities::OrderId id) {
  return CancelOrderRequest{.currency_pair = CurrencyPair::make("BTC", "USDT"), .order_id = std::move(id)};
}

TEST(KucoinSpotMarginCancel, AnswersBothIdsOfEitherReply) {
  FakeKucoin fake;
  auto client = make_margin_client(fake);
  fake.serve("DELETE", "/api/v1/order/client-order/oid-1", fixture("http_delete_api_v1_order_client_order.json"));
  auto by_client = zt_core::block_on(client->cancel_order(cancel(ClientOrderId{"oid-1"})));
  ASSERT_TRUE(by_client.has_value()) << by_client.error().debug();
  EXPECT_EQ(fake.last().target, "/api/v1/order/client-order/oid-1");
  EXPECT_EQ(by_client->exchange_order_id.value, "5bd6e9286d99522a52e458de");
  EXPECT_EQ(by_client->client_order_id.value, "oid-1");
  EXPECT_EQ(by_client->exchange, Exchange::KucoinSpotMargin);
  EXPECT_FALSE(by_client->symbol.has_value());
  EXPECT_FALSE(by_client->side.has_value());
  EXPECT_FALSE(by_client->quantity.has_value());
  auto unified = zt_core::domain::exchanges::rest_caller::to_order_response(*by_client);
  ASSERT_TRUE(unified.has_value());
  EXPECT_EQ(zt_core::json::to_string(unified->orig),
            R"({"client_order_id":"oid-1","order_id":"5bd6e9286d99522a52e458de"})");

  // By exchange id: the first cancelled id, no client id.
  fake.serve("DELETE", "/api/v1/orders/X1", R"({"code":"200000","data":{"cancelledOrderIds":["X1","X2"]}})");
  auto by_id = zt_core::block_on(client->cancel_order(cancel(ExchangeOrderId{"X1"})));
  ASSERT_TRUE(by_id.has_value()) << by_id.error().debug();
  EXPECT_EQ(by_id->exchange_order_id.value, "X1");
  EXPECT_EQ(by_id->client_order_id.value, "");
  EXPECT_EQ(by_id->orig, (margin::models::CancelOrderResult{"X1", ""}));
}

TEST(KucoinSpotMarginCancel, FailsForRepliesThatNameNoOrderAndForUnsafeIds) {
  FakeKucoin fake;
  auto client = make_margin_client(fake);
  struct Case {
    entities::OrderId id;
    std::string_view path;
    std::string_view reply;
  };
  const Case cases[] = {
      {ExchangeOrderId{"X3"}, "/api/v1/orders/X3", R"({"code":"200000","data":{"cancelledOrderIds":[]}})"},
      {ClientOrderId{"oid-3"}, "/api/v1/order/client-order/oid-3",
       R"({"code":"200000","data":{"cancelledOrderId":"X3"}})"},
      {ClientOrderId{"oid-4"}, "/api/v1/order/client-order/oid-4",
       R"({"code":"200000","data":{"cancelledOrderId":null,"clientOid":"oid-4"}})"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.reply);
    fake.serve("DELETE", std::string{c.path}, std::string{c.reply});
    auto none = zt_core::block_on(client->cancel_order(cancel(c.id)));
    ASSERT_NE(exchange_error(none), nullptr);
    EXPECT_EQ(exchange_error(none)->kind(), ExchangeErrorKind::ParsingError);
    EXPECT_TRUE(exchange_error(none)->message.starts_with("Unable to parse cancel order: "));
  }

  // An id that would leave its path segment is refused before anything is sent.
  const std::size_t sent = fake.count();
  for (std::string id : {"../accounts", "a/b", "a?b", ""}) {
    SCOPED_TRACE(id);
    EXPECT_FALSE(zt_core::block_on(client->cancel_order(cancel(ExchangeOrderId{id}))).has_value());
    EXPECT_FALSE(zt_core::block_on(client->cancel_order(cancel(ClientOrderId{id}))).has_value());
  }
  EXPECT_EQ(fake.count(), sent);
}

TEST(KucoinSpotMarginQueries, UseSpotRoutesAndStampSpotMargin) {
  FakeKucoin fake;
  auto client = make_margin_client(fake);
  const auto pair = CurrencyPair::make("BTC", "USDT");

  // KuCoin reads a query without "tradeType" as the spot account's (TRADE): the margin market names its own.
  fake.serve("DELETE", "/api/v1/orders", R"({"code":"200000","data":{"cancelledOrderIds":["X1"]}})");
  ASSERT_TRUE(zt_core::block_on(client->cancel_all_orders({.currency_pair = pair})).has_value());
  EXPECT_EQ(fake.last().target, "/api/v1/orders?symbol=BTC-USDT&tradeType=MARGIN_TRADE");
  ASSERT_TRUE(zt_core::block_on(client->cancel_all_orders(
                                    {.currency_pair = pair,
                                     .extra_params = entities::ExtraParams{{"tradeType", "MARGIN_ISOLATED_TRADE"}}}))
                  .has_value());
  EXPECT_EQ(fake.last().target, "/api/v1/orders?symbol=BTC-USDT&tradeType=MARGIN_ISOLATED_TRADE");

  fake.serve("GET", "/api/v1/orders", fixture("http_get_api_v1_orders.json"));
  auto orders = zt_core::block_on(client->get_open_orders(pair, std::nullopt));
  ASSERT_TRUE(orders.has_value()) << orders.error().debug();
  EXPECT_EQ(fake.last().query, "currentPage=1&pageSize=500&status=active&symbol=BTC-USDT&tradeType=MARGIN_TRADE");
  ASSERT_EQ(orders->size(), 1u);
  EXPECT_EQ((*orders)[0].exchange, Exchange::KucoinSpotMargin);
  EXPECT_EQ((*orders)[0].exchange_order_id.value, "5c35c02703aa673ceec2a168");
  ASSERT_TRUE(zt_core::block_on(client->get_open_orders(std::nullopt, std::nullopt)).has_value());
  EXPECT_EQ(fake.last().query, "currentPage=1&pageSize=500&status=active&tradeType=MARGIN_TRADE");
  ASSERT_TRUE(zt_core::block_on(
      client->get_open_orders(std::nullopt, entities::ExtraParams{{"tradeType", "MARGIN_ISOLATED_TRADE"}})));
  EXPECT_EQ(fake.last().query, "currentPage=1&pageSize=500&status=active&tradeType=MARGIN_ISOLATED_TRADE");

  fake.serve("GET", "/api/v3/market/orderbook/level2", fixture("http_get_api_v3_market_orderbook_level2.json"));
  auto book = zt_core::block_on(client->get_order_book_snapshot(pair, std::nullopt));
  ASSERT_TRUE(book.has_value()) << book.error().debug();
  EXPECT_EQ(fake.last().query, "symbol=BTC-USDT");
  EXPECT_EQ(book->exchange, Exchange::KucoinSpotMargin);
  EXPECT_EQ(book->symbol, pair);
}

TEST(KucoinSpotMarginQueries, ReadsBalancesOfTheMarginAccount) {
  FakeKucoin fake;
  auto client = make_margin_client(fake);
  fake.serve("GET", "/api/v1/accounts", fixture("http_get_api_v1_accounts_margin.json"));
  auto all = zt_core::block_on(client->get_account_balance(std::nullopt, std::nullopt));
  ASSERT_TRUE(all.has_value()) << all.error().debug();
  EXPECT_EQ(fake.last().query, "type=margin");
  ASSERT_EQ(all->size(), 2u);
  EXPECT_EQ((*all)[0], (entities::UnifiedBalance{.exchange = Exchange::KucoinSpotMargin,
                                                 .coin = "USDT",
                                                 .wallet_balance = 250.5,
                                                 .available_balance = 200}));

  ASSERT_TRUE(zt_core::block_on(client->get_account_balance(std::vector<std::string>{"BTC"}, std::nullopt)));
  EXPECT_EQ(fake.last().query, "currency=BTC&type=margin");

  // An account without its figures is left out, named by its currency; a reply whose accounts are no list fails.
  {
    fake.serve("GET", "/api/v1/accounts", R"({"code":"200000","data":[{"id":"1","currency":"BTC"}]})");
    zt_core::log::ScopedCapture capture{"zt_exchanges", zt_core::log::Level::Warn};
    auto unreadable = zt_core::block_on(client->get_account_balance(std::nullopt, std::nullopt));
    ASSERT_TRUE(unreadable.has_value()) << unreadable.error().debug();
    EXPECT_TRUE(unreadable->empty());
    const auto warned = capture.sink().texts();
    ASSERT_EQ(warned.size(), 1u) << testing::PrintToString(warned);
    EXPECT_NE(warned[0].find(R"(Balance of "BTC" left out: record 0 (field `account_type`))"), std::string::npos)
        << warned[0];
  }
  fake.serve("GET", "/api/v1/accounts", R"({"code":"200000","data":{"id":"1","currency":"BTC"}})");
  auto unreadable = zt_core::block_on(client->get_account_balance(std::nullopt, std::nullopt));
  ASSERT_NE(exchange_error(unreadable), nullptr);
  EXPECT_TRUE(exchange_error(unreadable)->message.starts_with("Unable to parse balance: "));
}

TEST(KucoinSpotMarginQueries, RefusesWhatKucoinSpotMarginDoesNotOffer) {
  FakeKucoin fake;
  auto client = make_margin_client(fake);
  const std::size_t sent = fake.count();
  auto unified = zt_core::domain::exchanges::rest_caller::make_unified(client);
  const auto pair = CurrencyPair::make("BTC", "USDT");
  const std::string prefix = "An error occurred while calling the exchange's rest API: ";
  EXPECT_EQ(zt_core::block_on(unified->unified_get_open_positions(pair, std::nullopt)).error().to_string(),
            prefix + "Rest API does not support get open positions!");
  EXPECT_EQ(zt_core::block_on(unified->unified_replace_order({})).error().to_string(),
            prefix + "KucoinSpotMargin does not support replace_order");
  EXPECT_EQ(zt_core::block_on(unified->unified_funding_rate(pair)).error().to_string(),
            prefix + "KucoinSpotMargin has yet to implement get_funding_rate");
  EXPECT_EQ(zt_core::block_on(unified->unified_batch_create_order({})).error().to_string(),
            prefix + "KucoinSpotMargin has yet to implement place_batch_order");
  EXPECT_EQ(zt_core::block_on(unified->unified_batch_create_order({order("BTC", 1)})).error().to_string(),
            prefix + "KucoinSpotMargin has yet to implement place_batch_order");
  EXPECT_EQ(zt_core::block_on(unified->unified_batch_replace_order({})).error().to_string(),
            prefix + "KucoinSpotMargin has yet to implement replace_batch_order");
  EXPECT_EQ(zt_core::block_on(unified->unified_batch_cancel_order({})).error().to_string(),
            prefix + "KucoinSpotMargin has yet to implement cancel_batch_order");
  EXPECT_EQ(fake.count(), sent);
}

}  // namespace
}  // namespace kucoin_spot_margin_test

// The Paradigm client's orders, cancels and order book against the fake, the refusals made before anything is
// sent, failure statuses as errors, and the client behind the unified factory.
#include <gtest/gtest.h>

#include <limits>

#include "paradigm/fake_paradigm.hpp"
#include "zt_core/json/write.hpp"
#include "zt_core/log.hpp"
#include "zt_exchanges/client/client.hpp"

namespace paradigm_test {
namespace {

using namespace zt_core::domain::exchanges::entities;
using zt_core::block_on;
using zt_core::domain::exchanges::common::ExchangeErrorKind;

constexpr std::string_view kBtcStrategy = "BTC-PERPETUAL-BTC-28JUN24-FS";

OrderRequest limit_buy(ExtraParams extra = {{"strategy_name", std::string{kBtcStrategy}}}) {
  return OrderRequest{.side = OrderSide::Buy,
                      .order_type = OrderType::limit(),
                      .time_in_force = TimeInForce::GTC,
                      .quantity = 1.5,
                      .client_order_id = ClientOrderId{"never-sent"},
                      .price = 100,
                      .extra_params = std::move(extra)};
}

TEST(ParadigmOrders, PlacesOnTheNamedStrategyWithAmountsAsText) {
  FakeParadigm fake;
  auto client = make_client(fake);
  fake.serve("POST", "/v1/fs/orders", fixture("http_post_v1_fs_orders.json"));
  auto placed = block_on(client->place_order(limit_buy(
      {{"strategy_name", std::string{kBtcStrategy}}, {"account_name", "ParadigmTestOne"}, {"venue", "DBT"}})));
  ASSERT_TRUE(placed.has_value()) << placed.error().debug();
  EXPECT_EQ(fake.last().body,
            R"({"account_name":"ParadigmTestOne","amount_decimal":"1.5","post_only":false,"price":"100",)"
            R"("side":"BUY","strategy_id":"SBvfNbTfhMcHvtCq9Q5asJ","time_in_force":"GOOD_TILL_CANCELED","type":"LIMIT"})");
  EXPECT_EQ(placed->exchange_order_id.value, "3ee5b3a2-3f1f-4d6e-9a54-0f3f3b0b7e21");
  EXPECT_EQ(placed->client_order_id.value, "never-sent");
  EXPECT_EQ(placed->price, 100.0);

  // Post-only goes as GTC with the request's own flag; a market order still names its price; a tiny amount is
  // written without an exponent.
  OrderRequest market = limit_buy();
  market.order_type = OrderType::market();
  market.time_in_force = TimeInForce::PostOnly;
  market.post_only = true;
  market.side = OrderSide::Sell;
  market.quantity = 0.0000001;
  ASSERT_TRUE(block_on(client->place_order(market)).has_value());
  EXPECT_EQ(fake.last().body,
            R"({"amount_decimal":"0.0000001","post_only":true,"price":"100","side":"SELL",)"
            R"("strategy_id":"SBvfNbTfhMcHvtCq9Q5asJ","time_in_force":"GOOD_TILL_CANCELED","type":"MARKET"})");

  // A maker-only order is the dashboard's LIMIT order with "post_only", not a LIMITMAKER type it does not know.
  OrderRequest maker = limit_buy();
  maker.order_type = OrderType::of(OrderTypeKind::LimitMaker);
  ASSERT_TRUE(block_on(client->place_order(maker)).has_value());
  EXPECT_EQ(fake.last().body,
            R"({"amount_decimal":"1.5","post_only":true,"price":"100","side":"BUY",)"
            R"("strategy_id":"SBvfNbTfhMcHvtCq9Q5asJ","time_in_force":"GOOD_TILL_CANCELED","type":"LIMIT"})");
}

TEST(ParadigmOrders, RefusesBeforeSending) {
  FakeParadigm fake;
  auto client = make_client(fake);
  const std::size_t before = fake.count();
  ReplaceOrderRequest by_client{.order_id = ClientOrderId{"mine"}};
  ReplaceOrderRequest untyped{.order_id = ExchangeOrderId{"abc"}};
  OrderRequest block_trade = limit_buy();
  block_trade.order_type = OrderType::of(OrderTypeKind::BlockTradeLimit);
  ReplaceOrderRequest block_trade_replace{.quantity = 2,
                                          .order_id = ExchangeOrderId{"abc"},
                                          .price = 101.25,
                                          .order_type = OrderType::of(OrderTypeKind::BlockTrade)};
  constexpr double kInf = std::numeric_limits<double>::infinity();
  constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
  const auto placing = [&](double quantity, double price) {
    OrderRequest request = limit_buy();
    request.quantity = quantity;
    request.price = price;
    return message_of(block_on(client->place_order(request)));
  };
  const auto replacing = [&](double quantity, double price) {
    ReplaceOrderRequest request{
        .quantity = quantity, .order_id = ExchangeOrderId{"abc"}, .price = price, .order_type = OrderType::limit()};
    return message_of(block_on(client->replace_order(request)));
  };
  const std::pair<std::string, std::string> refusals[] = {
      {message_of(block_on(client->place_order(limit_buy({{"strategy_name", "btc-perpetual-btc-28jun24-fs"}})))),
       "Unable to find strategy_id for strategy_name: btc-perpetual-btc-28jun24-fs"},
      {message_of(block_on(client->replace_order(by_client))), "Client order id is not allowed! mine"},
      {message_of(block_on(client->replace_order(untyped))), "Order type is required!"},
      {message_of(block_on(client->place_order(block_trade))),
       "ParadigmFutureSpreadDashboard does not support BlockTradeLimit orders"},
      {message_of(block_on(client->replace_order(block_trade_replace))),
       "ParadigmFutureSpreadDashboard does not support BlockTrade orders"},
      {placing(0, 100), "The quantity is invalid: 0.0, quantity must be finite and greater than: 0.0"},
      {placing(kNaN, 100), "The quantity is invalid: NaN, quantity must be finite and greater than: 0.0"},
      {placing(1.5, kInf), "The price is invalid: inf, price must be finite"},
      {replacing(-2, 101.25), "The quantity is invalid: -2.0, quantity must be finite and greater than: 0.0"},
      {replacing(2, kNaN), "The price is invalid: NaN, price must be finite"},
      {message_of(block_on(client->cancel_order(CancelOrderRequest{.order_id = ClientOrderId{"mine"}}))),
       "Client order id is not allowed! mine"},
      {message_of(block_on(client->get_order_book_snapshot(CurrencyPair::make("BTC", "USD"), std::nullopt))),
       "strategy_id is required!"},
      {message_of(block_on(client->get_order_book_snapshot(CurrencyPair::make("BTC", "USD"), ExtraParams{}))),
       "strategy_id is required!"},
  };
  for (const auto& [message, expected] : refusals) EXPECT_EQ(message, expected);
  // Ids go into the path as one checked segment: one that would reach another route is refused.
  for (const std::string id : {"../strategies", "a/b", "a?b", "..", "a b"}) {
    SCOPED_TRACE(id);
    EXPECT_FALSE(block_on(client->cancel_order(CancelOrderRequest{.order_id = ExchangeOrderId{id}})).has_value());
    ReplaceOrderRequest replace{.order_id = ExchangeOrderId{id}, .order_type = OrderType::limit()};
    EXPECT_FALSE(block_on(client->replace_order(replace)).has_value());
    EXPECT_FALSE(
        block_on(client->get_order_book_snapshot(CurrencyPair::make("BTC", "USD"), ExtraParams{{"strategy_id", id}}))
            .has_value());
  }
  EXPECT_EQ(fake.count(), before);
}

TEST(ParadigmOrders, ReplacesAndCancelsByPathAndCountsOnlyA2xxAsDone) {
  FakeParadigm fake;
  auto client = make_client(fake);
  fake.serve("POST", "/v1/fs/orders/abc/replace", fixture("http_post_v1_fs_orders_id_replace.json"));
  ReplaceOrderRequest replace{.side = OrderSide::Sell,
                              .quantity = 2,
                              .order_id = ExchangeOrderId{"abc"},
                              .price = 101.25,
                              .order_type = OrderType::limit(),
                              .extra_params = ExtraParams{{"account_name", "ParadigmTestOne"}, {"strategy_name", "x"}}};
  auto replaced = block_on(client->replace_order(replace));
  ASSERT_TRUE(replaced.has_value()) << replaced.error().debug();
  EXPECT_EQ(fake.last().body, R"({"account_name":"ParadigmTestOne","amount_decimal":"2","price":"101.25","type":"LIMIT"})");
  EXPECT_EQ(replaced->client_order_id.value, "desk-7");
  EXPECT_EQ(replaced->price, 101.25);

  fake.serve("DELETE", "/v1/fs/orders/abc", "");
  auto cancelled = block_on(client->cancel_order(CancelOrderRequest{.order_id = ExchangeOrderId{"abc"}}));
  ASSERT_TRUE(cancelled.has_value()) << cancelled.error().debug();
  EXPECT_EQ(fake.last().method, "DELETE");
  EXPECT_EQ(fake.last().body, "");
  EXPECT_EQ(cancelled->exchange_order_id.value, "abc");
  EXPECT_EQ(cancelled->client_order_id.value, "");

  fake.serve("DELETE", "/v1/fs/orders", "");
  auto all = block_on(client->cancel_all_orders(CancelAllOrdersRequest{.currency_pair = CurrencyPair::make("BTC", "USD")}));
  ASSERT_TRUE(all.has_value()) << all.error().debug();
  EXPECT_EQ(fake.last().target, "/v1/fs/orders");

  // A cancel Paradigm refuses, or cannot serve, is no cancel; nor is a placement answered with an error body.
  for (const unsigned status : {400u, 404u, 500u}) {
    SCOPED_TRACE(status);
    fake.serve("DELETE", "/v1/fs/orders/abc", R"({"code":"404","message":"order not found"})", status);
    auto refused = block_on(client->cancel_order(CancelOrderRequest{.order_id = ExchangeOrderId{"abc"}}));
    ASSERT_NE(exchange_error(refused), nullptr);
    EXPECT_EQ(exchange_error(refused)->message, R"({"code":"404","message":"order not found"})");
    fake.serve("DELETE", "/v1/fs/orders", R"({"message":"no"})", status);
    EXPECT_FALSE(block_on(client->cancel_all_orders(CancelAllOrdersRequest{})).has_value());
  }
  fake.serve("POST", "/v1/fs/orders", R"({"code":"400","message":"amount too small"})", 400);
  auto small = block_on(client->place_order(limit_buy()));
  ASSERT_NE(exchange_error(small), nullptr);
  EXPECT_EQ(exchange_error(small)->message, R"({"code":"400","message":"amount too small"})");
  fake.serve("POST", "/v1/fs/orders", R"({"message":"bad key"})", 401);
  EXPECT_EQ(exchange_error(block_on(client->place_order(limit_buy())))->kind(), ExchangeErrorKind::Authentication);
}

TEST(ParadigmOrderBook, AsksForTheStrategyBook) {
  FakeParadigm fake;
  auto client = make_client(fake);
  fake.serve("GET", "/v1/fs/strategies/SBvfNbTfhMcHvtCq9Q5asJ/order-book",
             fixture("http_get_v1_fs_strategies_id_order_book.json"));
  auto book = block_on(client->get_order_book_snapshot(
      CurrencyPair::make("ETH", "USDT"), ExtraParams{{"depth", "5"}, {"strategy_id", "SBvfNbTfhMcHvtCq9Q5asJ"}}));
  ASSERT_TRUE(book.has_value()) << book.error().debug();
  EXPECT_EQ(fake.last().target, "/v1/fs/strategies/SBvfNbTfhMcHvtCq9Q5asJ/order-book");
  EXPECT_EQ(book->symbol, CurrencyPair::make("NOT", "REQUIRED"));
  EXPECT_EQ(book->bids.size(), 2u);

  fake.serve("GET", "/v1/fs/strategies/SBvfNbTfhMcHvtCq9Q5asJ/order-book", R"({"id":7,"seq_id":1,"bids":[],"asks":[]})");
  auto unreadable = block_on(client->get_order_book_snapshot(
      CurrencyPair::make("ETH", "USDT"), ExtraParams{{"strategy_id", "SBvfNbTfhMcHvtCq9Q5asJ"}}));
  ASSERT_NE(exchange_error(unreadable), nullptr);
  EXPECT_TRUE(exchange_error(unreadable)->message.starts_with("Unable to parse order book: "));
}

// ---- behind the unified factory ----------------------------------------------------------------------------

std::shared_ptr<zt_core::domain::exchanges::rest_caller::UnifiedRestClient> unified_client(FakeParadigm& fake) {
  fake.serve("GET", "/v1/fs/strategies", fixture("http_get_v1_fs_strategies.json"));
  auto credentials = ExchangeCredentials::create(Exchange::ParadigmFutureSpreadDashboard,
                                                 ApiCredentials{std::string{kKey}, kSecret, Environment::Mainnet});
  if (!credentials) throw std::runtime_error(credentials.error().message());
  auto rest = block_on(zt_exchanges::client::Client::unified_rest_client(*credentials,
                                                                         zt_core::cache::make_shared_cache(10)));
  if (!rest) throw std::runtime_error(rest.error().debug());
  return *rest;
}

TEST(ParadigmUnified, ServesOrdersAndRefusesWhatParadigmDoesNotOfferWithoutARequest) {
  zt_core::log::ScopedCapture capture;
  FakeParadigm fake;
  const auto rest = unified_client(fake);
  EXPECT_EQ(rest->exchange(), Exchange::ParadigmFutureSpreadDashboard);
  fake.serve("POST", "/v1/fs/orders", fixture("http_post_v1_fs_orders.json"));
  // The dashboard's orders carry no id of the caller's: one the caller names is refused, not dropped.
  const std::size_t before_named = fake.count();
  auto named = block_on(rest->unified_create_order(limit_buy()));
  ASSERT_FALSE(named.has_value());
  EXPECT_EQ(named.error().to_string(), "An error occurred while calling the exchange's rest API: "
                                       "ParadigmFutureSpreadDashboard does not take a client order id: nothing was sent");
  EXPECT_EQ(fake.count(), before_named);
  OrderRequest unnamed = limit_buy();
  unnamed.client_order_id.reset();
  auto placed = block_on(rest->unified_create_order(unnamed));
  ASSERT_TRUE(placed.has_value()) << placed.error().to_string();
  EXPECT_EQ(placed->exchange_order_id.value, "3ee5b3a2-3f1f-4d6e-9a54-0f3f3b0b7e21");
  EXPECT_EQ(placed->client_order_id.value, "");
  EXPECT_EQ(zt_core::json::to_string(*placed->orig.find("order_type")), R"("Limit")");
  EXPECT_EQ(zt_core::json::to_string(*placed->orig.find("price")), "100.5");

  fake.serve("GET", "/v1/fs/orders", fixture("http_get_v1_fs_orders.json"));
  auto open = block_on(rest->unified_get_open_orders(std::nullopt, std::nullopt));
  ASSERT_TRUE(open.has_value()) << open.error().to_string();
  ASSERT_EQ(open->size(), 2u);
  EXPECT_EQ((*open)[1].price, 0.25);

  const std::size_t before = fake.count();
  const auto pair = CurrencyPair::make("BTC", "USD");
  const std::pair<std::string, std::string> refusals[] = {
      {block_on(rest->unified_get_open_positions(pair, std::nullopt)).error().to_string(), "get_open_positions"},
      {block_on(rest->unified_get_wallet_balance(std::nullopt, std::nullopt)).error().to_string(),
       "get_account_balance"},
      {block_on(rest->unified_funding_rate(pair)).error().to_string(), "get_funding_rate"},
      {block_on(rest->unified_batch_create_order({})).error().to_string(), "place_batch_order"},
      {block_on(rest->unified_batch_replace_order({})).error().to_string(), "replace_batch_order"},
      {block_on(rest->unified_batch_cancel_order({})).error().to_string(), "cancel_batch_order"},
  };
  for (const auto& [text, operation] : refusals)
    EXPECT_EQ(text, "An error occurred while calling the exchange's rest API: ParadigmFutureSpreadDashboard has yet "
                    "to implement " + operation);
  EXPECT_EQ(fake.count(), before);

  // Neither the secret nor a signature reaches a log line.
  std::vector<std::string> signatures;
  for (const RecordedRequest& r : fake.requests())
    signatures.emplace_back(r.header("paradigm-api-signature").value_or("?"));
  for (const std::string& line : capture.sink().texts()) {
    EXPECT_EQ(line.find(kSecret), std::string::npos) << line;
    for (const std::string& signature : signatures) EXPECT_EQ(line.find(signature), std::string::npos) << line;
  }
}

}  // namespace
}  // namespace paradigm_test

// Orders on the Bybit inverse client: the order body as signed and sent, the checks that refuse a request
// before anything is sent, the typed extra parameters, cancelling, the refused operations, and the replies
// (unified orders and classified errors).
#include <gtest/gtest.h>

#include <cmath>

#include "bybit/inverse/fake_bybit.hpp"

namespace inverse_test {
namespace {

using namespace zt_core::domain::exchanges::entities;
using zt_core::domain::exchanges::common::ExchangeErrorKind;

// The limit buy of 100 BTCUSD contracts at 30000.5.
OrderRequest limit_order(double quantity = 100) {
  return OrderRequest{.currency_pair = CurrencyPair::make("BTC", "USD"),
                      .side = OrderSide::Buy,
                      .order_type = OrderType::limit(),
                      .time_in_force = TimeInForce::GTC,
                      .quantity = quantity,
                      .client_order_id = ClientOrderId{"abc123"},
                      .price = 30000.5};
}

template <class F>
OrderRequest with(F change, OrderRequest request = limit_order()) {
  change(request);
  return request;
}

class BybitInverseOrders : public ::testing::Test {
 protected:
  BybitInverseOrders() : client_{make_client(fake_)} {
    fake_.serve("POST", "/v5/order/create", fixture("http_post_order_create.json"));
    fake_.serve("POST", "/v5/order/cancel", fixture("http_post_order_cancel.json"));
    fake_.serve("POST", "/v5/order/cancel-all", fixture("http_post_order_cancel_all.json"));
  }

  // The body sent for `request`, or "!" and the error (noting a request sent in spite of a refusal).
  std::string place(const OrderRequest& request) {
    const std::size_t before = fake_.count();
    auto order = zt_core::block_on(client_->place_order(request));
    if (!order) return "!" + order.error().message() + (fake_.count() == before ? "" : " (but a request was sent)");
    return fake_.last().body;
  }

  FakeBybit fake_;
  std::shared_ptr<const inverse::Client> client_;
};

TEST_F(BybitInverseOrders, BuildsTheOrderBody) {
  struct Case {
    std::string name;
    OrderRequest request;
    std::string expected;
  };
  const Case cases[] = {
      {"limit buy", limit_order(),
       R"({"category":"inverse","orderLinkId":"abc123","orderType":"Limit","positionIdx":"0","price":"30000.5",)"
       R"("qty":"100","reduceOnly":false,"side":"Buy","symbol":"BTCUSD","timeInForce":"GTC"})"},
      {"market keeps its time in force and has no price",
       with([](auto& r) { r.order_type = OrderType::market(), r.time_in_force = TimeInForce::IOC; }),
       R"({"category":"inverse","orderLinkId":"abc123","orderType":"Market","positionIdx":"0","qty":"100",)"
       R"("reduceOnly":false,"side":"Buy","symbol":"BTCUSD","timeInForce":"IOC"})"},
      // Bybit v5 takes Market or Limit: a stop is one of them carrying its trigger and the way the price crosses it.
      {"stop limit as a limit order with its price and trigger",
       with([](auto& r) { r.order_type = OrderType::stop_limit(Direction::Up, 31000), r.client_order_id.reset(); }),
       R"({"category":"inverse","orderType":"Limit","positionIdx":"0","price":"30000.5","qty":"100",)"
       R"("reduceOnly":false,"side":"Buy","symbol":"BTCUSD","timeInForce":"GTC","triggerDirection":1,)"
       R"("triggerPrice":"31000"})"},
      {"stop market as a market order with its trigger",
       with([](auto& r) { r.order_type = OrderType::stop_market(Direction::Down, 29000.5), r.side = OrderSide::Sell; }),
       R"({"category":"inverse","orderLinkId":"abc123","orderType":"Market","positionIdx":"0","qty":"100",)"
       R"("reduceOnly":false,"side":"Sell","symbol":"BTCUSD","timeInForce":"GTC","triggerDirection":2,)"
       R"("triggerPrice":"29000.5"})"},
      {"post only, reduce only, hedge mode, quantity cut toward zero to the step",
       with([](auto& r) {
         r.post_only = true, r.reduce_only = true, r.hedge_mode = true, r.side = OrderSide::Sell,
         r.quantity = 1.23456789, r.time_in_force = TimeInForce::FOK, r.client_order_id = ClientOrderId{""};
       }),
       R"({"category":"inverse","orderLinkId":"","orderType":"Limit","positionIdx":"0","price":"30000.5",)"
       R"("qty":"1","reduceOnly":true,"side":"Sell","symbol":"BTCUSD","timeInForce":"PostOnly"})"},
      {"bounds are inclusive", limit_order(1000000),
       R"({"category":"inverse","orderLinkId":"abc123","orderType":"Limit","positionIdx":"0","price":"30000.5",)"
       R"("qty":"1000000","reduceOnly":false,"side":"Buy","symbol":"BTCUSD","timeInForce":"GTC"})"},
      {"typed extras, other fields of the route as text after the computed members, keys it does not take left out",
       with([](auto& r) {
         r.extra_params = ExtraParams{{"mmp", "true"},         {"closeOnTrigger", "false"}, {"triggerDirection", "+1"},
                                      {"stopLoss", "29000.5"}, {"takeProfit", "31000"},     {"qty", "7"},
                                      {"Referer", "broker-7"}, {"tpslMode", "Full"},        {"market_price", "95.5"},
                                      {"stop_price", "95"}};
       }),
       R"({"Referer":"broker-7","category":"inverse","closeOnTrigger":false,"mmp":true,"orderLinkId":"abc123",)"
       R"("orderType":"Limit","positionIdx":"0","price":"30000.5","qty":"7","reduceOnly":false,"side":"Buy",)"
       R"("stopLoss":29000.5,"symbol":"BTCUSD","takeProfit":31000.0,"timeInForce":"GTC","tpslMode":"Full",)"
       R"("triggerDirection":1})"},
      // Refusals, in the order the checks run; nothing is sent.
      {"unknown pair before the quantity",
       with([](auto& r) { r.currency_pair = CurrencyPair::make("BTC", "USDT"), r.quantity = 0; }),
       R"(!This currency pair is invalid: CurrencyPair { base: "BTC", quote: "USDT" })"},
      {"below the minimum", limit_order(0.5),
       "!The quantity is invalid: 0.5, quantity must be within: 1.0, and: 1000000.0"},
      {"above the maximum", limit_order(1000001),
       "!The quantity is invalid: 1000001.0, quantity must be within: 1.0, and: 1000000.0"},
      {"not a number", limit_order(std::nan("")),
       "!The quantity is invalid: NaN, quantity must be finite and greater than: 0.0"},
      {"a market order above maxMktOrderQty",
       with([](auto& r) { r.order_type = OrderType::market(), r.quantity = 500001; }),
       "!The quantity is invalid: 500001.0, quantity must be within: 1.0, and: 500000.0"},
      {"mmp", with([](auto& r) { r.extra_params = ExtraParams{{"mmp", "True"}}; }),
       "!Unable to parse mmp value: \"True\", error: provided string was not `true` or `false`"},
      {"closeOnTrigger", with([](auto& r) { r.extra_params = ExtraParams{{"closeOnTrigger", "1"}}; }),
       "!Unable to parse closeOnTrigger value: \"1\", error: provided string was not `true` or `false`"},
      {"triggerDirection 3", with([](auto& r) { r.extra_params = ExtraParams{{"triggerDirection", "3"}}; }),
       "!Unable to parse triggerDirection value: 3, error: \"value must be 1 or 2\""},
      {"triggerDirection x", with([](auto& r) { r.extra_params = ExtraParams{{"triggerDirection", "x"}}; }),
       "!Unable to parse triggerDirection value: \"x\", error: ParseIntError { kind: InvalidDigit }"},
      {"stopLoss", with([](auto& r) { r.extra_params = ExtraParams{{"stopLoss", "abc"}}; }),
       "!Unable to parse stopLoss value: \"abc\", error: ParseFloatError { kind: Invalid }"},
      {"takeProfit", with([](auto& r) { r.extra_params = ExtraParams{{"takeProfit", ""}}; }),
       "!Unable to parse takeProfit value: \"\", error: ParseFloatError { kind: Empty }"},
      {"takeProfit inf", with([](auto& r) { r.extra_params = ExtraParams{{"takeProfit", "inf"}}; }),
       "!The extra parameter takeProfit is invalid: \"inf\", it must be a finite number"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(place(c.request), c.expected);
  }
  EXPECT_EQ(fake_.last().header("referer"), "");  // the broker code travels in the body only
}

TEST_F(BybitInverseOrders, AnswersWithTheRequestAndTheReply) {
  zt_core::log::ScopedCapture capture{std::string{inverse::client::kLogTarget}, zt_core::log::Level::Debug};
  auto order = zt_core::block_on(client_->place_order(
      with([](auto& r) { r.order_type = OrderType::market(), r.post_only = true, r.quantity = 5; })));
  ASSERT_TRUE(order.has_value()) << order.error().debug();
  EXPECT_TRUE(capture.sink().contains("Raw response from [place_order]: status: 200"));
  EXPECT_EQ(order->exchange_order_id.value, "1321003749386327552");
  EXPECT_EQ(order->client_order_id.value, "spot-test-postonly");  // the reply's, not the request's
  EXPECT_EQ(order->symbol, "BTC/USD");
  EXPECT_EQ(order->quantity, 5.0);
  EXPECT_EQ(order->price, 30000.5);  // a market order still reports the request's price
  EXPECT_EQ(order->time_in_force, TimeInForce::GTC);  // the request's, though PostOnly was sent
  EXPECT_EQ(order->exchange, Exchange::BybitInverse);
}

TEST_F(BybitInverseOrders, RepliesMapToTypedErrors) {
  struct Case {
    std::string reply;
    ExchangeErrorKind kind;
    std::string message;
  };
  const Case cases[] = {
      {R"({"retCode":10003,"retMsg":"API key is invalid.","result":{},"retExtInfo":{},"time":1})",
       ExchangeErrorKind::Authentication, "Type: Authentication Message: API key is invalid. Code Some(10003)"},
      {R"({"retCode":110007,"retMsg":"ab not enough for new order","result":{},"retExtInfo":{},"time":1})",
       ExchangeErrorKind::InsufficientFunds,
       "Type: InsufficientFunds Message: ab not enough for new order Code Some(110007)"},
      {R"({"retCode":110003,"retMsg":"Order price is out of permissible range","result":{},"retExtInfo":{},"time":1})",
       ExchangeErrorKind::InvalidOrder,
       "Type: InvalidOrder Message: Order price is out of permissible range Code Some(110003)"},
      {R"({"retCode":10006,"retMsg":"Too many visits!","result":{},"retExtInfo":{},"time":1})",
       ExchangeErrorKind::RateLimit, "Type: RateLimit(Some(1s)) Message: Too many visits! Code Some(10006)"},
      {R"({"retCode":170001,"retMsg":"Internal error.","result":{},"retExtInfo":{},"time":1})",
       ExchangeErrorKind::Unknown, "Type: Unknown Message: Internal error. Code Some(170001)"},
      {envelope(R"({"orderId":"1"})"), ExchangeErrorKind::ParsingError,
       "Type: ParsingError Message: Unable to parse order: Error(\"missing field `orderLinkId`\""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.message);
    zt_testing::lift_bans_of(fake_.server().base_url());  // a rate limit holds the route: each case as if the first
    fake_.serve("POST", "/v5/order/create", c.reply);
    auto order = zt_core::block_on(client_->place_order(limit_order()));
    ASSERT_FALSE(order.has_value());
    EXPECT_EQ(kind_of(order.error()), c.kind);
    EXPECT_TRUE(order.error().message().starts_with(c.message)) << order.error().message();
  }
}

TEST_F(BybitInverseOrders, CancelsOneOrAll) {
  auto by_client_id = zt_core::block_on(client_->cancel_order(
      CancelOrderRequest{CurrencyPair::make("BTC", "USD"), ClientOrderId{"abc"}, ExtraParams{{"orderId", "x"}}}));
  ASSERT_TRUE(by_client_id.has_value()) << by_client_id.error().debug();
  EXPECT_EQ(fake_.last().path, "/v5/order/cancel");
  EXPECT_EQ(fake_.last().body, R"({"category":"inverse","orderLinkId":"abc","symbol":"BTCUSD"})");
  EXPECT_EQ(by_client_id->exchange_order_id.value, "c6f055d9-7f21-4079-913d-e6523a9cfffa");
  EXPECT_EQ(by_client_id->exchange, Exchange::BybitInverse);
  EXPECT_FALSE(by_client_id->symbol.has_value());
  EXPECT_FALSE(by_client_id->price.has_value());

  ASSERT_TRUE(zt_core::block_on(client_->cancel_order(
                  CancelOrderRequest{CurrencyPair::make("ETH", "USD"), ExchangeOrderId{"123"}, std::nullopt}))
                  .has_value());
  EXPECT_EQ(fake_.last().body, R"({"category":"inverse","orderId":"123","symbol":"ETHUSD"})");

  fake_.serve("POST", "/v5/order/cancel", envelope(R"({"orderId":"1"})"));
  EXPECT_TRUE(message_of(zt_core::block_on(client_->cancel_order(CancelOrderRequest{
                             CurrencyPair::make("ETH", "USD"), ExchangeOrderId{"123"}, std::nullopt})))
                  .starts_with("Type: ParsingError Message: Unable to parse order: "));

  const std::size_t before = fake_.count();
  EXPECT_EQ(message_of(zt_core::block_on(
                client_->cancel_order(CancelOrderRequest{std::nullopt, ExchangeOrderId{"123"}, std::nullopt}))),
            "Symbol is required!");
  EXPECT_EQ(fake_.count(), before);

  const CancelAllOrdersRequest settled{CurrencyPair::make("BTC", "USD"),
                                       ExtraParams{{"settleCoin", "BTC"}, {"limit", "5"}}};
  ASSERT_TRUE(zt_core::block_on(client_->cancel_all_orders(settled)).has_value());
  EXPECT_EQ(fake_.last().path, "/v5/order/cancel-all");
  EXPECT_EQ(fake_.last().body, R"({"category":"inverse","settleCoin":"BTC","symbol":"BTCUSD"})");
  // A result that lists nothing and tells no failure is a success, an error reply is not.
  fake_.serve("POST", "/v5/order/cancel-all", envelope("{}"));
  EXPECT_TRUE(zt_core::block_on(client_->cancel_all_orders(CancelAllOrdersRequest{
                                    CurrencyPair::make("BTC", "USD"), ExtraParams{{"baseCoin", "BTC"},
                                                                                  {"orderFilter", "Order"}}}))
                  .has_value());
  EXPECT_EQ(fake_.last().body, R"({"baseCoin":"BTC","category":"inverse","orderFilter":"Order","symbol":"BTCUSD"})");
  fake_.serve("POST", "/v5/order/cancel-all", bybit_error(10003, "API key is invalid.").body);
  auto refused = zt_core::block_on(client_->cancel_all_orders({CurrencyPair::make("BTC", "USD"), {}}));
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(kind_of(refused.error()), ExchangeErrorKind::Authentication);
}

TEST_F(BybitInverseOrders, RefusesWhatTheMarketDoesNotOfferWithoutSending) {
  const std::size_t before = fake_.count();
  const ReplaceOrderRequest amend{.currency_pair = CurrencyPair::make("BTC", "USD"), .quantity = 1,
                                  .order_id = ExchangeOrderId{"1"}, .price = 1};
  const CancelOrderRequest cancel{CurrencyPair::make("BTC", "USD"), ExchangeOrderId{"1"}, std::nullopt};
  const std::pair<std::string, std::string> cases[] = {
      {message_of(zt_core::block_on(client_->replace_order(amend))), "BybitInverse does not support replace_order"},
      {message_of(zt_core::block_on(client_->get_order_book_snapshot(CurrencyPair::make("BTC", "USD"), {}))),
       "BybitInverse does not support get_order_book_snapshot"},
      {message_of(zt_core::block_on(client_->place_batch_order({limit_order()}))),
       "BybitInverse has yet to implement place_batch_order"},
      {message_of(zt_core::block_on(client_->cancel_batch_order({cancel}))),
       "BybitInverse has yet to implement cancel_batch_order"},
      {message_of(zt_core::block_on(client_->replace_batch_order({}))),
       "BybitInverse has yet to implement replace_batch_order"},
      {message_of(zt_core::block_on(client_->get_order(cancel))), "BybitInverse has yet to implement get_order"},
      {message_of(zt_core::block_on(client_->get_fee_rate(std::nullopt))),
       "BybitInverse has yet to implement get_fee_rate"},
      {message_of(zt_core::block_on(client_->get_account_info())),
       "BybitInverse has yet to implement get_account_info"},
      {message_of(zt_core::block_on(client_->get_position_info(std::nullopt))),
       "BybitInverse has yet to implement get_position_info"},
  };
  for (const auto& [got, expected] : cases) EXPECT_EQ(got, expected);
  EXPECT_EQ(fake_.count(), before);
}

}  // namespace
}  // namespace inverse_test

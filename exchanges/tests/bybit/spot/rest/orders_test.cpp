// Placing, cancelling and replacing orders on the Bybit spot and spot-margin clients: the bodies as signed and
// sent, the refusals that send nothing, where the two markets differ (borrowing, "Referer"), and the replies.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "bybit/spot/fake_spot.hpp"
#include "zt_core/json/value.hpp"
#include "zt_core/json/write.hpp"

namespace spot_test {
namespace {

using namespace zt_core::domain::exchanges::entities;
using zt_core::domain::exchanges::common::ExchangeErrorKind;

// The worked limit order: 0.0012345 BTC at 30000.5, GTC, client order id abc123.
OrderRequest limit_order(double quantity = 0.0012345) {
  // The default quantity has seven decimals on purpose. BTCUSDT takes six, so 0.0012345 goes out
  // as "0.001234", and a body showing "0.001235" would mean the client had rounded up instead of
  // cutting. The price is valid as it stands, so a case that changes one field tests that field
  // alone.
  return OrderRequest{.currency_pair = CurrencyPair::make("BTC", "USDT"),
                      .side = OrderSide::Buy,
                      .order_type = OrderType::limit(),
                      .time_in_force = TimeInForce::GTC,
                      .quantity = quantity,
                      .client_order_id = ClientOrderId{"abc123"},
                      .price = 30000.5};
}

// Takes the request by value, so a case edits its own copy and nothing carries over to the next
// one. With no second argument it starts from the worked limit order, which is why cases name just
// the fields they change; the callers' lambdas chain those assignments with commas to stay one
// expression.
template <class F>
OrderRequest with(F change, OrderRequest request = limit_order()) {
  change(request);
  return request;
}

// The spot body with the margin market's "isLeverage" 1 added, for the margin client.
template <class Client>
std::string for_market(const std::string& spot_body) {
  // An ordinary `if`, not `if constexpr`: both ways out compile for either client. The spot text
  // is returned untouched, so its literals must already have the exact key order and spacing that
  // the client writes.
  if (!std::is_same_v<Client, spotmargin::Client>) return spot_body;
  auto body = zt_core::json::from_str<zt_core::json::Value>(spot_body);
  // A mistyped expected literal becomes a text that equals no body, so the case fails with a
  // readable difference instead of dereferencing an empty result.
  if (!body) return "unreadable expectation";
  // The bodies are compared as text, so the place of the new key matters. Adding it to the parsed
  // object and writing that out again leaves the place to the JSON writer: "isLeverage" comes out
  // after "category" and before "orderLinkId", where a splice into the text would have to work
  // that out for each case.
  body->as_object()["isLeverage"] = 1;
  return zt_core::json::to_string(*body);
}

// Runs each typed test once for each client type in Markets. GoogleTest builds a new fixture
// object for every test, so a route that one test replaces with an error reply is back to the good
// reply in the next.
template <class Client>
class BybitSpotOrders : public ::testing::Test {
 protected:
  // The three routes answer with success from the start; a test that needs a failure or an
  // unreadable reply serves the same path again, and the later answer takes the place of the
  // earlier one.
  BybitSpotOrders() : client_{make_client<Client>(fake_)} {
    fake_.serve("POST", "/v5/order/create", fixture("http_post_order_create_spot.json"));
    fake_.serve("POST", "/v5/order/cancel", fixture("http_post_order_cancel_spot.json"));
    fake_.serve("POST", "/v5/order/cancel-all", fixture("http_post_order_cancel_all_spot.json"));
  }

  // The body sent for `request`, or "!" and the error; a refusal that sent anything says so.
  std::string place(const OrderRequest& request) {
    // Counted here and not assumed to be zero, since earlier calls in the same test have left
    // their requests in the fake.
    const std::size_t before = fake_.count();
    auto order = zt_core::block_on(client_->place_order(request));
    // The suffix makes the no-request rule part of the compared text. A client that sent the order
    // and then reported the right error would still fail, because the message would end in " (but
    // a request was sent)".
    if (!order) return "!" + order.error().message() + (fake_.count() == before ? "" : " (but a request was sent)");
    return fake_.last().body;
  }

  // Declared before `client_` because members are built in declaration order and `make_client` is
  // handed this fake in the initializer list. Destruction runs the other way, so the fake outlives
  // the fixture's hold on the client. Swapping the two lines would pass an unbuilt fake to
  // `make_client`.
  FakeSpot fake_;
  std::shared_ptr<const Client> client_;
};
// Binds the suite to the Markets type list; inside a typed test `TypeParam` is the client under
// test, and members of the fixture need `this->` because the base class depends on it.
TYPED_TEST_SUITE(BybitSpotOrders, Markets);

// Whole bodies are compared, not single fields, so a field that should be left out fails a case as
// surely as a wrong value. That is how the cases show that a market order carries neither "price"
// nor "timeInForce", though the request still has both set.
TYPED_TEST(BybitSpotOrders, BuildsTheOrderBody) {
  struct Case {
    std::string name;
    OrderRequest request;
    std::string expected;  // the spot client's body
  };
  // Cutting drops digits and does not round: 2.7 DOGE becomes "2", not "3". The quantity
  // 71.73956243 is exactly the largest allowed, so it passes the bounds and is then cut to
  // "71.739562".
  const Case cases[] = {
      {"limit, cut to the minimum's six decimals", limit_order(),
       R"({"category":"spot","orderLinkId":"abc123","orderType":"Limit","positionIdx":"0","price":"30000.5",)"
       R"("qty":"0.001234","reduceOnly":false,"side":"Buy","symbol":"BTCUSDT","timeInForce":"GTC"})"},
      {"a whole minimum cuts to a whole number",
       with([](auto& r) { r.currency_pair = CurrencyPair::make("DOGE", "USDT"), r.quantity = 2.7; }),
       R"({"category":"spot","orderLinkId":"abc123","orderType":"Limit","positionIdx":"0","price":"30000.5",)"
       R"("qty":"2","reduceOnly":false,"side":"Buy","symbol":"DOGEUSDT","timeInForce":"GTC"})"},
      {"bounds are inclusive", limit_order(71.73956243),
       R"({"category":"spot","orderLinkId":"abc123","orderType":"Limit","positionIdx":"0","price":"30000.5",)"
       R"("qty":"71.739562","reduceOnly":false,"side":"Buy","symbol":"BTCUSDT","timeInForce":"GTC"})"},
      {"a market buy spends the quote amount, cut to the quote precision",
       with([](auto& r) {
         // A market buy is sent as the amount to spend, so the request's price is needed to turn
         // the quantity into money: 0.33333 x 100 = 33.333, cut to two decimals as "33.33". The
         // price itself stays out of the body. With the client order id reset, "orderLinkId" is
         // left out altogether and not sent empty.
         r.currency_pair = CurrencyPair::make("DOGE", "USDT"), r.order_type = OrderType::market(),
         r.quantity = 0.33333, r.price = 100, r.client_order_id.reset();
       }),
       R"({"category":"spot","orderType":"Market","positionIdx":"0","qty":"33.33","reduceOnly":false,)"
       R"("side":"Buy","symbol":"DOGEUSDT"})"},
      {"a market sell sends the base quantity",
       with([](auto& r) { r.order_type = OrderType::market(), r.side = OrderSide::Sell, r.quantity = 0.5; }),
       R"({"category":"spot","orderLinkId":"abc123","orderType":"Market","positionIdx":"0","qty":"0.5",)"
       R"("reduceOnly":false,"side":"Sell","symbol":"BTCUSDT"})"},
      {"post only wins over the time in force; reduce only is never sent",
       with([](auto& r) { r.post_only = true, r.time_in_force = TimeInForce::IOC, r.reduce_only = true; }),
       R"({"category":"spot","orderLinkId":"abc123","orderType":"Limit","positionIdx":"0","price":"30000.5",)"
       R"("qty":"0.001234","reduceOnly":false,"side":"Buy","symbol":"BTCUSDT","timeInForce":"PostOnly"})"},
      // Bybit v5 takes Market or Limit: a stop is one of them with its trigger, filed as a conditional order.
      {"a stop limit is a limit order with its price, trigger and the stop filter",
       with([](auto& r) { r.order_type = OrderType::stop_limit(Direction::Up, 31000), r.time_in_force = TimeInForce::FOK; }),
       R"({"category":"spot","orderFilter":"StopOrder","orderLinkId":"abc123","orderType":"Limit","positionIdx":"0",)"
       R"("price":"30000.5","qty":"0.001234","reduceOnly":false,"side":"Buy","symbol":"BTCUSDT",)"
       R"("timeInForce":"FOK","triggerPrice":"31000"})"},
      {"a stop market buy keeps its base quantity and says so",
       with([](auto& r) { r.order_type = OrderType::stop_market(Direction::Down, 29000), r.client_order_id.reset(); }),
       R"({"category":"spot","marketUnit":"baseCoin","orderFilter":"StopOrder","orderType":"Market",)"
       R"("positionIdx":"0","qty":"0.001234","reduceOnly":false,"side":"Buy","symbol":"BTCUSDT",)"
       R"("triggerPrice":"29000"})"},
      {"typed extras, and others as text replacing computed fields",
       with([](auto& r) {
         // Two kinds of extras meet here. "mmp", "closeOnTrigger" and "triggerDirection" are
         // parsed, so "true" goes out as a JSON true and "+1" as the number 1. "qty" and "smpType"
         // pass as text, and since "qty" names a computed field, the caller's "5" takes the place
         // of the "0.001234" worked out from the quantity.
         r.extra_params = ExtraParams{{"mmp", "true"}, {"closeOnTrigger", "false"}, {"triggerDirection", "+1"},
                                      {"qty", "5"}, {"smpType", "CancelMaker"}};
       }),
       R"({"category":"spot","closeOnTrigger":false,"mmp":true,"orderLinkId":"abc123","orderType":"Limit",)"
       R"("positionIdx":"0","price":"30000.5","qty":"5","reduceOnly":false,"side":"Buy","smpType":"CancelMaker",)"
       R"("symbol":"BTCUSDT","timeInForce":"GTC","triggerDirection":1})"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The literals are written once, for spot; on the margin client the same literal gains
    // "isLeverage" 1 before the comparison.
    EXPECT_EQ(this->place(c.request), for_market<TypeParam>(c.expected));
  }
}

// One expected text serves both clients, so the two markets must refuse in the same words. Each
// text begins with the "!" that `place` puts before an error, and matches only if the request
// count did not move.
TYPED_TEST(BybitSpotOrders, RefusesBeforeSending) {
  struct Case {
    std::string name;
    OrderRequest request;
    std::string expected;
  };
  // The limits of BTCUSDT as the messages print them. 4.8e-5 is 0.000048, so 0.00004 falls below
  // the minimum, and 71.74 lies just above the maximum that the body test accepts.
  const std::string bounds = ", quantity must be within: 4.8e-5, and: 71.73956243";
  // A NaN needs its own check and message, since every ordered comparison with NaN is false and a
  // plain "below minimum or above maximum" test would let it through. The "mmp" case shows that
  // the parser takes lower case alone: "True" is refused.
  const Case cases[] = {
      {"no instrument", with([](auto& r) { r.currency_pair = CurrencyPair::make("XRP", "USDT"); }),
       R"(!This currency pair is invalid: CurrencyPair { base: "XRP", quote: "USDT" })"},
      {"an order type Bybit does not take", with([](auto& r) { r.order_type = OrderType::of(OrderTypeKind::LimitMaker); }),
       "!Invalid order type: LimitMaker"},
      {"below the minimum", limit_order(0.00004), "!The quantity is invalid: 4e-5" + bounds},
      {"above the maximum", limit_order(71.74), "!The quantity is invalid: 71.74" + bounds},
      {"not a number", limit_order(std::nan("")),
       "!The quantity is invalid: NaN, quantity must be finite and greater than: 0.0"},
      {"a market buy's amount above its maximum shows the request's quantity",
       with([](auto& r) {
         // The bound that fails is on the money: 2 x 100 = 200 is above the market maximum of
         // 100.0. The message still shows the 2.0 the caller passed, along with both ranges, and
         // the blank at its end is part of the expected text.
         r.currency_pair = CurrencyPair::make("DOGE", "USDT"), r.order_type = OrderType::market(), r.quantity = 2,
         r.price = 100;
       }),
       "!The quantity is invalid: 2.0, limit quantity must be within: 1.0, and: 1000000.0 or market quantity must be "
       "within: 5.0, and: 100.0 "},
      {"mmp", with([](auto& r) { r.extra_params = ExtraParams{{"mmp", "True"}}; }),
       "!Unable to parse mmp value: \"True\", error: provided string was not `true` or `false`"},
      {"trigger direction out of range", with([](auto& r) { r.extra_params = ExtraParams{{"triggerDirection", "3"}}; }),
       "!Unable to parse triggerDirection value: 3, error: \"value must be 1 or 2\""},
      {"trigger direction unreadable", with([](auto& r) { r.extra_params = ExtraParams{{"triggerDirection", "x"}}; }),
       "!Unable to parse triggerDirection value: \"x\", error: ParseIntError { kind: InvalidDigit }"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(this->place(c.request), c.expected);
  }
}

// Bybit's spot instruments now bound an order's base quantity by its type ("maxLimitOrderQty",
// "maxMarketOrderQty") and may leave out the deprecated "minOrderQty", "maxOrderQty" and "maxOrderAmt"; a base
// quantity is a multiple of "basePrecision", whatever the minimum's decimals.
TEST(BybitSpotOrders, BoundsQuantitiesByOrderTypeAndCutsToTheBasePrecision) {
  // A plain TEST does not use the fixture class above, so it builds its own fake and client. It
  // needs to, because the instrument list here differs from the fixture's, and the client has to
  // be given it when it is made.
  FakeSpot fake;
  auto client = make_client<spot::Client>(fake, "http_get_market_instruments_info_spot_by_order_type.json");
  fake.serve("POST", "/v5/order/create", fixture("http_post_order_create_spot.json"));
  // Like the fixture's `place`, but a sent order yields just its "qty" text, the one field these
  // cases are about.
  const auto place = [&](const OrderRequest& request) {
    const std::size_t before = fake.count();
    auto order = zt_core::block_on(client->place_order(request));
    if (!order) return "!" + order.error().message() + (fake.count() == before ? "" : " (but a request was sent)");
    const std::string& body = fake.last().body;
    // The searched text `"qty":"` is seven characters long, so adding 7 lands on the first digit;
    // the value then runs up to the next quote.
    const auto start = body.find(R"("qty":")") + 7;
    return body.substr(start, body.find('"', start) - start);
  };
  // The price stays at the worked order's 30000.5 even for market kinds, and the amounts in the
  // cases below follow from it.
  const auto order = [](std::string base, OrderTypeKind kind, OrderSide side, double quantity) {
    return with([&](auto& r) {
      r.currency_pair = CurrencyPair::make(base, "USDT"), r.order_type = OrderType::of(kind), r.side = side,
      r.quantity = quantity;
    });
  };
  struct Case {
    std::string name;
    OrderRequest request;
    std::string expected;
  };
  // Quantity and amount are separate checks for a market buy. 42 BTC is refused on its base
  // quantity, above 41.5, even though an amount is what would be sent. 0.0001 BTC passes that
  // check and is refused on the money: 0.0001 x 30000.5 = 3.00005, below 5.0. 0.001 BTC passes
  // both and sends 30.0005.
  const Case cases[] = {
      {"a limit order up to maxLimitOrderQty", order("BTC", OrderTypeKind::Limit, OrderSide::Sell, 83), "83"},
      {"a limit order above it", order("BTC", OrderTypeKind::Limit, OrderSide::Sell, 83.5),
       "!The quantity is invalid: 83.5, quantity must be within: 1.1e-5, and: 83.0"},
      {"a market sell up to maxMarketOrderQty", order("BTC", OrderTypeKind::Market, OrderSide::Sell, 41.5), "41.5"},
      {"a market sell above it, though below maxOrderQty", order("BTC", OrderTypeKind::Market, OrderSide::Sell, 50),
       "!The quantity is invalid: 50.0, quantity must be within: 1.1e-5, and: 41.5"},
      {"a market buy spends the quote amount", order("BTC", OrderTypeKind::Market, OrderSide::Buy, 0.001), "30.0005"},
      {"a market buy bounded by maxMarketOrderQty", order("BTC", OrderTypeKind::Market, OrderSide::Buy, 42),
       "!The quantity is invalid: 42.0, quantity must be within: 1.1e-5, and: 41.5"},
      {"a market buy below the minimum amount", order("BTC", OrderTypeKind::Market, OrderSide::Buy, 0.0001),
       "!The amount is invalid: 3.00005, a market buy must spend at least: 5.0"},
      {"without the deprecated fields", order("ETH", OrderTypeKind::Limit, OrderSide::Buy, 1.23456), "1.2345"},
      {"cut to the base precision, not the minimum's decimals",
       order("XRP", OrderTypeKind::Limit, OrderSide::Buy, 12.345), "12.34"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(place(c.request), c.expected);
  }
  // What the unified symbol info holds when the deprecated fields are left out: the maximum is
  // still filled in, the missing minimum reads as 0, and the missing maximum amount as the largest
  // double, so neither of these two can refuse an order.
  const auto& eth = client->unified_symbol_info().at("ETHUSDT");
  EXPECT_EQ(eth.max_qty, 1800.0);
  EXPECT_EQ(eth.min_qty, 0.0);
  EXPECT_EQ(eth.max_amount, std::numeric_limits<double>::max());
  // The single unified maximum is the limit order's 83, not the market order's 41.5, so code that
  // sizes market orders from `max_qty` can still be refused by the client.
  EXPECT_EQ(client->unified_symbol_info().at("BTCUSDT").max_qty, 83.0);
}

// On spot, borrowing has three states: "true" sends "isLeverage" 1, "false" sends 0, and with
// neither key the field is absent, as the body cases show. The key names "auto_borrow" and
// "auto_repay" themselves do not reach the body.
TEST(BybitSpotOrders, SpotBorrowsOnRequestAndSendsRefererAsHeader) {
  FakeSpot fake;
  auto client = make_client<spot::Client>(fake);
  fake.serve("POST", "/v5/order/create", fixture("http_post_order_create_spot.json"));
  auto placed = zt_core::block_on(client->place_order(
      with([](auto& r) { r.extra_params = ExtraParams{{"auto_borrow", "true"}, {"Referer", "broker-7"}}; })));
  ASSERT_TRUE(placed.has_value()) << placed.error().debug();
  EXPECT_EQ(fake.last().header("referer"), "broker-7");
  EXPECT_EQ(fake.last().body,
            R"({"category":"spot","isLeverage":1,"orderLinkId":"abc123","orderType":"Limit","positionIdx":"0",)"
            R"("price":"30000.5","qty":"0.001234","reduceOnly":false,"side":"Buy","symbol":"BTCUSDT",)"
            R"("timeInForce":"GTC"})");

  // "auto_repay" feeds the same field as "auto_borrow", here with "false". This second order names
  // no "Referer", which also makes it the check that the first order's header does not stick to
  // the client.
  ASSERT_TRUE(zt_core::block_on(client->place_order(
                                    with([](auto& r) { r.extra_params = ExtraParams{{"auto_repay", "false"}}; })))
                  .has_value());
  EXPECT_NE(fake.last().body.find(R"("isLeverage":0)"), std::string::npos) << fake.last().body;
  // `value_or("")` accepts a header that is missing as well as one sent empty.
  EXPECT_EQ(fake.last().header("referer").value_or(""), "");

  // The message names "isLeverage", the field being filled, and not the "auto_borrow" key the
  // caller wrote.
  auto refused = zt_core::block_on(
      client->place_order(with([](auto& r) { r.extra_params = ExtraParams{{"auto_borrow", "yes"}}; })));
  EXPECT_EQ(message_of(refused), "Unable to parse isLeverage value: \"yes\", error: provided string was not `true` "
                                 "or `false`");
}

TEST(BybitSpotOrders, APlacementThatMayHaveArrivedIsNeverSentTwice) {
  FakeSpot fake;
  auto client = make_client<spot::Client>(fake);
  fake.serve("POST", "/v5/order/create", fixture("http_post_order_create_spot.json"));
  // Armed after the client is built, so the fault hits the order and not a request made while
  // building. Just one failure is armed: a client that tried again would get the good reply and
  // return a placed order, which the checks below would catch.
  fake.server().fail_next(1, FakeReply::of(zt_testing::Fault::CloseBeforeReply));
  const std::size_t before = fake.count();
  auto placed = zt_core::block_on(
      client->place_order(with([](auto& r) { r.extra_params = ExtraParams{{"Referer", "broker-7"}}; })));
  ASSERT_FALSE(placed.has_value());
  // The kind is what tells a caller that the outcome is unknown. The request did reach the server,
  // so the order may exist although the call returned an error.
  EXPECT_EQ(exchange_error(placed.error())->kind(), ExchangeErrorKind::Send);
  ASSERT_EQ(fake.count(), before + 1);  // a second order would be a duplicate
  EXPECT_EQ(fake.last().header("referer"), "broker-7");
}

// The margin counterpart of the spot test. "auto_borrow" "false" does not switch borrowing off,
// and "auto_repay" "yes" is not even parsed, while spot refuses "yes" for "auto_borrow". "Referer"
// comes first in the body because the keys are in byte order, where capitals sort before small
// letters.
TEST(BybitSpotOrders, SpotMarginAlwaysBorrowsAndSendsRefererInTheBody) {
  FakeSpot fake;
  auto client = make_client<spotmargin::Client>(fake);
  fake.serve("POST", "/v5/order/create", fixture("http_post_order_create_spot.json"));
  auto placed = zt_core::block_on(client->place_order(with([](auto& r) {
    r.extra_params = ExtraParams{{"auto_borrow", "false"}, {"auto_repay", "yes"}, {"Referer", "broker-7"},
                                 {"market_price", "NaN"}, {"stop_price", "95"}};
  })));
  ASSERT_TRUE(placed.has_value()) << placed.error().debug();
  EXPECT_EQ(fake.last().header("referer").value_or(""), "");
  // The borrowing keys and the simulated trader's keys are no fields of Bybit's order: they stay out.
  EXPECT_EQ(fake.last().body,
            R"({"Referer":"broker-7","category":"spot","isLeverage":1,)"
            R"("orderLinkId":"abc123","orderType":"Limit","positionIdx":"0","price":"30000.5","qty":"0.001234",)"
            R"("reduceOnly":false,"side":"Buy","symbol":"BTCUSDT","timeInForce":"GTC"})");
}

// The returned order mixes two sources: the exchange's order id can come from the reply alone,
// while the quantity and the "BTC/USDT" symbol are the request's. A caller who needs the amount
// really sent must allow for the cut, 0.001234 against the 0.0012345 returned.
TYPED_TEST(BybitSpotOrders, ReadsThePlacementReply) {
  auto order = zt_core::block_on(this->client_->place_order(limit_order()));
  ASSERT_TRUE(order.has_value()) << order.error().debug();
  EXPECT_EQ(order->exchange_order_id.value, "1594330281584378624");
  EXPECT_EQ(order->client_order_id.value, "abc123");
  EXPECT_EQ(order->symbol, "BTC/USDT");
  EXPECT_EQ(order->quantity, 0.0012345);  // the request's, not the cut value
  EXPECT_EQ(order->exchange, this->client_->exchange());

  // An accepted reply without "orderLinkId" is a parsing error and not an order with an empty id.
  // The column counts through the whole reply: the inner object is 15 characters long and ends at
  // column 51, so the envelope puts 36 characters before it.
  this->fake_.serve("POST", "/v5/order/create", envelope(R"({"orderId":"1"})"));
  auto unreadable = zt_core::block_on(this->client_->place_order(limit_order()));
  ASSERT_FALSE(unreadable.has_value());
  EXPECT_EQ(exchange_message(unreadable), "Unable to parse order: Error(\"missing field `orderLinkId`\", line: 1, column: 51)");
  EXPECT_EQ(exchange_error(unreadable.error())->kind(), ExchangeErrorKind::ParsingError);
}

// Steps through the identifier sent, the extras let through, the refusal without a pair, and the
// second look among the stops. The request counts matter as much as the results, since they show
// how many places were searched.
TYPED_TEST(BybitSpotOrders, CancelsOneOrder) {
  const auto cancel = [&](std::optional<CurrencyPair> pair, OrderId id, std::optional<ExtraParams> extra) {
    return zt_core::block_on(this->client_->cancel_order(
        CancelOrderRequest{.currency_pair = std::move(pair), .order_id = std::move(id), .extra_params = std::move(extra)}));
  };
  const auto btc = CurrencyPair::make("BTC", "USDT");
  // "symbol" and "orderId" in the extras are dropped, so they cannot redirect the cancel: the body
  // keeps BTCUSDT from the pair and carries the client id alone. If "orderId" "9" got through, the
  // body would name two different orders.
  auto by_client_id = cancel(btc, ClientOrderId{"abc"}, ExtraParams{{"symbol", "ETHUSDT"}, {"orderId", "9"}});
  ASSERT_TRUE(by_client_id.has_value()) << by_client_id.error().debug();
  EXPECT_EQ(this->fake_.last().path, "/v5/order/cancel");
  EXPECT_EQ(this->fake_.last().body, R"({"category":"spot","orderLinkId":"abc","symbol":"BTCUSDT"})");
  // The reply's identifiers, not the request's.
  EXPECT_EQ(by_client_id->client_order_id.value, "from-the-reply");
  EXPECT_EQ(by_client_id->exchange_order_id.value, "1594330281584378624");
  EXPECT_EQ(by_client_id->exchange, this->client_->exchange());
  EXPECT_FALSE(by_client_id->symbol.has_value());

  // "orderFilter" is an extra that does pass. An exchange id goes out as "orderId", a client id as
  // "orderLinkId"; the type held by `order_id` decides which.
  ASSERT_TRUE(cancel(btc, ExchangeOrderId{"42"}, ExtraParams{{"orderFilter", "Order"}}).has_value());
  EXPECT_EQ(this->fake_.last().body, R"({"category":"spot","orderFilter":"Order","orderId":"42","symbol":"BTCUSDT"})");

  const std::size_t before = this->fake_.count();
  EXPECT_EQ(message_of(cancel(std::nullopt, ExchangeOrderId{"42"}, std::nullopt)), "Symbol is required!");
  EXPECT_EQ(this->fake_.count(), before);

  // A stop is filed among the conditional orders, which a cancel without "orderFilter" does not reach: an
  // order Bybit does not find there is looked for among them, under the same id.
  this->fake_.on("POST", "/v5/order/cancel", [](const RecordedRequest& r) {
    if (r.body.find(R"("orderFilter":"StopOrder")") == std::string::npos)
      return bybit_error(170213, "Order does not exist.").body;
    return envelope(R"({"orderId":"1900000000000000001","orderLinkId":""})");
  });
  // Two requests are expected from here: one without a filter, answered 170213, then one with
  // "StopOrder". The caller sees the second answer alone, and the first error is not reported.
  const std::size_t stop_from = this->fake_.count();
  auto stop = cancel(btc, ExchangeOrderId{"1900000000000000001"}, std::nullopt);
  ASSERT_TRUE(stop.has_value()) << stop.error().debug();
  EXPECT_EQ(stop->exchange_order_id.value, "1900000000000000001");
  ASSERT_EQ(this->fake_.count(), stop_from + 2);
  EXPECT_EQ(this->fake_.last().body,
            R"({"category":"spot","orderFilter":"StopOrder","orderId":"1900000000000000001","symbol":"BTCUSDT"})");
  // The caller's own filter is the one place looked at.
  EXPECT_EQ(exchange_error(cancel(btc, ExchangeOrderId{"7"}, ExtraParams{{"orderFilter", "Order"}}).error())->code,
            170213);
  // One request more, 2 + 1 = 3: with a filter of the caller's own there is no second look, and
  // the 170213 is handed back.
  EXPECT_EQ(this->fake_.count(), stop_from + 3);

  this->fake_.serve("POST", "/v5/order/cancel", envelope("{}"));
  auto unreadable = cancel(btc, ExchangeOrderId{"42"}, std::nullopt);
  EXPECT_EQ(exchange_message(unreadable),
            "Unable to parse order: Error(\"missing field `orderId`\", line: 1, column: 38)");
}

// As with a single cancel, the caller's filter decides how many calls are made. The reply also has
// to be read beyond its return code, since Bybit can report a failure inside a successful answer.
TYPED_TEST(BybitSpotOrders, CancelsAllOrdersOfASymbol) {
  const auto cancel_all = [&](std::optional<ExtraParams> extra) {
    return zt_core::block_on(this->client_->cancel_all_orders(
        CancelAllOrdersRequest{CurrencyPair::make("BTC", "USDT"), std::move(extra)}));
  };
  // Without the caller's filter, the plain orders and then the conditional ones (the stops) are cancelled.
  const std::size_t before = this->fake_.count();
  ASSERT_TRUE(cancel_all(std::nullopt).has_value());  // an empty list of cancelled orders is a success
  // A copy of the request log. `sent[before]` is the first request made after the count was taken,
  // so the two calls are checked in the order they went out.
  const auto sent = this->fake_.requests();
  ASSERT_EQ(sent.size(), before + 2);
  EXPECT_EQ(sent[before].path, "/v5/order/cancel-all");
  EXPECT_EQ(sent[before].body, R"({"category":"spot","symbol":"BTCUSDT"})");
  EXPECT_EQ(sent[before + 1].body, R"({"category":"spot","orderFilter":"StopOrder","symbol":"BTCUSDT"})");
  // Of these extras "settleCoin", "baseCoin" and "orderFilter" reach the body, while "symbol" is
  // dropped so that the pair in the request decides which market is emptied.
  ASSERT_TRUE(cancel_all(ExtraParams{{"settleCoin", "USDT"}, {"orderFilter", "StopOrder"}, {"baseCoin", "BTC"},
                                     {"symbol", "ETHUSDT"}})
                  .has_value());
  EXPECT_EQ(this->fake_.last().body, R"({"baseCoin":"BTC","category":"spot","orderFilter":"StopOrder",)"
                                     R"("settleCoin":"USDT","symbol":"BTCUSDT"})");
  EXPECT_EQ(this->fake_.count(), before + 3);  // the caller's filter: one call

  this->fake_.serve("POST", "/v5/order/cancel-all", bybit_error(170213, "Order does not exist.").body);
  auto refused = cancel_all(std::nullopt);
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(exchange_error(refused.error())->code, 170213);

  // Bybit's own "fail" in an answer of retCode 0 ("success" "0") is a failure, on either kind's call.
  const std::string told_failed = envelope(R"({"list":[],"success":"0"})");
  this->fake_.serve("POST", "/v5/order/cancel-all", told_failed);
  EXPECT_EQ(message_of(cancel_all(std::nullopt)),
            "Cancel all order: Bybit answered \"success\" \"0\", a failure: orders may still be open (0 told "
            "cancelled)");
  // The plain orders' call succeeds with one order cancelled and the stops' call fails. The
  // message must then say 1 and not 0: the count covers both calls, so a caller learns that part
  // of the work was done.
  this->fake_.on("POST", "/v5/order/cancel-all", [&](const RecordedRequest& r) {
    if (r.body.find("StopOrder") != std::string::npos) return told_failed;
    return envelope(R"({"list":[{"orderId":"1","orderLinkId":""}],"success":"1"})");
  });
  EXPECT_EQ(message_of(cancel_all(std::nullopt)),
            "Cancel all order: Bybit answered \"success\" \"0\", a failure: orders may still be open (1 told "
            "cancelled)");
}

// The request asks for a market order on purpose, to show that this field does not choose the new
// order's type; an "order_type" extra does.
ReplaceOrderRequest replacement(std::optional<ExtraParams> extra) {
  return ReplaceOrderRequest{.currency_pair = CurrencyPair::make("BTC", "USDT"),
                             .side = OrderSide::Sell,
                             .quantity = 0.002,
                             .order_id = ExchangeOrderId{"old-1"},
                             .price = 31000,
                             .order_type = OrderType::market(),
                             .extra_params = std::move(extra)};
}

// A replacement is two requests, not one amend call, so for a moment neither order is on the book.
// The new client order id comes from the extras, since the request's own `order_id` names the old
// order.
TYPED_TEST(BybitSpotOrders, ReplacesByCancellingThenPlacing) {
  const std::size_t before = this->fake_.count();
  auto replaced = zt_core::block_on(this->client_->replace_order(
      replacement(ExtraParams{{"new_client_order_id", "new-1"}, {"Referer", "b"}})));
  ASSERT_TRUE(replaced.has_value()) << replaced.error().debug();
  const auto sent = this->fake_.requests();
  ASSERT_EQ(sent.size(), before + 2);
  EXPECT_EQ(sent[before].path, "/v5/order/cancel");
  EXPECT_EQ(sent[before].body, R"({"category":"spot","orderId":"old-1","symbol":"BTCUSDT"})");
  EXPECT_EQ(sent[before + 1].path, "/v5/order/create");
  // A limit order at the request's price whatever its order type; the replacement's own keys are no fields of
  // Bybit's order and stay out of it.
  const std::string referer = std::is_same_v<TypeParam, spotmargin::Client> ? R"("Referer":"b",)" : "";
  EXPECT_EQ(sent[before + 1].body,
            for_market<TypeParam>("{" + referer +
                                  R"("category":"spot","orderLinkId":"new-1",)"
                                  R"("orderType":"Limit","positionIdx":"0","price":"31000","qty":"0.002",)"
                                  R"("reduceOnly":false,"side":"Sell","symbol":"BTCUSDT","timeInForce":"GTC"})"));
  EXPECT_EQ(replaced->exchange_order_id.value, "1594330281584378624");

  // The "order_type" extra switches the new order to market, here written in capitals. The body
  // must show Bybit's spelling under "orderType" and no trace of the extra's own key.
  ASSERT_TRUE(zt_core::block_on(this->client_->replace_order(
                                    replacement(ExtraParams{{"new_client_order_id", "new-2"}, {"order_type", "MARKET"}})))
                  .has_value());
  EXPECT_NE(this->fake_.last().body.find(R"("orderType":"Market")"), std::string::npos) << this->fake_.last().body;
  EXPECT_EQ(this->fake_.last().body.find("order_type"), std::string::npos);
}

// The new order is checked in full before the cancel goes out. In the other order, a missing id or
// a bad quantity would leave the caller with the old order gone and nothing in its place.
TYPED_TEST(BybitSpotOrders, ReplacementCancelsNothingUnlessTheNewOrderCanBePlaced) {
  const std::size_t before = this->fake_.count();
  auto no_id = zt_core::block_on(this->client_->replace_order(replacement(ExtraParams{{"order_type", "market"}})));
  EXPECT_EQ(message_of(no_id), "new_client_order_id is required!");
  auto no_extras = zt_core::block_on(this->client_->replace_order(replacement(std::nullopt)));
  EXPECT_EQ(message_of(no_extras), "new_client_order_id is required!");
  auto request = replacement(ExtraParams{{"new_client_order_id", "new-1"}});
  // Far above BTCUSDT's maximum of 71.73956243. The quantity check is the placement's own, run
  // here ahead of the cancel.
  request.quantity = 500;
  auto too_large = zt_core::block_on(this->client_->replace_order(request));
  EXPECT_TRUE(message_of(too_large).starts_with("The quantity is invalid: 500.0")) << message_of(too_large);
  EXPECT_EQ(this->fake_.count(), before);  // the old order is still there

  // A failed cancel (found neither among the plain nor among the conditional orders) ends the replacement with
  // the cancel's error.
  this->fake_.serve("POST", "/v5/order/cancel", bybit_error(170213, "Order does not exist.").body);
  auto cancel_failed =
      zt_core::block_on(this->client_->replace_order(replacement(ExtraParams{{"new_client_order_id", "new-1"}})));
  ASSERT_FALSE(cancel_failed.has_value());
  EXPECT_EQ(exchange_error(cancel_failed.error())->code, 170213);
  // Both requests are cancels, the plain try and the one among the stops. No create follows,
  // because placing the new order while the old one may still be open could leave two.
  EXPECT_EQ(this->fake_.count(), before + 2);
  EXPECT_EQ(this->fake_.last().path, "/v5/order/cancel");
}

}  // namespace
}  // namespace spot_test

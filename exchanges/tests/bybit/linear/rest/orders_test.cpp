// Placing orders on the Bybit linear client: the order body as signed and sent, the checks that refuse a request
// before anything is sent, the extra parameters, batches, and the replies (unified orders and mapped errors).
#include <gtest/gtest.h>

#include <cmath>

#include "bybit/linear/fake_bybit.hpp"
#include "support/batch_checks.hpp"
#include "zt_core/domain/exchanges/common.hpp"

namespace linear_test {
namespace {

using namespace zt_core::domain::exchanges::entities;
using zt_testing::replaced;
using zt_core::domain::exchanges::common::ExchangeError;
using zt_core::domain::exchanges::common::ExchangeErrorKind;
namespace bm = zt_exchanges::bybit::models;

OrderRequest limit_order(double quantity = 0.01) {
  return OrderRequest{.currency_pair = CurrencyPair::make("BTC", "USDT"),
                      .side = OrderSide::Buy,
                      .order_type = OrderType::limit(),
                      .time_in_force = TimeInForce::GTC,
                      .quantity = quantity,
                      .client_order_id = ClientOrderId{"cid-1"},
                      .price = 60000.0};
}

template <class F>
OrderRequest with(F change, OrderRequest request = limit_order()) {
  change(request);
  return request;
}

class BybitLinearOrders : public ::testing::Test {
 protected:
  BybitLinearOrders() : client_{make_client(fake_)} {
    fake_.serve("POST", "/v5/order/create", fixture("http_post_order_create.json"));
    fake_.serve("POST", "/v5/order/create-batch", fixture("http_post_order_create_batch.json"));
    fake_.serve("POST", "/v5/order/cancel", fixture("http_post_order_cancel.json"));
    fake_.serve("POST", "/v5/order/cancel-all", fixture("http_post_order_cancel_all.json"));
    fake_.serve("POST", "/v5/order/amend", fixture("http_post_order_amend.json"));
    fake_.serve("POST", "/v5/order/amend-batch", fixture("http_post_order_amend_batch.json"));
    fake_.serve("POST", "/v5/order/cancel-batch", fixture("http_post_order_cancel_batch.json"));
    construction_requests_ = fake_.count();
  }

  // The body sent for `request`, or "!" and the error; "(nothing sent)" is added when a refusal sent anything.
  std::string place(const OrderRequest& request) {
    const std::size_t before = fake_.count();
    auto order = zt_core::block_on(client_->place_order(request));
    if (!order) return "!" + order.error().message() + (fake_.count() == before ? "" : " (but a request was sent)");
    return fake_.last().body;
  }

  FakeBybit fake_;
  std::shared_ptr<const linear::Client> client_;
  std::size_t construction_requests_ = 0;
};

TEST_F(BybitLinearOrders, BuildsTheOrderBody) {
  struct Case {
    std::string name;
    OrderRequest request;
    std::string expected;
  };
  const Case cases[] = {
      {"limit, post only", with([](auto& r) { r.post_only = true; }),
       R"({"category":"linear","orderLinkId":"cid-1","orderType":"Limit","positionIdx":"0","price":"60000",)"
       R"("qty":"0.01","reduceOnly":false,"side":"Buy","symbol":"BTCUSDT","timeInForce":"PostOnly"})"},
      {"a post-only stop limit rests as PostOnly once triggered",
       with([](auto& r) { r.order_type = OrderType::stop_limit(Direction::Up, 61000.5), r.post_only = true; }),
       R"({"category":"linear","orderLinkId":"cid-1","orderType":"Limit","positionIdx":"0","price":"60000",)"
       R"("qty":"0.01","reduceOnly":false,"side":"Buy","symbol":"BTCUSDT","timeInForce":"PostOnly",)"
       R"("triggerDirection":1,"triggerPrice":"61000.5"})"},
      {"stop limit keeps its own time in force",
       with([](auto& r) { r.order_type = OrderType::stop_limit(Direction::Up, 61000.5),
                          r.time_in_force = TimeInForce::FOK; }),
       R"({"category":"linear","orderLinkId":"cid-1","orderType":"Limit","positionIdx":"0","price":"60000",)"
       R"("qty":"0.01","reduceOnly":false,"side":"Buy","symbol":"BTCUSDT","timeInForce":"FOK",)"
       R"("triggerDirection":1,"triggerPrice":"61000.5"})"},
      {"market is always IOC and has no price",
       with([](auto& r) { r.order_type = OrderType::market(), r.post_only = true, r.client_order_id.reset(); }),
       R"({"category":"linear","orderType":"Market","positionIdx":"0","qty":"0.01","reduceOnly":false,)"
       R"("side":"Buy","symbol":"BTCUSDT","timeInForce":"IOC"})"},
      {"stop market down keeps its time in force",
       with([](auto& r) { r.order_type = OrderType::stop_market(Direction::Down, 59000.0), r.side = OrderSide::Sell; }),
       R"({"category":"linear","orderLinkId":"cid-1","orderType":"Market","positionIdx":"0","qty":"0.01",)"
       R"("reduceOnly":false,"side":"Sell","symbol":"BTCUSDT","timeInForce":"GTC","triggerDirection":2,)"
       R"("triggerPrice":"59000"})"},
      {"cut to the step", limit_order(0.0019),
       R"({"category":"linear","orderLinkId":"cid-1","orderType":"Limit","positionIdx":"0","price":"60000",)"
       R"("qty":"0.001","reduceOnly":false,"side":"Buy","symbol":"BTCUSDT","timeInForce":"GTC"})"},
      {"whole minimum", with([](auto& r) { r.currency_pair = CurrencyPair::make("DOGE", "USDT"), r.quantity = 2.7; }),
       R"({"category":"linear","orderLinkId":"cid-1","orderType":"Limit","positionIdx":"0","price":"60000",)"
       R"("qty":"2","reduceOnly":false,"side":"Buy","symbol":"DOGEUSDT","timeInForce":"GTC"})"},
      {"extras", with([](auto& r) {
         r.extra_params = ExtraParams{{"closeOnTrigger", "true"}, {"mmp", "false"}, {"triggerDirection", "+2"},
                                      {"stopLoss", "1.50"}, {"takeProfit", "1e2"}, {"qty", "5"},
                                      {"positionIdx", "2"}, {"Referer", "broker-7"}};
       }),
       R"({"category":"linear","closeOnTrigger":"true","mmp":false,"orderLinkId":"cid-1","orderType":"Limit",)"
       R"("positionIdx":"2","price":"60000","qty":"5","reduceOnly":false,"side":"Buy","stopLoss":"1.5",)"
       R"("symbol":"BTCUSDT","takeProfit":"100","timeInForce":"GTC","triggerDirection":2})"},
      {"bounds are inclusive", limit_order(100.0),
       R"({"category":"linear","orderLinkId":"cid-1","orderType":"Limit","positionIdx":"0","price":"60000",)"
       R"("qty":"100","reduceOnly":false,"side":"Buy","symbol":"BTCUSDT","timeInForce":"GTC"})"},
      // The order helpers' "partial" goes in the case Bybit takes.
      {"take-profit mode in Bybit's spelling", with([](auto& r) {
         r.extra_params = ExtraParams{{"takeProfit", "61000"}, {"tpslMode", "partial"}};
       }),
       R"({"category":"linear","orderLinkId":"cid-1","orderType":"Limit","positionIdx":"0","price":"60000",)"
       R"("qty":"0.01","reduceOnly":false,"side":"Buy","symbol":"BTCUSDT","takeProfit":"61000","timeInForce":"GTC",)"
       R"("tpslMode":"Partial"})"},
      // Refusals, in the order the checks run; nothing is sent.
      {"order type before the pair",
       with([](auto& r) { r.order_type = OrderType::of(OrderTypeKind::LimitMaker), r.currency_pair.base = "XYZ"; }),
       "!Invalid order type: LimitMaker"},
      {"symbols compare exactly", with([](auto& r) { r.currency_pair = CurrencyPair::make("btc", "usdt"); }),
       R"(!This currency pair is invalid: CurrencyPair { base: "btc", quote: "usdt" })"},
      {"below the minimum", limit_order(0.0005),
       "!The quantity is invalid: 0.0005, quantity must be within: 0.001, and: 100.0"},
      {"not a number", limit_order(std::nan("")),
       "!The quantity is invalid: NaN, quantity must be finite and greater than: 0.0"},
      // A market order is held to "maxMktOrderQty" (50), a limit order to "maxOrderQty" (100).
      {"a market order above maxMktOrderQty",
       with([](auto& r) { r.order_type = OrderType::market(), r.quantity = 50.001; }),
       "!The quantity is invalid: 50.001, quantity must be within: 0.001, and: 50.0"},
      {"a stop-market order above it",
       with([](auto& r) { r.order_type = OrderType::stop_market(Direction::Down, 59000.0), r.quantity = 60; }),
       "!The quantity is invalid: 60.0, quantity must be within: 0.001, and: 50.0"},
      {"a limit order above it", limit_order(60),
       R"({"category":"linear","orderLinkId":"cid-1","orderType":"Limit","positionIdx":"0","price":"60000",)"
       R"("qty":"60","reduceOnly":false,"side":"Buy","symbol":"BTCUSDT","timeInForce":"GTC"})"},
      {"closeOnTrigger", with([](auto& r) { r.extra_params = ExtraParams{{"closeOnTrigger", "True"}}; }),
       "!Unable to parse closeOnTrigger value: \"True\", error: provided string was not `true` or `false`"},
      {"mmp", with([](auto& r) { r.extra_params = ExtraParams{{"mmp", "yes"}}; }),
       "!Unable to parse mmp value: \"yes\", error: provided string was not `true` or `false`"},
      {"triggerDirection 3", with([](auto& r) { r.extra_params = ExtraParams{{"triggerDirection", "3"}}; }),
       "!Unable to parse triggerDirection value: 3, error: \"value must be 1 or 2\""},
      {"triggerDirection negative", with([](auto& r) { r.extra_params = ExtraParams{{"triggerDirection", "-1"}}; }),
       "!Unable to parse triggerDirection value: \"-1\", error: ParseIntError { kind: InvalidDigit }"},
      {"triggerDirection empty", with([](auto& r) { r.extra_params = ExtraParams{{"triggerDirection", ""}}; }),
       "!Unable to parse triggerDirection value: \"\", error: ParseIntError { kind: Empty }"},
      {"stopLoss", with([](auto& r) { r.extra_params = ExtraParams{{"stopLoss", "1.5 "}}; }),
       "!Unable to parse stopLoss value: \"1.5 \", error: ParseFloatError { kind: Invalid }"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(place(c.request), c.expected);
  }
}

// Bybit takes a linear quantity only as a whole multiple of the instrument's "qtyStep", which need not have the
// minimum's decimals nor be a power of ten: the quantity is cut toward zero to the step, not to decimals.
TEST(BybitLinearQuantities, AreCutToAMultipleOfTheStep) {
  FakeBybit fake;
  std::string instruments = fixture(kLotsFixture);
  instruments = replaced(instruments, R"("qtyStep": "0.01")", R"("qtyStep": "0.05")");  // ETHUSDT, minimum 0.01
  instruments = replaced(instruments, R"("minOrderQty": "1",)", R"("minOrderQty": "5",)");  // DOGEUSDT
  instruments = replaced(instruments, R"("qtyStep": "1")", R"("qtyStep": "5")");
  fake.serve("GET", "/v5/market/instruments-info", instruments);
  fake.serve("POST", "/v5/order/create", fixture("http_post_order_create.json"));
  fake.serve("POST", "/v5/order/amend", fixture("http_post_order_amend.json"));
  auto client = zt_core::block_on(linear::Client::create(config(zt_core::cache::make_shared_cache(1000))));
  ASSERT_TRUE(client.has_value()) << client.error().debug();
  const auto qty_of = [](const std::string& body) {
    const auto start = body.find(R"("qty":")") + 7;
    return body.substr(start, body.find('"', start) - start);
  };
  struct Case {
    std::string base;
    double quantity;
    std::string sent;  // "" refused unsent
  };
  // The cut comes before the bounds: ETHUSDT's 0.04 is no whole step of 0.05, and what the cut leaves (none) is
  // under the minimum of 0.01, so nothing goes out; DOGEUSDT's 7 cuts to its minimum of 5.
  const Case cases[] = {{"ETH", 0.29, "0.25"}, {"ETH", 0.0999, "0.05"}, {"DOGE", 12, "10"}, {"DOGE", 5, "5"},
                        {"DOGE", 7, "5"},      {"BTC", 0.0299, "0.029"}, {"ETH", 0.04, ""},   {"DOGE", 4.9, ""}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.base + " " + std::to_string(c.quantity));
    const auto pair = CurrencyPair::make(c.base, "USDT");
    const std::size_t before = fake.count();
    const auto placed = zt_core::block_on((*client)->place_order(with([&](auto& r) {
      r.currency_pair = pair, r.quantity = c.quantity;
    })));
    const auto replaced = zt_core::block_on((*client)->replace_order(ReplaceOrderRequest{
        .currency_pair = pair, .quantity = c.quantity, .order_id = ExchangeOrderId{"o-1"}, .price = 1.5}));
    if (c.sent.empty()) {
      EXPECT_FALSE(placed.has_value());
      EXPECT_FALSE(replaced.has_value());
      EXPECT_EQ(fake.count(), before) << "a size under the minimum went out: " << fake.last().body;
      continue;
    }
    ASSERT_TRUE(placed.has_value()) << placed.error().message();
    EXPECT_EQ(qty_of(fake.requests()[before].body), c.sent);
    ASSERT_TRUE(replaced.has_value()) << replaced.error().message();
    EXPECT_EQ(qty_of(fake.last().body), c.sent);
  }
  EXPECT_EQ(zt_core::block_on((*client)->place_order(with([&](auto& r) {
              r.currency_pair = CurrencyPair::make("ETH", "USDT"), r.quantity = 0.04;
            }))).error().message(),
            "The quantity is invalid: 0.04, cut toward zero to the lot step 0.05 it is 0.0, quantity must be within: "
            "0.01, and: 1000.0");
}

TEST_F(BybitLinearOrders, PositionIndexFollowsHedgeModeSideAndReduceOnly) {
  struct Case {
    bool hedge;
    OrderSide side;
    bool reduce;
    std::string index;
  };
  const Case cases[] = {{false, OrderSide::Sell, true, "0"}, {true, OrderSide::Buy, false, "1"},
                        {true, OrderSide::Sell, true, "1"},  {true, OrderSide::Sell, false, "2"},
                        {true, OrderSide::Buy, true, "2"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.index);
    const std::string body =
        place(with([&](auto& r) { r.hedge_mode = c.hedge, r.side = c.side, r.reduce_only = c.reduce; }));
    EXPECT_NE(body.find(R"("positionIdx":")" + c.index + "\""), std::string::npos) << body;
  }
}

// An order without extra parameters (or with the broker code alone) is written field by field; any other extra
// goes through the map of the general path. Both must give the same bytes: an extra "qty" equal to the written
// one sends the general path the same order.
TEST_F(BybitLinearOrders, TheWrittenBodyIsTheGeneralPathsBody) {
  const OrderRequest requests[] = {
      limit_order(),
      with([](auto& r) { r.post_only = true, r.hedge_mode = true, r.side = OrderSide::Sell; }),
      with([](auto& r) { r.order_type = OrderType::market(), r.client_order_id.reset(), r.reduce_only = true; }),
      with([](auto& r) { r.order_type = OrderType::stop_limit(Direction::Up, 61000.5); }),
      with([](auto& r) { r.order_type = OrderType::stop_market(Direction::Down, 59000.25), r.hedge_mode = true; }),
      with([](auto& r) { r.client_order_id = ClientOrderId{"quote\"and\\slash"}; }),
  };
  for (const OrderRequest& request : requests) {
    SCOPED_TRACE(request.order_type.debug());
    const std::string written = place(with([](auto& r) { r.extra_params = ExtraParams{{"Referer", "b"}}; }, request));
    const std::string general = place(with([](auto& r) { r.extra_params = ExtraParams{{"qty", "0.01"}}; }, request));
    EXPECT_EQ(written, general);
    EXPECT_EQ(written.find("Referer"), std::string::npos) << written;
  }
}

TEST_F(BybitLinearOrders, AnswersWithTheRequestAndTheReply) {
  auto request = with([](auto& r) {
    r.order_type = OrderType::market(), r.quantity = 0.0019, r.extra_params = ExtraParams{{"Referer", "broker-7"}};
  });
  auto order = zt_core::block_on(client_->place_order(request));
  ASSERT_TRUE(order.has_value()) << order.error().debug();
  EXPECT_EQ(fake_.last().header("referer"), "broker-7");
  EXPECT_EQ(fake_.last().body.find("Referer"), std::string::npos);
  EXPECT_EQ(order->exchange_order_id.value, "1321003749386327552");
  EXPECT_EQ(order->client_order_id.value, "spot-test-postonly");  // the reply's, not the request's
  EXPECT_EQ(order->symbol, "BTC/USDT");
  EXPECT_EQ(order->quantity, 0.0019);  // before the cut
  EXPECT_EQ(order->price, 60000.0);    // a market order still reports the request's price
  EXPECT_EQ(order->time_in_force, TimeInForce::GTC);
  EXPECT_EQ(order->exchange, Exchange::BybitLinear);
}

TEST_F(BybitLinearOrders, RepliesMapToTypedErrors) {
  struct Case {
    std::string reply;
    ExchangeErrorKind kind;
    std::string message_start;
  };
  const Case cases[] = {
      {fixture("http_post_order_create_insufficient_balance.json"), ExchangeErrorKind::InsufficientFunds,
       "Type: InsufficientFunds Message: "},
      {envelope(R"({"orderId":"1"})"), ExchangeErrorKind::ParsingError,
       "Type: ParsingError Message: Unable to parse order: Error(\"missing field `orderLinkId`\""},
      {envelope(R"({"orderId":1,"orderLinkId":"2"})"), ExchangeErrorKind::ParsingError,
       "Type: ParsingError Message: Unable to parse order: Error(\"invalid type: integer `1`, expected a string\""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.message_start);
    fake_.serve("POST", "/v5/order/create", c.reply);
    zt_core::log::ScopedCapture capture{std::string{linear::client::kLogTarget}, zt_core::log::Level::Debug};
    auto order = zt_core::block_on(client_->place_order(limit_order()));
    ASSERT_FALSE(order.has_value());
    EXPECT_EQ(kind_of(order.error()), c.kind);
    EXPECT_TRUE(order.error().message().starts_with(c.message_start)) << order.error().message();
    // Only a reply that passed the transport reaches the raw line, and it is logged before it is read.
    EXPECT_EQ(capture.sink().contains("Raw response from [place_order]: "), c.kind == ExchangeErrorKind::ParsingError);
  }
}

TEST_F(BybitLinearOrders, PlacesABatch) {
  auto first = with([](auto& r) { r.client_order_id = ClientOrderId{"batch-01"}; });
  auto second = with([](auto& r) {
    r.currency_pair = CurrencyPair::make("ETH", "USDT"), r.side = OrderSide::Sell, r.quantity = 0.129,
    r.client_order_id = ClientOrderId{"batch-02"}, r.extra_params = ExtraParams{{"Referer", "broker-7"}};
  });
  auto orders = zt_core::block_on(client_->place_batch_order({first, second}));
  ASSERT_FALSE(orders.has_value());  // the reply's second entry is refused in retExtInfo
  EXPECT_EQ(fake_.last().body,
            R"({"category":"linear","request":[)"
            R"({"orderLinkId":"batch-01","orderType":"Limit","positionIdx":"0","price":"60000","qty":"0.01",)"
            R"("reduceOnly":false,"side":"Buy","symbol":"BTCUSDT","timeInForce":"GTC"},)"
            R"({"Referer":"broker-7","orderLinkId":"batch-02","orderType":"Limit","positionIdx":"0","price":"60000",)"
            R"("qty":"0.12","reduceOnly":false,"side":"Sell","symbol":"ETHUSDT","timeInForce":"GTC"}]})");
  EXPECT_EQ(fake_.last().header("referer"), "");
  EXPECT_EQ(orders.error().message(),
            "Place batch order: 1 of 2 entries failed: entry 1: code 10001: params error: qty invalid");
  const auto* outcome =
      orders.error().payload<zt_exchanges::common::BatchOutcome<UnifiedOrder<bm::CreateBatchOrderResult>>>();
  ASSERT_NE(outcome, nullptr);
  ASSERT_EQ(outcome->done.size(), 1u);  // the placed entry is not lost
  EXPECT_EQ(outcome->done[0].client_order_id.value, "batch-01");
  EXPECT_EQ(outcome->done[0].symbol, "BTCUSDT");
  EXPECT_FALSE(outcome->done[0].price.has_value());
  EXPECT_EQ(outcome->done[0].orig.create_at, "1713434102752");
  EXPECT_EQ(outcome->failed, (std::vector<zt_exchanges::common::FailedEntry>{{1, 10001, "params error: qty invalid"}}));

  const std::size_t before = fake_.count();
  auto refused = zt_core::block_on(client_->place_batch_order(
      {limit_order(), with([](auto& r) { r.currency_pair = CurrencyPair::make("XRP", "USDT"); })}));
  EXPECT_EQ(message_of(refused), R"(This currency pair is invalid: CurrencyPair { base: "XRP", quote: "USDT" })");
  EXPECT_EQ(fake_.count(), before);

  // An empty batch is still sent (the fake's canned reply, with its refused entry, is beside the point here).
  const std::size_t sent = fake_.count();
  (void)zt_core::block_on(client_->place_batch_order({}));
  EXPECT_EQ(fake_.count(), sent + 1);
  EXPECT_EQ(fake_.last().body, R"({"category":"linear","request":[]})");
}

TEST_F(BybitLinearOrders, CancelsOneOrAll) {
  auto by_client_id = zt_core::block_on(client_->cancel_order(
      CancelOrderRequest{CurrencyPair::make("BTC", "USDT"), ClientOrderId{"abc"}, ExtraParams{{"Referer", "x"}}}));
  ASSERT_TRUE(by_client_id.has_value()) << by_client_id.error().debug();
  EXPECT_EQ(fake_.last().body, R"({"category":"linear","orderLinkId":"abc","symbol":"BTCUSDT"})");
  EXPECT_EQ(fake_.last().header("referer"), "");
  EXPECT_EQ(by_client_id->exchange_order_id.value, "c6f055d9-7f21-4079-913d-e6523a9cfffa");
  EXPECT_FALSE(by_client_id->symbol.has_value());

  ASSERT_TRUE(zt_core::block_on(client_->cancel_order(
                  CancelOrderRequest{CurrencyPair::make("BTC", "USDT"), ExchangeOrderId{"123"}, std::nullopt}))
                  .has_value());
  EXPECT_EQ(fake_.last().body, R"({"category":"linear","orderId":"123","symbol":"BTCUSDT"})");

  const std::size_t before = fake_.count();
  EXPECT_EQ(message_of(zt_core::block_on(
                client_->cancel_order(CancelOrderRequest{std::nullopt, ExchangeOrderId{"123"}, std::nullopt}))),
            "Symbol is required!");
  EXPECT_EQ(fake_.count(), before);

  ASSERT_TRUE(zt_core::block_on(client_->cancel_all_orders(CancelAllOrdersRequest{
                                    CurrencyPair::make("BTC", "USDT"),
                                    ExtraParams{{"settleCoin", "USDT"}, {"other", "1"}, {"Referer", "x"}}}))
                  .has_value());
  EXPECT_EQ(fake_.last().body, R"({"category":"linear","settleCoin":"USDT","symbol":"BTCUSDT"})");
  // A result that lists nothing and tells no failure is a success.
  fake_.serve("POST", "/v5/order/cancel-all", envelope("{}"));
  ASSERT_TRUE(
      zt_core::block_on(client_->cancel_all_orders(CancelAllOrdersRequest{CurrencyPair::make("BTC", "USDT"), {}}))
          .has_value());
  EXPECT_EQ(fake_.last().body, R"({"category":"linear","symbol":"BTCUSDT"})");
}

ReplaceOrderRequest amend(double quantity, OrderId id = ExchangeOrderId{"o-1"}) {
  return ReplaceOrderRequest{.currency_pair = CurrencyPair::make("BTC", "USDT"),
                             .side = OrderSide::Sell,
                             .quantity = quantity,
                             .order_id = std::move(id),
                             .price = 100.123456,
                             .reduce_only = true,
                             .post_only = true};
}

TEST_F(BybitLinearOrders, AmendsOneOrder) {
  auto request = amend(0.12345);
  request.extra_params = ExtraParams{{"Referer", "broker-7"}, {"qty", "9"}};
  auto order = zt_core::block_on(client_->replace_order(request));
  ASSERT_TRUE(order.has_value()) << order.error().debug();
  EXPECT_EQ(fake_.last().body,
            R"({"category":"linear","orderId":"o-1","price":"100.123456","qty":"0.123","symbol":"BTCUSDT"})");
  EXPECT_EQ(fake_.last().header("referer"), "broker-7");
  EXPECT_EQ(order->quantity, 0.12345);
  EXPECT_EQ(order->symbol, "BTC/USDT");
  EXPECT_EQ(order->side, OrderSide::Sell);
  EXPECT_EQ(order->is_reduce_only, true);
  EXPECT_FALSE(order->time_in_force.has_value());

  ASSERT_TRUE(zt_core::block_on(client_->replace_order(amend(2, ClientOrderId{"c-9"}))).has_value());
  EXPECT_EQ(fake_.last().body,
            R"({"category":"linear","orderLinkId":"c-9","price":"100.123456","qty":"2","symbol":"BTCUSDT"})");

  const std::size_t before = fake_.count();
  EXPECT_EQ(message_of(zt_core::block_on(client_->replace_order(amend(0.0001)))),
            "The quantity is invalid: 0.0001, quantity must be within: 0.001, and: 100.0");
  auto unknown = amend(1);
  unknown.currency_pair = CurrencyPair::make("BTC", "EUR");
  EXPECT_EQ(message_of(zt_core::block_on(client_->replace_order(unknown))),
            R"(This currency pair is invalid: CurrencyPair { base: "BTC", quote: "EUR" })");
  EXPECT_EQ(fake_.count(), before);
}

TEST_F(BybitLinearOrders, AmendsAndCancelsInBatches) {
  auto doge = amend(7.9, ClientOrderId{"c-2"});
  doge.currency_pair = CurrencyPair::make("DOGE", "USDT");
  doge.extra_params = ExtraParams{{"Referer", "broker-7"}};
  fake_.serve("POST", "/v5/order/amend-batch",
              bybit_test::batch_answer("linear", {{"BTCUSDT", "o-1", ""}, {"DOGEUSDT", "o-2", "c-2"}}));
  auto amended = zt_core::block_on(client_->replace_batch_order({amend(0.12345), doge}));
  ASSERT_TRUE(amended.has_value()) << amended.error().debug();
  EXPECT_EQ(fake_.last().body,
            R"({"category":"linear","request":[)"
            R"({"orderId":"o-1","price":"100.123456","qty":"0.123","symbol":"BTCUSDT"},)"
            R"({"orderLinkId":"c-2","price":"100.123456","qty":"7","symbol":"DOGEUSDT"}]})");
  EXPECT_EQ(fake_.last().header("referer"), "");
  ASSERT_EQ(amended->size(), 2u);
  EXPECT_EQ((*amended)[0].symbol, "BTCUSDT");
  EXPECT_EQ((*amended)[1].exchange_order_id.value, "o-2");

  const std::size_t before = fake_.count();
  EXPECT_EQ(message_of(zt_core::block_on(client_->replace_batch_order({amend(1), amend(101)}))),
            "The quantity is invalid: 101.0, quantity must be within: 0.001, and: 100.0");
  EXPECT_EQ(message_of(zt_core::block_on(client_->cancel_batch_order(
                {CancelOrderRequest{CurrencyPair::make("BTC", "USDT"), ExchangeOrderId{"1"}, std::nullopt},
                 CancelOrderRequest{std::nullopt, ExchangeOrderId{"2"}, std::nullopt}}))),
            "Symbol is required!");
  EXPECT_EQ(fake_.count(), before);

  fake_.serve("POST", "/v5/order/cancel-batch",
              bybit_test::batch_answer("linear", {{"BTCUSDT", "1", "opt-01"}, {"ETHUSDT", "2", "c-2"}}));
  auto cancelled = zt_core::block_on(client_->cancel_batch_order(
      {CancelOrderRequest{CurrencyPair::make("BTC", "USDT"), ExchangeOrderId{"1"}, std::nullopt},
       CancelOrderRequest{CurrencyPair::make("ETH", "USDT"), ClientOrderId{"c-2"}, std::nullopt}}));
  ASSERT_TRUE(cancelled.has_value()) << cancelled.error().debug();
  EXPECT_EQ(fake_.last().body,
            R"({"category":"linear","request":[{"orderId":"1","symbol":"BTCUSDT"},)"
            R"({"orderLinkId":"c-2","symbol":"ETHUSDT"}]})");
  ASSERT_EQ(cancelled->size(), 2u);
  EXPECT_EQ((*cancelled)[0].orig.order_link_id, "opt-01");

  ASSERT_TRUE(zt_core::block_on(client_->cancel_batch_order({})).has_value());
  EXPECT_EQ(fake_.last().body, R"({"category":"linear","request":[]})");
}

// Each entry sent is settled by the entry that answers it (its orderId or orderLinkId): a batch of three answered
// for two, or for two and an order not asked, has not told what became of the third.
TEST_F(BybitLinearOrders, AnEntryTheAnswerDoesNotSettleIsNotKnown) {
  const std::vector<OrderRequest> places{with([](auto& r) { r.client_order_id = ClientOrderId{"b-1"}; }),
                                         with([](auto& r) { r.client_order_id = ClientOrderId{"b-2"}; }),
                                         with([](auto& r) { r.client_order_id = ClientOrderId{"b-3"}; })};
  const CurrencyPair btc = CurrencyPair::make("BTC", "USDT");
  const std::vector<CancelOrderRequest> cancels{CancelOrderRequest{btc, ExchangeOrderId{"o-1"}, std::nullopt},
                                                CancelOrderRequest{btc, ExchangeOrderId{"o-2"}, std::nullopt},
                                                CancelOrderRequest{btc, ExchangeOrderId{"o-3"}, std::nullopt}};
  const std::vector<ReplaceOrderRequest> amends{amend(1, ExchangeOrderId{"o-1"}), amend(1, ExchangeOrderId{"o-2"}),
                                                amend(1, ExchangeOrderId{"o-3"})};
  for (const bool stranger : {false, true}) {
    SCOPED_TRACE(stranger ? "two and a stranger" : "two of three");
    std::vector<bybit_test::BatchEntry> placed{{"BTCUSDT", "o-1", "b-1"}, {"BTCUSDT", "o-2", "b-2"}};
    std::vector<bybit_test::BatchEntry> answered{{"BTCUSDT", "o-1", ""}, {"BTCUSDT", "o-2", ""}};
    if (stranger) {
      placed.push_back({"BTCUSDT", "o-9", "b-9"});
      answered.push_back({"BTCUSDT", "o-9", ""});
    }
    const std::string_view named = stranger ? R"(order "o-9")" : "";
    fake_.serve("POST", "/v5/order/create-batch", bybit_test::batch_answer("linear", placed));
    zt_exchanges_testing::expect_third_not_known(zt_core::block_on(client_->place_batch_order(places)), named);
    fake_.serve("POST", "/v5/order/cancel-batch", bybit_test::batch_answer("linear", answered));
    zt_exchanges_testing::expect_third_not_known(zt_core::block_on(client_->cancel_batch_order(cancels)), named);
    fake_.serve("POST", "/v5/order/amend-batch", bybit_test::batch_answer("linear", answered));
    zt_exchanges_testing::expect_third_not_known(zt_core::block_on(client_->replace_batch_order(amends)), named);
  }
}

// Bybit tells each entry's verdict in "retExtInfo": an entry it gives none (a list shorter than the entries, or an
// empty "retExtInfo") is not known, never an order placed under the empty id of a refused entry.
TEST_F(BybitLinearOrders, ABatchEntryWithoutItsVerdictIsNotKnown) {
  const std::vector<OrderRequest> places{with([](auto& r) { r.client_order_id = ClientOrderId{"b-1"}; }),
                                         with([](auto& r) { r.client_order_id = ClientOrderId{"b-2"}; })};
  const std::string both =
      bybit_test::batch_answer("linear", {{"BTCUSDT", "o-1", "b-1"}, {"BTCUSDT", "", "b-2", std::nullopt}});
  struct Case {
    std::string name;
    std::string answer;
    std::size_t done;
  };
  const Case cases[] = {
      {"one verdict for the two", both, 1},
      {"an empty retExtInfo", zt_testing::replaced(both, R"("retExtInfo":{"list":[{"code":0,"msg":"OK"}]})",
                                                   R"("retExtInfo":{})"),
       0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fake_.serve("POST", "/v5/order/create-batch", c.answer);
    auto placed = zt_core::block_on(client_->place_batch_order(places));
    ASSERT_FALSE(placed.has_value());
    EXPECT_NE(placed.error().message().find("entry 1: \"retExtInfo\" holds no verdict on it"), std::string::npos)
        << placed.error().message();
    const auto* outcome =
        placed.error().payload<zt_exchanges::common::BatchOutcome<UnifiedOrder<bm::CreateBatchOrderResult>>>();
    ASSERT_NE(outcome, nullptr);
    EXPECT_EQ(outcome->done.size(), c.done);
    EXPECT_EQ(outcome->unknown.back().index, 1u);
    const auto* failure = placed.error().find_payload<zt_core::domain::exchanges::common::ExchangeError>();
    ASSERT_NE(failure, nullptr);
    EXPECT_TRUE(failure->outcome_unknown);
  }
}

// Bybit's "Server error" (10016) and "Server Timeout" (10000) in "retExtInfo" may mean the entry was done: it is not
// known, as a single call answered so is, never refused; a placement and a cancel alike.
TEST_F(BybitLinearOrders, AnEntryOfUnknownOutcomeIsNotKnown) {
  const std::vector<OrderRequest> places{limit_order(),
                                         with([](auto& r) { r.client_order_id = ClientOrderId{"cid-2"}; })};
  fake_.serve("POST", "/v5/order/create-batch",
              bybit_test::batch_answer("linear", {{"BTCUSDT", "o-1", "cid-1"},
                                                  {"BTCUSDT", "", "cid-2", 10016, "Internal System Error."}}));
  zt_exchanges_testing::expect_second_of_unknown_outcome(zt_core::block_on(client_->place_batch_order(places)), 10016,
                                                         "Internal System Error.");
  const CurrencyPair btc = CurrencyPair::make("BTC", "USDT");
  const std::vector<CancelOrderRequest> cancels{CancelOrderRequest{btc, ExchangeOrderId{"o-1"}, std::nullopt},
                                                CancelOrderRequest{btc, ExchangeOrderId{"o-2"}, std::nullopt}};
  fake_.serve("POST", "/v5/order/cancel-batch",
              bybit_test::batch_answer("linear", {{"BTCUSDT", "o-1", ""},
                                                  {"BTCUSDT", "o-2", "", 10000, "Server Timeout"}}));
  zt_exchanges_testing::expect_second_of_unknown_outcome(zt_core::block_on(client_->cancel_batch_order(cancels)), 10000,
                                                         "Server Timeout", "Cancel batch order");
}

}  // namespace
}  // namespace linear_test

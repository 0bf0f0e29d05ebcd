// Orders of the Binance USD-M client: the signed queries of place, cancel, cancel-all and replace as they reach
// the fake (which recomputes each signature), the instrument checks made before anything is signed, the
// replies read, and Binance's error codes as error kinds.
#include <gtest/gtest.h>

#include "binance/linear/fake_binance_linear.hpp"
#include "zt_core/log.hpp"

namespace binance_linear_test {
namespace {

using namespace zt_core::domain::exchanges::entities;
using zt_core::domain::exchanges::common::ExchangeError;
using zt_core::domain::exchanges::common::ExchangeErrorKind;

class BinanceLinearOrders : public ::testing::Test {
 protected:
  BinanceLinearOrders() : client_{make_client(fake_)} {
    fake_.serve_signed("POST", "/fapi/v1/order", fixture("http_post_fapi_v1_order_linear.json"));
    fake_.serve_signed("DELETE", "/fapi/v1/order", fixture("http_delete_fapi_v1_order_linear.json"));
    fake_.serve_signed("PUT", "/fapi/v1/order", fixture("http_put_fapi_v1_order_linear.json"));
  }

  // The unsigned part of the query sent, or the error's message.
  std::string place(OrderRequest request) {
    const std::size_t before = fake_.count();
    auto order = zt_core::block_on(client_->place_order(std::move(request)));
    if (!order) return "!" + order.error().message() + (fake_.count() == before ? "" : " (sent)");
    return unsigned_part(fake_.last().query);
  }

  static OrderRequest limit_buy(double quantity, double price) {
    OrderRequest r;
    r.currency_pair = CurrencyPair::make("BTC", "USDT");
    r.side = OrderSide::Buy;
    r.order_type = OrderType::limit();
    r.quantity = quantity;
    r.price = price;
    return r;
  }

  FakeBinance fake_;
  std::shared_ptr<const linear::Client> client_;
};

TEST_F(BinanceLinearOrders, PlacesOrdersWithTheirParameters) {
  auto order = zt_core::block_on(client_->place_order([] {
    OrderRequest r = limit_buy(0.012, 43000);
    r.client_order_id = ClientOrderId{"my-order-1"};
    return r;
  }()));
  ASSERT_TRUE(order.has_value()) << order.error().debug();
  const RecordedRequest sent = fake_.last();
  EXPECT_EQ(sent.method, "POST");
  EXPECT_EQ(sent.path, "/fapi/v1/order");
  EXPECT_EQ(unsigned_part(sent.query),
            "newClientOrderId=my-order-1&positionSide=BOTH&price=43000&quantity=0.012&side=BUY&symbol=BTCUSDT&"
            "timeInForce=GTC&type=LIMIT");
  EXPECT_TRUE(sent.body.empty());
  EXPECT_EQ(order->exchange_order_id.value, "22542179");
  EXPECT_EQ(order->client_order_id.value, "my-order-1");
  EXPECT_EQ(order->order_type, OrderType::limit());
  EXPECT_EQ(order->quantity, 0.012);
  EXPECT_EQ(order->orig.avg_price, "0.00000");

  struct Case {
    std::string name;
    OrderRequest request;
    std::string expected;
  };
  OrderRequest market = limit_buy(0.0129, 43000);
  market.order_type = OrderType::market();
  OrderRequest post_only = limit_buy(0.0129, 43000);
  post_only.post_only = true;
  post_only.time_in_force = TimeInForce::IOC;
  OrderRequest stop_market = limit_buy(0.01, 43000);
  stop_market.order_type = OrderType::stop_market(Direction::Up, 45000);
  OrderRequest stop_limit = limit_buy(0.0129, 43000);
  stop_limit.order_type = OrderType::stop_limit(Direction::Down, 42000.5);
  OrderRequest hedge_close = limit_buy(0.01, 43000);
  hedge_close.side = OrderSide::Sell;
  hedge_close.reduce_only = true;
  hedge_close.hedge_mode = true;
  OrderRequest one_way_close = hedge_close;
  one_way_close.hedge_mode = false;
  OrderRequest maker = limit_buy(0.0129, 43000);
  maker.order_type = OrderType::of(OrderTypeKind::LimitMaker);
  OrderRequest block_trade = limit_buy(0.0129, 43000);
  block_trade.order_type = OrderType::of(OrderTypeKind::BlockTrade);
  const Case cases[] = {
      {"market sends the cut quantity", market, "positionSide=BOTH&quantity=0.012&side=BUY&symbol=BTCUSDT&type=MARKET"},
      // A limit order's quantity is cut to LOT_SIZE's step as a market order's is: 0.0129 goes as 0.012.
      {"post-only limit is GTX", post_only,
       "positionSide=BOTH&price=43000&quantity=0.012&side=BUY&symbol=BTCUSDT&timeInForce=GTX&type=LIMIT"},
      // USD-M has no LIMIT_MAKER type ("New Order"): a maker-only order is a GTX LIMIT order; nor a block trade.
      {"limit maker is GTX", maker,
       "positionSide=BOTH&price=43000&quantity=0.012&side=BUY&symbol=BTCUSDT&timeInForce=GTX&type=LIMIT"},
      {"block trade refused", block_trade, "!BinanceLinear does not support BlockTrade orders"},
      // Binance answers -4120 to these types on /fapi/v1/order since 2025-12-09: refused before signing.
      {"stop market refused", stop_market,
       "!Binance USD-M takes stop orders only through its Algo Order API (POST /fapi/v1/algoOrder), which this "
       "client does not use: StopMarket { trigger_direction: Up, trigger_price: 45000.0 } refused"},
      {"stop limit refused", stop_limit,
       "!Binance USD-M takes stop orders only through its Algo Order API (POST /fapi/v1/algoOrder), which this "
       "client does not use: StopLimit { trigger_direction: Down, trigger_price: 42000.5 } refused"},
      {"hedge mode closes the long leg without reduceOnly", hedge_close,
       "positionSide=LONG&price=43000&quantity=0.01&side=SELL&symbol=BTCUSDT&timeInForce=GTC&type=LIMIT"},
      {"one-way reduce-only", one_way_close,
       "positionSide=BOTH&price=43000&quantity=0.01&reduceOnly=true&side=SELL&symbol=BTCUSDT&timeInForce=GTC&"
       "type=LIMIT"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(place(c.request), c.expected);
  }
}

TEST_F(BinanceLinearOrders, RefusesOrdersTheInstrumentForbidsBeforeSending) {
  OrderRequest unknown = limit_buy(0.01, 43000);
  unknown.currency_pair = CurrencyPair::make("XRP", "USDT");
  OrderRequest no_market_lot = limit_buy(0.01, 43000);
  no_market_lot.currency_pair = CurrencyPair::make("ETH", "USDT");  // its list has no MARKET_LOT_SIZE
  const auto market_buy = [](double quantity, double price = 43000) {
    OrderRequest r = limit_buy(quantity, price);
    r.order_type = OrderType::market();
    return r;
  };
  const auto reduce_only_sell = [](OrderRequest r) {
    r.side = OrderSide::Sell;
    r.reduce_only = true;
    return r;
  };
  // MIN_NOTIONAL values a MARKET order at the mark price and exempts a reduce-only order (USD-M "Filters",
  // "Contract Specifications"): the fake refuses by that rule, with the last price as the mark price.
  fake_.set_last_price(43000);
  fake_.set_min_notional(100);
  struct Case {
    OrderRequest request;
    std::string expected;
  };
  const Case cases[] = {
      {unknown, R"(!This currency pair is invalid: CurrencyPair { base: "XRP", quote: "USDT" })"},
      {no_market_lot, "!no market_min_qty"},
      {limit_buy(0.0005, 43000), "!The quantity is invalid: 0.0005, quantity must be within: 0.001, and: 1000.0"},
      // LOT_SIZE bounds a limit order, MARKET_LOT_SIZE (to 120) a market order, as Binance applies them.
      {limit_buy(200, 43000),
       "positionSide=BOTH&price=43000&quantity=200&side=BUY&symbol=BTCUSDT&timeInForce=GTC&type=LIMIT"},
      {limit_buy(1000.001, 43000), "!The quantity is invalid: 1000.001, quantity must be within: 0.001, and: 1000.0"},
      {market_buy(121), "!The quantity is invalid: 121.0, quantity must be within: 0.001, and: 120.0"},
      {limit_buy(0.0029, 43000),
       "!The order value is invalid: 124.69999999999999, order value must be greater than: 100.0"},  // cut: 0.002 × 43000 < 100
      {limit_buy(120, 100), "positionSide=BOTH&price=100&quantity=120&side=BUY&symbol=BTCUSDT&timeInForce=GTC&"
                            "type=LIMIT"},  // both bounds inclusive
      // A market order without a price goes for Binance to value at the mark price; one given a price is judged by it.
      {market_buy(0.01, 0), "positionSide=BOTH&quantity=0.01&side=BUY&symbol=BTCUSDT&type=MARKET"},
      {market_buy(0.001, 0),
       "!Type: InvalidOrder Message: Order's notional must be no smaller than 100 (unless you choose reduce only). "
       "Code Some(-4164) (sent)"},  // 43 at the mark
      {market_buy(0.002, 43000),
       "!The order value is invalid: 86.0, order value must be greater than: 100.0"},
      // A reduce-only order closes a position of any worth.
      {reduce_only_sell(limit_buy(0.001, 43000)),
       "positionSide=BOTH&price=43000&quantity=0.001&reduceOnly=true&side=SELL&symbol=BTCUSDT&timeInForce=GTC&"
       "type=LIMIT"},
      {reduce_only_sell(market_buy(0.001, 0)),
       "positionSide=BOTH&quantity=0.001&reduceOnly=true&side=SELL&symbol=BTCUSDT&type=MARKET"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.expected);
    EXPECT_EQ(place(c.request), c.expected);
  }
}

TEST_F(BinanceLinearOrders, CancelsAndReplaces) {
  CancelOrderRequest cancel;
  cancel.currency_pair = CurrencyPair::make("BTC", "USDT");
  cancel.order_id = ExchangeOrderId{"22542179"};
  cancel.extra_params = ExtraParams{{"recvWindow", "1"}};
  auto cancelled = zt_core::block_on(client_->cancel_order(cancel));
  ASSERT_TRUE(cancelled.has_value()) << cancelled.error().debug();
  EXPECT_EQ(fake_.last().method, "DELETE");
  EXPECT_EQ(unsigned_part(fake_.last().query), "orderId=22542179&symbol=BTCUSDT");
  // A take-profit that sells is a stop waiting for the price to rise to its stop price.
  EXPECT_EQ(cancelled->order_type, OrderType::stop_market(Direction::Up, 46000));
  EXPECT_EQ(cancelled->orig.order_type.text, "TAKE_PROFIT_MARKET");
  EXPECT_EQ(cancelled->is_reduce_only, true);

  cancel.order_id = ClientOrderId{"my-order-1"};
  ASSERT_TRUE(zt_core::block_on(client_->cancel_order(cancel)).has_value());
  EXPECT_EQ(unsigned_part(fake_.last().query), "origClientOrderId=my-order-1&symbol=BTCUSDT");
  cancel.currency_pair.reset();
  const std::size_t before = fake_.count();
  EXPECT_EQ(message_of(zt_core::block_on(client_->cancel_order(cancel))), "Symbol is required!");
  EXPECT_EQ(fake_.count(), before);

  fake_.serve_signed("DELETE", "/fapi/v1/allOpenOrders",
                     R"({"code": 200, "msg": "The operation of cancel all open order is done."})");
  CancelAllOrdersRequest all;
  all.currency_pair = CurrencyPair::make("BTC", "USDT");
  EXPECT_EQ(message_of(zt_core::block_on(client_->cancel_all_orders(all))), "ok");
  EXPECT_EQ(unsigned_part(fake_.last().query), "symbol=BTCUSDT");

  ReplaceOrderRequest replace;
  replace.currency_pair = CurrencyPair::make("BTC", "USDT");
  replace.side = OrderSide::Buy;
  replace.quantity = 0.0129;  // cut to the lot of 0.001, as a new order is
  replace.price = 42000.1;
  replace.order_id = ExchangeOrderId{"20072994037"};
  auto replaced = zt_core::block_on(client_->replace_order(replace));
  ASSERT_TRUE(replaced.has_value()) << replaced.error().debug();
  EXPECT_EQ(fake_.last().method, "PUT");
  EXPECT_EQ(unsigned_part(fake_.last().query),
            "orderId=20072994037&price=42000.1&quantity=0.012&side=BUY&symbol=BTCUSDT");
  EXPECT_EQ(replaced->exchange_order_id.value, "20072994037");
  EXPECT_EQ(replaced->price, 42000.1);
  // The order named by the client id it was placed with.
  replace.order_id = ClientOrderId{"my-order-1"};
  ASSERT_TRUE(zt_core::block_on(client_->replace_order(replace)).has_value());
  EXPECT_EQ(unsigned_part(fake_.last().query),
            "origClientOrderId=my-order-1&price=42000.1&quantity=0.012&side=BUY&symbol=BTCUSDT");
  // Order 1001 with a new client id: "Modify Order" takes none, so nothing is sent (it would otherwise name
  // another order, or none).
  replace.order_id = ExchangeOrderId{"1001"};
  replace.client_order_id = ClientOrderId{"newId"};
  const std::size_t sent = fake_.count();
  const auto refused = zt_core::block_on(client_->replace_order(replace));
  ASSERT_FALSE(refused.has_value()) << fake_.last().query;
  EXPECT_EQ(refused.error().message(),
            "BinanceLinear does not take a new client order id on an amendment (it takes an amendment of its "
            "price, size): nothing was sent");
  EXPECT_EQ(fake_.count(), sent);
}

// A single placement logs its parameters and its signed URL at debug; a batch its signed URL after "after
// sign: ". Signatures are masked, and a batch's URL is cut to a bounded length.
TEST_F(BinanceLinearOrders, LogsPlacementsWithoutSecrets) {
  zt_core::log::ScopedCapture capture{std::string{linear::client::kLogTarget}, zt_core::log::Level::Debug};
  ASSERT_TRUE(zt_core::block_on(client_->place_order(limit_buy(0.012, 43000))).has_value());
  const std::string placed_signature = binance_test::signature_of(fake_.last().query);
  fake_.serve_signed("POST", "/fapi/v1/batchOrders", "[]");
  std::vector<OrderRequest> many(40, limit_buy(0.012, 43000));
  // Its reply is beside the point: the line is written before sending.
  (void)zt_core::block_on(client_->place_batch_order(many));
  const std::string batch_signature = binance_test::signature_of(fake_.last().query);

  std::vector<std::string> lines;
  for (auto& record : capture.sink().records()) {
    EXPECT_EQ(record.level, zt_core::log::Level::Debug);
    if (!record.text().starts_with("Raw response from [")) lines.push_back(record.text());
  }
  ASSERT_EQ(lines.size(), 3u);
  EXPECT_EQ(lines[0], R"({"positionSide": "BOTH", "price": "43000", "quantity": "0.012", "side": "BUY", )"
                      R"("symbol": "BTCUSDT", "timeInForce": "GTC", "type": "LIMIT"})");
  const std::string base = "\"" + fake_.base_url();
  EXPECT_TRUE(lines[1].starts_with(base + "/fapi/v1/order?positionSide=BOTH&price=43000&")) << lines[1];
  EXPECT_TRUE(lines[1].ends_with("&signature=***\"")) << lines[1];
  EXPECT_TRUE(lines[2].starts_with("after sign: " + base + "/fapi/v1/batchOrders?batchOrders=%5B")) << lines[2];
  EXPECT_LT(lines[2].size(), 2200u) << "a batch URL is cut to a bounded length";
  EXPECT_TRUE(lines[2].ends_with(" characters in all)")) << lines[2];
  EXPECT_FALSE(binance_test::leaks_secrets(capture.sink().texts(), placed_signature));
  EXPECT_FALSE(binance_test::leaks_secrets(capture.sink().texts(), batch_signature));
}

TEST_F(BinanceLinearOrders, WritesTheOrderRecordForTheUnifiedResponse) {
  auto order = zt_core::block_on(client_->place_order(limit_buy(0.012, 43000)));
  ASSERT_TRUE(order.has_value());
  const std::string text = zt_core::json::to_string(order->orig);
  EXPECT_NE(text.find(R"("orig_qty":"0.012","price":"43000")"), std::string::npos) << text;
  EXPECT_NE(text.find(R"("side":"Buy")"), std::string::npos);
  EXPECT_NE(text.find(R"("order_type":"Limit")"), std::string::npos);
  auto back = zt_core::json::from_str<linear::models::CreateOrderResult>(text);
  ASSERT_TRUE(back.has_value()) << back.error().message();
  EXPECT_EQ(back->order_id, order->orig.order_id);
  EXPECT_EQ(back->price, 43000);
}

TEST_F(BinanceLinearOrders, ClassifiesBinanceErrors) {
  struct Case {
    FakeReply reply;
    ExchangeErrorKind kind;
    std::optional<std::int64_t> code;
  };
  const Case cases[] = {
      {binance_error(-2019, "Margin is insufficient."), ExchangeErrorKind::Unknown, -2019},
      {binance_error(-1003, "Too many requests.", 429), ExchangeErrorKind::RateLimit, std::nullopt},
      {binance_error(-1111, "Precision is over the maximum defined for this asset."), ExchangeErrorKind::InvalidOrder,
       -1111},
      {binance_error(-2015, "Invalid API-key, IP, or permissions for action."), ExchangeErrorKind::Authentication,
       -2015},
      {FakeReply::json(R"({"clientOrderId": "x"})"), ExchangeErrorKind::ParsingError, std::nullopt},
      {FakeReply::json("<html>bad gateway</html>", 502), ExchangeErrorKind::ServiceUnavailable, std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.reply.body);
    zt_testing::lift_bans_of(fake_.base_url());  // a rate limit holds its key: each case as if the first
    fake_.on_signed("POST", "/fapi/v1/order", [&](const RecordedRequest&) { return c.reply; });
    auto order = zt_core::block_on(client_->place_order(limit_buy(0.012, 43000)));
    ASSERT_FALSE(order.has_value());
    const auto* error = order.error().payload<ExchangeError>();
    ASSERT_NE(error, nullptr) << order.error().debug();
    EXPECT_EQ(error->kind(), c.kind) << error->debug();
    if (c.kind != ExchangeErrorKind::RateLimit) {
      EXPECT_EQ(error->code, c.code);
    }
  }
}

}  // namespace
}  // namespace binance_linear_test

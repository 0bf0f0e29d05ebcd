// Orders of the Binance COIN-M client: the signed queries of place, cancel, cancel-all and replace as they reach
// the fake (which recomputes each signature), the contract checks made before anything is signed, the replies
// read, and Binance's error codes as error kinds.
#include <gtest/gtest.h>

#include "binance/inverse/fake_binance_inverse.hpp"
#include "zt_core/log.hpp"
#include "zt_core/text/debug.hpp"

namespace binance_inverse_test {
namespace {

using namespace zt_core::domain::exchanges::entities;
using zt_core::domain::exchanges::common::ExchangeError;
using zt_core::domain::exchanges::common::ExchangeErrorKind;

class BinanceInverseOrders : public ::testing::Test {
 protected:
  BinanceInverseOrders() : client_{make_client(fake_)} {
    fake_.serve_signed("POST", "/dapi/v1/order", fixture("http_post_dapi_v1_order_inverse.json"));
    fake_.serve_signed("DELETE", "/dapi/v1/order", fixture("http_delete_dapi_v1_order_inverse.json"));
    fake_.serve_signed("PUT", "/dapi/v1/order", fixture("http_put_dapi_v1_order_inverse.json"));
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
    r.currency_pair = CurrencyPair::make("BTC", "USD");
    r.side = OrderSide::Buy;
    r.order_type = OrderType::limit();
    r.quantity = quantity;
    r.price = price;
    return r;
  }

  FakeBinance fake_;
  std::shared_ptr<const inverse::Client> client_;
};

TEST_F(BinanceInverseOrders, PlacesOrdersWithTheirParameters) {
  OrderRequest first = limit_buy(10, 43000.1);
  first.client_order_id = ClientOrderId{"my-order-1"};
  auto order = zt_core::block_on(client_->place_order(first));
  ASSERT_TRUE(order.has_value()) << order.error().debug();
  const RecordedRequest sent = fake_.last();
  EXPECT_EQ(sent.method, "POST");
  EXPECT_EQ(sent.path, "/dapi/v1/order");
  EXPECT_EQ(unsigned_part(sent.query),
            "newClientOrderId=my-order-1&positionSide=BOTH&price=43000.1&quantity=10&side=BUY&symbol=BTCUSD_PERP&"
            "timeInForce=GTC&type=LIMIT");
  EXPECT_TRUE(sent.body.empty());
  EXPECT_EQ(order->exchange_order_id.value, "22542179");
  EXPECT_EQ(order->client_order_id.value, "my-order-1");
  EXPECT_EQ(order->exchange, Exchange::BinanceInverse);
  EXPECT_EQ(order->order_type, OrderType::limit());
  EXPECT_EQ(order->quantity, 10);  // contracts, as Binance reports them
  EXPECT_EQ(order->price, 43000.1);
  EXPECT_EQ(order->orig.cum_base, "0");
  EXPECT_EQ(order->orig.pair, "BTCUSD");

  struct Case {
    std::string name;
    OrderRequest request;
    std::string expected;
  };
  OrderRequest market = limit_buy(5, 43000);
  market.order_type = OrderType::market();
  OrderRequest post_only = limit_buy(5, 43000);
  post_only.post_only = true;
  post_only.time_in_force = TimeInForce::IOC;
  OrderRequest stop_market = limit_buy(5, 43000);
  stop_market.order_type = OrderType::stop_market(Direction::Up, 45000);
  stop_market.extra_params = ExtraParams{
      {"stopPrice", "45000"}, {"newOrderRespType", "RESULT"}, {"positionSide", "LONG"}, {"quantity", "9"}};
  OrderRequest stop_limit = limit_buy(5, 43000);
  stop_limit.order_type = OrderType::stop_limit(Direction::Down, 42000.5);
  stop_limit.extra_params = ExtraParams{{"stopPrice", "42000.5"}, {"price", "1"}};
  OrderRequest trigger_only = limit_buy(5, 43000);
  trigger_only.side = OrderSide::Sell;
  trigger_only.order_type = OrderType::stop_market(Direction::Down, 41000);
  OrderRequest sell_on_rise = trigger_only;
  sell_on_rise.order_type = OrderType::stop_market(Direction::Up, 45000);
  OrderRequest close_all = trigger_only;
  close_all.extra_params = ExtraParams{{"closePosition", "true"}};
  OrderRequest reduce = limit_buy(5, 43000);
  reduce.side = OrderSide::Sell;
  reduce.reduce_only = true;
  OrderRequest hedge_open = limit_buy(5, 43000);
  hedge_open.hedge_mode = true;
  OrderRequest hedge_close = reduce;
  hedge_close.hedge_mode = true;
  OrderRequest hedge_short = market;
  hedge_short.side = OrderSide::Sell;
  hedge_short.hedge_mode = true;
  OrderRequest maker = limit_buy(5, 43000);
  maker.order_type = OrderType::of(OrderTypeKind::LimitMaker);
  OrderRequest block_trade = limit_buy(5, 43000);
  block_trade.order_type = OrderType::of(OrderTypeKind::BlockTradeLimit);
  const Case cases[] = {
      {"market", market, "positionSide=BOTH&quantity=5&side=BUY&symbol=BTCUSD_PERP&type=MARKET"},
      {"post-only limit is GTX", post_only,
       "positionSide=BOTH&price=43000&quantity=5&side=BUY&symbol=BTCUSD_PERP&timeInForce=GTX&type=LIMIT"},
      // COIN-M has no LIMIT_MAKER type ("New Order"): a maker-only order is a GTX LIMIT order; nor a block trade.
      {"limit maker is GTX", maker,
       "positionSide=BOTH&price=43000&quantity=5&side=BUY&symbol=BTCUSD_PERP&timeInForce=GTX&type=LIMIT"},
      {"block trade refused", block_trade, "!BinanceInverse does not support BlockTradeLimit orders"},
      {"stop market carries its quantity and trigger; Binance's extras pass, others drop", stop_market,
       "newOrderRespType=RESULT&positionSide=BOTH&quantity=5&side=BUY&stopPrice=45000&symbol=BTCUSD_PERP&"
       "type=STOP_MARKET"},
      // Binance fixes the way a trigger type waits by the side: STOP rises for a buy and falls for a sell,
      // TAKE_PROFIT the other way, so a buy waiting for a fall or a sell waiting for a rise is a take-profit.
      {"buy stop limit waiting for a fall, with its price and trigger; an extra cannot override the price",
       stop_limit,
       "positionSide=BOTH&price=43000&quantity=5&side=BUY&stopPrice=42000.5&symbol=BTCUSD_PERP&timeInForce=GTC&"
       "type=TAKE_PROFIT"},
      {"sell stop market waiting for a fall; the trigger goes without an extra", trigger_only,
       "positionSide=BOTH&quantity=5&side=SELL&stopPrice=41000&symbol=BTCUSD_PERP&type=STOP_MARKET"},
      {"sell stop market waiting for a rise", sell_on_rise,
       "positionSide=BOTH&quantity=5&side=SELL&stopPrice=45000&symbol=BTCUSD_PERP&type=TAKE_PROFIT_MARKET"},
      {"closing the whole position sends no quantity", close_all,
       "closePosition=true&positionSide=BOTH&side=SELL&stopPrice=41000&symbol=BTCUSD_PERP&type=STOP_MARKET"},
      {"reduce-only", reduce,
       "positionSide=BOTH&price=43000&quantity=5&reduceOnly=true&side=SELL&symbol=BTCUSD_PERP&timeInForce=GTC&"
       "type=LIMIT"},
      // In hedge mode the position side names the leg, and Binance refuses "reduceOnly" there.
      {"hedge mode opens the long leg", hedge_open,
       "positionSide=LONG&price=43000&quantity=5&side=BUY&symbol=BTCUSD_PERP&timeInForce=GTC&type=LIMIT"},
      {"hedge mode closes the long leg without reduceOnly", hedge_close,
       "positionSide=LONG&price=43000&quantity=5&side=SELL&symbol=BTCUSD_PERP&timeInForce=GTC&type=LIMIT"},
      {"hedge mode opens the short leg", hedge_short,
       "positionSide=SHORT&quantity=5&side=SELL&symbol=BTCUSD_PERP&type=MARKET"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(place(c.request), c.expected);
  }
}

// A TAKE_PROFIT order as Binance acknowledged it (a real recording): no "cumBase", no "avgPrice". The venue took
// the order, so the placement succeeds; a caller told otherwise would place it again.
TEST_F(BinanceInverseOrders, AcceptsAReplyWithoutTheFiguresTheEngineDoesNotRead) {
  // The fake answers the recording (an ETHUSD_PERP order) whatever was asked.
  fake_.serve_signed("POST", "/dapi/v1/order", fixture("http_post_dapi_v1_order_take_profit_inverse.json"));
  OrderRequest request = limit_buy(1, 43000);
  request.side = OrderSide::Sell;
  request.order_type = OrderType::stop_limit(Direction::Up, 44000);
  auto order = zt_core::block_on(client_->place_order(request));
  ASSERT_TRUE(order.has_value()) << order.error().debug();
  EXPECT_EQ(order->exchange_order_id.value, "1467627719");
  EXPECT_EQ(order->client_order_id.value, "x-xcKtGhcuNewPerpBatch1");
  EXPECT_EQ(order->quantity, 1);
  EXPECT_EQ(order->price, 4100);
  EXPECT_EQ(order->orig.cum_base, "");
  EXPECT_EQ(order->orig.avg_price, "");
}

TEST_F(BinanceInverseOrders, RefusesOrdersTheContractForbidsBeforeSending) {
  OrderRequest unknown = limit_buy(1, 43000);
  unknown.currency_pair = CurrencyPair::make("XRP", "USD");
  OrderRequest usdt = limit_buy(1, 43000);
  usdt.currency_pair = CurrencyPair::make("BTC", "USDT");  // a USD-M pair is no COIN-M contract
  OrderRequest no_market_lot = limit_buy(1, 2000);
  no_market_lot.currency_pair = CurrencyPair::make("ETH", "USD");  // its list has no MARKET_LOT_SIZE
  const auto market_buy = [](double quantity) {
    OrderRequest r = limit_buy(quantity, 43000);
    r.order_type = OrderType::market();
    return r;
  };
  struct Case {
    OrderRequest request;
    std::string expected;
  };
  const Case cases[] = {
      {unknown, R"(!This currency pair is invalid: CurrencyPair { base: "XRP", quote: "USD" })"},
      {usdt, R"(!This currency pair is invalid: CurrencyPair { base: "BTC", quote: "USDT" })"},
      {no_market_lot, "!no market_min_qty"},
      {limit_buy(0.5, 43000), "!The quantity is invalid: 0.5, quantity must be within: 1.0, and: 1000000.0"},
      // MARKET_LOT_SIZE bounds a market order, LOT_SIZE a limit order, as Binance applies them.
      {market_buy(60001), "!The quantity is invalid: 60001.0, quantity must be within: 1.0, and: 60000.0"},
      {limit_buy(60001, 43000),
       "positionSide=BOTH&price=43000&quantity=60001&side=BUY&symbol=BTCUSD_PERP&timeInForce=GTC&type=LIMIT"},
      {limit_buy(1000001, 43000), "!The quantity is invalid: 1000001.0, quantity must be within: 1.0, and: 1000000.0"},
      // Whole contracts: a fraction is cut toward zero, and a cut to none is refused.
      {limit_buy(6.7, 43000),
       "positionSide=BOTH&price=43000&quantity=6&side=BUY&symbol=BTCUSD_PERP&timeInForce=GTC&type=LIMIT"},
      {limit_buy(std::numeric_limits<double>::quiet_NaN(), 43000),
       "!The quantity is invalid: NaN, quantity must be finite and greater than: 0.0"},
      // Both bounds inclusive; a price outside PRICE_FILTER is Binance's to judge.
      {limit_buy(60000, 1),
       "positionSide=BOTH&price=1&quantity=60000&side=BUY&symbol=BTCUSD_PERP&timeInForce=GTC&type=LIMIT"},
      {limit_buy(1, 43000),
       "positionSide=BOTH&price=43000&quantity=1&side=BUY&symbol=BTCUSD_PERP&timeInForce=GTC&type=LIMIT"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.expected);
    EXPECT_EQ(place(c.request), c.expected);
  }
}

// A single placement announces its parameters at info; a batch logs its signed URL at debug, signature masked.
TEST_F(BinanceInverseOrders, LogsPlacementsWithoutSecrets) {
  zt_core::log::ScopedCapture capture{std::string{inverse::client::kLogTarget}, zt_core::log::Level::Debug};
  OrderRequest first = limit_buy(10, 43000.1);
  first.client_order_id = ClientOrderId{"my-order-1"};
  ASSERT_TRUE(zt_core::block_on(client_->place_order(first)).has_value());
  const std::string placed_signature = binance_test::signature_of(fake_.last().query);
  fake_.serve_signed("POST", "/dapi/v1/batchOrders", "[]");
  // Its reply is beside the point: the line is written before sending.
  (void)zt_core::block_on(client_->place_batch_order({first}));
  const std::string batch_signature = binance_test::signature_of(fake_.last().query);

  std::vector<zt_core::log::Record> lines;
  for (auto& record : capture.sink().records())
    if (!record.text().starts_with("Raw response from [")) lines.push_back(record);
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[0].level, zt_core::log::Level::Info);
  EXPECT_EQ(lines[0].text(),
            R"(Create order for {"newClientOrderId": "my-order-1", "positionSide": "BOTH", "price": "43000.1", )"
            R"("quantity": "10", )"
            R"("side": "BUY", "symbol": "BTCUSD_PERP", "timeInForce": "GTC", "type": "LIMIT"})");
  EXPECT_EQ(lines[1].level, zt_core::log::Level::Debug);
  const std::string url = lines[1].text();
  EXPECT_TRUE(url.starts_with("after sign: \"" + fake_.base_url() + "/dapi/v1/batchOrders?batchOrders=%5B%7B")) << url;
  EXPECT_TRUE(url.ends_with("&signature=***\"")) << url;
  EXPECT_FALSE(binance_test::leaks_secrets(capture.sink().texts(), placed_signature));
  EXPECT_FALSE(binance_test::leaks_secrets(capture.sink().texts(), batch_signature));
}

TEST_F(BinanceInverseOrders, Cancels) {
  CancelOrderRequest cancel;
  cancel.currency_pair = CurrencyPair::make("BTC", "USD");
  cancel.order_id = ExchangeOrderId{"22542179"};
  auto cancelled = zt_core::block_on(client_->cancel_order(cancel));
  ASSERT_TRUE(cancelled.has_value()) << cancelled.error().debug();
  EXPECT_EQ(fake_.last().method, "DELETE");
  EXPECT_EQ(fake_.last().path, "/dapi/v1/order");
  EXPECT_EQ(unsigned_part(fake_.last().query), "orderId=22542179&symbol=BTCUSD_PERP");
  // A take-profit that sells is a stop waiting for the price to rise to its stop price.
  EXPECT_EQ(cancelled->order_type, OrderType::stop_market(Direction::Up, 45000));
  EXPECT_EQ(cancelled->orig.order_type.text, "TAKE_PROFIT_MARKET");
  EXPECT_EQ(cancelled->orig.average_price, "0.0");
  EXPECT_EQ(cancelled->is_reduce_only, true);

  cancel.order_id = ClientOrderId{"my-order-1"};
  ASSERT_TRUE(zt_core::block_on(client_->cancel_order(cancel)).has_value());
  EXPECT_EQ(unsigned_part(fake_.last().query), "origClientOrderId=my-order-1&symbol=BTCUSD_PERP");
  cancel.currency_pair.reset();
  const std::size_t before = fake_.count();
  EXPECT_EQ(message_of(zt_core::block_on(client_->cancel_order(cancel))), "Symbol is required!");
  EXPECT_EQ(fake_.count(), before);

  fake_.serve_signed("DELETE", "/dapi/v1/allOpenOrders",
                     R"({"code": 200, "msg": "The operation of cancel all open order is done."})");
  CancelAllOrdersRequest all;
  all.currency_pair = CurrencyPair::make("BTC", "USD");
  EXPECT_EQ(message_of(zt_core::block_on(client_->cancel_all_orders(all))), "ok");
  EXPECT_EQ(fake_.last().path, "/dapi/v1/allOpenOrders");
  EXPECT_EQ(unsigned_part(fake_.last().query), "symbol=BTCUSD_PERP");
}

// "Modify Order" names the order being amended by its id, exchange or client, and changes price and quantity
// only: a new client id, type, time in force, maker flag or reduce-only flag is refused before signing rather
// than dropped on the way.
TEST_F(BinanceInverseOrders, AmendsTheOrderItNamesAndRefusesWhatTheRouteCannotCarry) {
  ReplaceOrderRequest replace;
  replace.currency_pair = CurrencyPair::make("BTC", "USD");
  replace.side = OrderSide::Buy;
  replace.quantity = 12;
  replace.price = 42000.1;
  replace.order_id = ExchangeOrderId{"20072994037"};
  auto replaced = zt_core::block_on(client_->replace_order(replace));
  ASSERT_TRUE(replaced.has_value()) << replaced.error().debug();
  EXPECT_EQ(fake_.last().method, "PUT");
  EXPECT_EQ(fake_.last().path, "/dapi/v1/order");
  EXPECT_EQ(unsigned_part(fake_.last().query),
            "orderId=20072994037&price=42000.1&quantity=12&side=BUY&symbol=BTCUSD_PERP");
  EXPECT_EQ(replaced->exchange_order_id.value, "20072994037");
  EXPECT_EQ(replaced->price, 42000.1);
  EXPECT_EQ(replaced->orig.cum_qty, "0");

  ReplaceOrderRequest by_client_id = replace;
  by_client_id.order_id = ClientOrderId{"my-order-1"};
  by_client_id.client_order_id = ClientOrderId{"my-order-1"};  // the id it keeps
  ASSERT_TRUE(zt_core::block_on(client_->replace_order(by_client_id)).has_value());
  EXPECT_EQ(unsigned_part(fake_.last().query),
            "origClientOrderId=my-order-1&price=42000.1&quantity=12&side=BUY&symbol=BTCUSD_PERP");

  ReplaceOrderRequest new_id = replace;
  new_id.order_id = ExchangeOrderId{"1001"};
  new_id.client_order_id = ClientOrderId{"newId"};
  ReplaceOrderRequest renamed = by_client_id;
  renamed.client_order_id = ClientOrderId{"newId"};
  ReplaceOrderRequest post_only = replace;
  post_only.post_only = true;
  ReplaceOrderRequest ioc = replace;
  ioc.time_in_force = TimeInForce::IOC;
  ReplaceOrderRequest market = replace;
  market.order_type = OrderType::market();
  ReplaceOrderRequest reduce = replace;
  reduce.reduce_only = true;
  for (const ReplaceOrderRequest& refused : {new_id, renamed, post_only, ioc, market, reduce}) {
    SCOPED_TRACE(zt_core::text::debug(refused));
    const std::size_t before = fake_.count();
    const auto outcome = zt_core::block_on(client_->replace_order(refused));
    ASSERT_FALSE(outcome.has_value()) << "sent: " << fake_.last().query;
    EXPECT_NE(outcome.error().message().find("nothing was sent"), std::string::npos) << outcome.error().message();
    EXPECT_EQ(fake_.count(), before);
  }
  // A batch is refused whole for one such entry.
  fake_.serve_signed("PUT", "/dapi/v1/batchOrders", "[]");
  const std::size_t before = fake_.count();
  EXPECT_FALSE(zt_core::block_on(client_->replace_batch_order({replace, new_id})).has_value());
  EXPECT_EQ(fake_.count(), before);
}

TEST_F(BinanceInverseOrders, WritesTheOrderRecordForTheUnifiedResponse) {
  auto order = zt_core::block_on(client_->place_order(limit_buy(10, 43000.1)));
  ASSERT_TRUE(order.has_value());
  const std::string text = zt_core::json::to_string(order->orig);
  EXPECT_NE(text.find(R"("orig_qty":"10","price":"43000.1")"), std::string::npos) << text;
  EXPECT_NE(text.find(R"("cum_base":"0")"), std::string::npos);
  EXPECT_NE(text.find(R"("side":"Buy")"), std::string::npos);
  auto back = zt_core::json::from_str<inverse::models::CreateOrderResult>(text);
  ASSERT_TRUE(back.has_value()) << back.error().message();
  EXPECT_EQ(back->order_id, order->orig.order_id);
  EXPECT_EQ(back->price, order->orig.price);
  EXPECT_EQ(back->orig_qty, order->orig.orig_qty);
  EXPECT_EQ(back->order_type.known, OrderType::limit());
}

TEST_F(BinanceInverseOrders, ClassifiesBinanceErrors) {
  struct Case {
    FakeReply reply;
    ExchangeErrorKind kind;
    std::optional<std::int64_t> code;
  };
  const Case cases[] = {
      {binance_error(-2019, "Margin is insufficient."), ExchangeErrorKind::Unknown, -2019},
      {binance_error(-1003, "Too many requests.", 429), ExchangeErrorKind::RateLimit, std::nullopt},
      {binance_error(-1015, "Too many new orders."), ExchangeErrorKind::RateLimit, std::nullopt},
      {binance_error(-1003, "Way too many requests; IP banned.", 418), ExchangeErrorKind::RateLimit, std::nullopt},
      {binance_error(-1104, "Not all sent parameters were read."), ExchangeErrorKind::UnviableParameter, -1104},
      {binance_error(-1111, "Precision is over the maximum defined for this asset."), ExchangeErrorKind::InvalidOrder,
       -1111},
      {binance_error(-2015, "Invalid API-key, IP, or permissions for action."), ExchangeErrorKind::Authentication,
       -2015},
      {binance_error(-1014, "Unsupported order combination."), ExchangeErrorKind::OrderNotFound, -1014},
      {FakeReply::json(R"({"clientOrderId": "x"})"), ExchangeErrorKind::ParsingError, std::nullopt},
      {FakeReply::json("<html>bad gateway</html>", 503), ExchangeErrorKind::ServiceUnavailable, std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.reply.body);
    zt_testing::lift_bans_of(fake_.base_url());  // a rate limit holds its key: each case as if the first
    fake_.on_signed("POST", "/dapi/v1/order", [&](const RecordedRequest&) { return c.reply; });
    auto order = zt_core::block_on(client_->place_order(limit_buy(10, 43000)));
    ASSERT_FALSE(order.has_value());
    const auto* error = order.error().payload<ExchangeError>();
    ASSERT_NE(error, nullptr) << order.error().debug();
    EXPECT_EQ(error->kind(), c.kind) << error->debug();
    if (c.kind != ExchangeErrorKind::RateLimit) {
      EXPECT_EQ(error->code, c.code);
    }
  }
  // A signature the fake does not recompute is refused with Binance's own code.
  fake_.serve_signed("POST", "/dapi/v1/order", fixture("http_post_dapi_v1_order_inverse.json"));
  auto other = zt_exchanges::binance::inverse::rest::client::RestConfigCachedWithAPI{
      .client_id = std::nullopt, .cache = zt_core::cache::make_shared_cache(10), .api_key = std::string{kKey},
      .api_secret = "another-secret", .environment = Environment::Mainnet, .recv_window = std::nullopt};
  auto wrong = zt_core::block_on(inverse::Client::create(std::move(other)));
  ASSERT_TRUE(wrong.has_value());
  auto refused = zt_core::block_on((*wrong)->place_order(limit_buy(10, 43000)));
  ASSERT_FALSE(refused.has_value());
  const auto* error = refused.error().payload<ExchangeError>();
  ASSERT_NE(error, nullptr);
  EXPECT_EQ(error->code, -1022);
}

}  // namespace
}  // namespace binance_inverse_test
